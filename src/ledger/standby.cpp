/*
 * Reports whether the ledger's server has standby servers that would keep committed records if it
 * were lost. standbyState() opens the ledger and reads one row from the store's standby query.
 * judgeStandby() turns that state into a message for the administrator, paired with a warning
 * flag. A store without such a query yields no state rather than a failure.
 */
#include "standby.h"

#include "dialect.h"
#include "session.h"

#include <QStringList>

namespace ledger {

namespace {

// The levels at which a commit returns only once a synchronous standby holds it.
bool waitsForStandby(const QString &commitLevel)
{
    // The synchronous_commit values at which PostgreSQL waits for a synchronous standby; any other
    // value, such as local or off, commits without it.
    static const QStringList waiting{QStringLiteral("on"), QStringLiteral("remote_write"),
        QStringLiteral("remote_apply")};
    return waiting.contains(commitLevel);
}

} // namespace

Result<std::optional<StandbyState>> standbyState(Ledger &ledger)
{
    if (Status opened = ledger.open())
        return *opened;
    Session &session = ledger.session();
    const QString sql = dialect::standbyQuery(session.kind());
    // An empty query means this store has no standby to ask about: an empty optional, not a
    // failure.
    if (sql.isEmpty())
        return std::optional<StandbyState>();
    QSqlQuery q = session.prepare(sql);
    if (!q.exec() || !q.next())
        return session.failed(q);
    // Columns are read by position, so their order must match dialect::standbyQuery.
    StandbyState state;
    state.standbyNames = q.value(0).toString();
    state.commitLevel = q.value(1).toString();
    state.synchronous = q.value(2).toInt();
    state.asynchronous = q.value(3).toInt();
    state.unknown = q.value(4).toInt();
    state.inRecovery = q.value(5).toBool();
    state.serverAddress = q.value(6).toString();
    return std::optional<StandbyState>(state);
}

StandbyVerdict judgeStandby(const StandbyState &state)
{
    const QString settings = QStringLiteral("synchronous_standby_names='%1'，synchronous_commit=%2")
                                 .arg(state.standbyNames, state.commitLevel);
    const QString howTo
        = QStringLiteral(u"请管理员按 docs/ledger.md 的“A standby server”一节设置同步备用服务器。");
    // The checks run in order and the first that holds decides; the second value is true for every
    // verdict except the synchronous one. A server in recovery is read-only, so it is reported
    // before anything else.
    if (state.inRecovery)
        return {QStringLiteral(u"警告：连到的是只读的备用服务器，生产会被拒绝。请在台账地址中写上 "
                               u"target_session_attrs=read-write，让岚钥只连能写入的主服务器。"),
            true};
    if (state.synchronous > 0 && !state.standbyNames.isEmpty()
        && waitsForStandby(state.commitLevel))
        return {QStringLiteral(u"备用服务器：有 %1 台同步备用服务器（%2）。每次提交都已到了备用"
                               u"服务器上才算完成，这台服务器失去后，提升备用服务器（pg_ctl "
                               u"promote）不会丢失已提交的记录。")
                    .arg(state.synchronous)
                    .arg(settings),
            false};
    // Standbys whose state the login cannot see leave the synchronous case unproven, so this comes
    // before the checks that count connected standbys.
    if (state.unknown > 0)
        return {QStringLiteral(u"警告：看不到备用服务器的状态（%1）：台账的所有者没有 "
                               u"pg_read_all_stats 权限。请管理员执行 GRANT pg_read_all_stats TO "
                               u"台账的所有者；在此之前无法确认这台服务器失去后已提交的记录不会"
                               u"丢失。")
                    .arg(settings),
            true};
    // Reached with names set and a waiting level only when no synchronous standby is connected, so
    // every commit waits.
    if (!state.standbyNames.isEmpty() && waitsForStandby(state.commitLevel))
        return {QStringLiteral(u"警告：设置了同步备用服务器（%1），但现在没有一台连着：每次提交"
                               u"都在等它，生产会停住。请管理员尽快启动备用服务器；启动不了时，先"
                               u"清空 synchronous_standby_names。")
                    .arg(settings),
            true};
    if (state.synchronous + state.asynchronous > 0)
        return {QStringLiteral(u"警告：备用服务器不是同步的（%1，连着 %2 台）。这台服务器失去时，"
                               u"最后提交的记录可能还没到备用服务器：提升备用服务器后这些记录就"
                               u"没有了，同一个序列号可能被发出两次。%3")
                    .arg(settings)
                    .arg(state.synchronous + state.asynchronous)
                    .arg(howTo),
            true};
    // Nothing is connected and no standby's state is hidden, whatever the settings say.
    return {QStringLiteral(u"警告：台账服务器没有备用服务器（%1）。这台服务器失去后，每个工作站"
                           u"的生产都会停下，上次备份之后的记录也会丢失。%2")
                .arg(settings, howTo),
        true};
}

} // namespace ledger
