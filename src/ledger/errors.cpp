#include "session.h"

#include "dialect.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

// The one mapping from the drivers' errors to the ledger's and production's numbered errors.
namespace ledger {

namespace {

Refusal refusalFromCode(const QString &code)
{
    if (code == QStringLiteral("LY001"))
        return Refusal::NotNow;
    if (code == QStringLiteral("LY002"))
        return Refusal::NotYours;
    if (code == QStringLiteral("LY003"))
        return Refusal::NotThisKeysWrite;
    if (code == QStringLiteral("LY004"))
        return Refusal::OrderRefuses;
    return Refusal::BadValues;
}

// What a PostgreSQL server said when it refused a connection: its FATAL message, without
// libpq's "connection to server … failed:" before it. Empty when no server answered.
QString serverRefusal(const QString &text)
{
    const qsizetype fatal = text.indexOf(QStringLiteral("FATAL:"));
    if (fatal < 0)
        return {};
    return text.mid(fatal + 6).section(u'\n', 0, 0).trimmed();
}

} // namespace

Failure refusal(Refusal kind, const QString &detail, Area area)
{
    QString text;
    switch (kind) {
    case Refusal::NotNow:
        text = QStringLiteral(u"台账拒绝了这次改动：这条记录或这个加密狗的结果已经记下了，或者它现在"
                              u"不能这样改。请重新打开生产单或台账，看它现在的状态。");
        break;
    case Refusal::NotYours:
        text = QStringLiteral(u"台账拒绝了这次改动：只有写这条记录（或取这个序列号、建这个生产单）的"
                              u"操作员能这样改它。请用原来的账户继续，或者请管理员核对。");
        break;
    case Refusal::NotThisKeysWrite:
        text = QStringLiteral(u"台账拒绝了这次改动：台账记录与这个加密狗的序列号或生产单对不上。"
                              u"请重新打开生产单再试；问题持续时请告诉管理员。");
        break;
    case Refusal::OrderRefuses:
        text = QStringLiteral(u"台账拒绝了这次改动：这个生产单不能这样改（它不存在，或者已经开始"
                              u"分配序列号）。请重新打开生产单，看它现在的状态。");
        break;
    case Refusal::BadValues:
        text = QStringLiteral(u"台账拒绝了这次改动：提交的内容不符合规定，请按括号里说的改正后再试。");
        break;
    }
    return Failure{errc::NotRecorded + (area == Area::Production ? errc::ProductionOffset : 0),
        text
            + QStringLiteral(u"\n（%1）")
                  .arg(detail.isEmpty() ? QStringLiteral(u"数据库没有给出原因") : detail)};
}

Failure failureFrom(const QSqlError &error, StoreKind kind, const QString &where, Area area)
{
    const QString code = error.nativeErrorCode();
    // The schema's write functions refuse with SQLSTATEs of class LY (ledger step 4, production
    // step 2); the first line of their message names the entry or key, the rest is the server's
    // context, which says nothing to an operator.
    const bool refusal = kind == StoreKind::PostgreSQL && dialect::refusedByFunction(error);
    QString detail = error.text().trimmed();
    // A trigger of the SQLite schema refuses a move with the same class at the start of its
    // message ("LY001 …"), as SQLite has no codes of its own to raise.
    if (kind == StoreKind::SQLite && error.databaseText().startsWith(QStringLiteral("LY00"))) {
        const QString text = error.databaseText();
        return ledger::refusal(
            refusalFromCode(text.left(5)), text.mid(5).section(u'\n', 0, 0).trimmed(), area);
    }
    if (refusal) {
        detail = error.databaseText().section(u'\n', 0, 0).trimmed();
        if (const qsizetype colon = detail.indexOf(QStringLiteral(":  ")); colon >= 0)
            detail = detail.mid(colon + 3);
    }
    const QString lower = detail.toLower();
    auto failure = [&](int number, const QString &text) {
        // Every message carries the store's own reason, even when the driver gave none.
        return Failure{number + (area == Area::Production ? errc::ProductionOffset : 0),
            text
                + QStringLiteral(u"\n（%1）")
                      .arg(detail.isEmpty() ? QStringLiteral(u"数据库没有给出原因") : detail)};
    };
    if (kind == StoreKind::SQLite) {
        const QString file = QDir::toNativeSeparators(where);
        if (code == QStringLiteral("5") || code == QStringLiteral("6")
            || lower.contains(QStringLiteral("locked")))
            return failure(errc::NotRecorded,
                QStringLiteral(u"台账文件 %1 正被其他程序占用，等了 5 秒仍未释放。"
                               u"请关闭其他正在使用台账的程序，然后再试。")
                    .arg(file));
        if (code == QStringLiteral("8") || lower.contains(QStringLiteral("readonly")))
            return failure(errc::NotRecorded,
                QStringLiteral(u"台账文件 %1 是只读的。请让管理员给这个文件及其文件夹写入权限，"
                               u"或者用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                    .arg(file));
        if (code == QStringLiteral("13") || lower.contains(QStringLiteral("full")))
            return failure(errc::NotRecorded,
                QStringLiteral(u"磁盘已满，台账文件 %1 无法写入。请腾出磁盘空间，然后再试。")
                    .arg(file));
        if (code == QStringLiteral("11") || code == QStringLiteral("26")
            || lower.contains(QStringLiteral("not a database"))
            || lower.contains(QStringLiteral("malformed")))
            return failure(errc::Corrupt,
                QStringLiteral(u"台账文件 %1 已损坏，不是有效的台账。请不要删除它，把它交给管理员"
                               u"检查；在此之前可以用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                    .arg(file));
        if (code == QStringLiteral("14") || lower.contains(QStringLiteral("unable to open")))
            return failure(errc::Unavailable,
                QStringLiteral(u"无法打开台账文件 %1。请确认这个文件夹存在并且可以写入，"
                               u"或者用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                    .arg(file));
        return failure(errc::NotRecorded,
            QStringLiteral(u"台账文件 %1 无法写入。请确认磁盘和文件正常，然后再试。").arg(file));
    }
    if (refusal)
        return ledger::refusal(refusalFromCode(code), detail, area);
    // Connecting, the server names pg_hba.conf when no rule of it lets this connection in; a
    // rule for TLS only ("hostssl") leaves an unencrypted one out.
    if (lower.contains(QStringLiteral("pg_hba.conf"))
        && lower.contains(QStringLiteral("no encryption")))
        return failure(errc::Unavailable,
            QStringLiteral(u"台账服务器只接受加密（TLS）连接，这次连接没有加密。请在台账地址中写上 "
                           u"sslmode=require 或 sslmode=verify-full（例如 "
                           u"postgresql://用户@服务器/数据库?sslmode=verify-full，并去掉 "
                           u"sslmode=disable），然后再试。"));
    if (code == QStringLiteral("28P01") || code == QStringLiteral("28000")
        || lower.contains(QStringLiteral("password")))
        return failure(errc::Unavailable,
            QStringLiteral(u"台账服务器拒绝了登录（用户名或密码不对）。请在 ~/.pgpass 或环境变量 "
                           u"PGPASSWORD 中给出正确的密码，或者请管理员检查这个账户。"));
    if (code == QStringLiteral("42501") || lower.contains(QStringLiteral("permission denied")))
        return failure(errc::NotRecorded,
            QStringLiteral(u"台账服务器不允许这个账户做这件事。请管理员按 docs/ledger.md 给这个"
                           u"账户授予操作员权限。"));
    // The settings an address passes with options= are the server's to refuse, in its words.
    const QString refused = serverRefusal(detail);
    if (error.type() == QSqlError::ConnectionError && !refused.isEmpty()
        && !refused.contains(QStringLiteral("database \""))
        && QUrlQuery(QUrl(where)).hasQueryItem(QStringLiteral("options")))
        return failure(errc::Unavailable,
            QStringLiteral(u"台账服务器不接受台账地址中 options 参数给出的设置。服务器说：%1。"
                           u"请改正或删去这个 options 参数，然后再试。")
                .arg(refused));
    if (code == QStringLiteral("3D000") || lower.contains(QStringLiteral("does not exist")))
        return failure(errc::Unavailable,
            QStringLiteral(u"台账服务器上没有这个数据库。请管理员先建立它（见 docs/ledger.md），"
                           u"或者改正台账地址 %1。")
                .arg(where));
    if (code == QStringLiteral("55P03") || lower.contains(QStringLiteral("lock timeout")))
        return failure(errc::NotRecorded,
            QStringLiteral(u"台账正被其他程序锁住，等了 5 秒仍未释放。请稍后再试；问题持续时请告诉"
                           u"管理员。"));
    if (error.type() == QSqlError::ConnectionError || code.startsWith(QStringLiteral("08"))
        || code.startsWith(QStringLiteral("57P")) || lower.contains(QStringLiteral("connect"))
        || lower.contains(QStringLiteral("server")) || lower.contains(QStringLiteral("timeout")))
        return failure(errc::Unavailable,
            QStringLiteral(u"连不上台账服务器 %1。请确认服务器正在运行、地址和端口正确、"
                           u"网络畅通，然后再试。")
                .arg(where));
    return failure(errc::NotRecorded,
        QStringLiteral(u"台账服务器没能完成这次操作。请稍后再试；问题持续时请告诉管理员。"));
}

QString describe(const Failure &failure)
{
    return QStringLiteral(u"错误 %1：%2").arg(failure.number).arg(failure.text);
}

} // namespace ledger
