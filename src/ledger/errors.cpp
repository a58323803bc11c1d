#include "session.h"

#include "dialect.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

// The one mapping from the drivers' errors to the ledger's and production's numbered errors.
namespace ledger {

namespace {

// PostgreSQL's SQLSTATE for a right the account does not hold.
constexpr QLatin1StringView kInsufficientPrivilege("42501");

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

// A failure with the store's own reason after it, even when the driver gave none.
Failure withReason(int number, const QString &text, const QString &reason, Area area)
{
    return inArea(
        Failure{number,
            text
                + QStringLiteral(u"\n（%1）")
                      .arg(reason.isEmpty() ? QStringLiteral(u"数据库没有给出原因") : reason)},
        area);
}

// SQLite's result codes (5 busy, 6 locked, 8 read-only, 13 full, 11 and 26 not a database,
// 14 cannot open), or the words of a driver that gave none, about the file `where`.
Failure sqliteFailure(const QString &code, const QString &reason, const QString &where, Area area)
{
    const QString file = QDir::toNativeSeparators(where);
    const QString lower = reason.toLower();
    if (code == QStringLiteral("5") || code == QStringLiteral("6")
        || lower.contains(QStringLiteral("locked")))
        return withReason(errc::NotRecorded,
            QStringLiteral(u"台账文件 %1 正被其他程序占用，等了 5 秒仍未释放。"
                           u"请关闭其他正在使用台账的程序，然后再试。")
                .arg(file),
            reason, area);
    if (code == QStringLiteral("8") || lower.contains(QStringLiteral("readonly")))
        return withReason(errc::NotRecorded,
            QStringLiteral(u"台账文件 %1 是只读的。请让管理员给这个文件及其文件夹写入权限，"
                           u"或者用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                .arg(file),
            reason, area);
    if (code == QStringLiteral("13") || lower.contains(QStringLiteral("full")))
        return withReason(errc::NotRecorded,
            QStringLiteral(u"磁盘已满，台账文件 %1 无法写入。请腾出磁盘空间，然后再试。").arg(file),
            reason, area);
    if (code == QStringLiteral("11") || code == QStringLiteral("26")
        || lower.contains(QStringLiteral("not a database"))
        || lower.contains(QStringLiteral("malformed")))
        return withReason(errc::Corrupt,
            QStringLiteral(u"台账文件 %1 已损坏，不是有效的台账。请不要删除它，把它交给管理员"
                           u"检查；在此之前可以用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                .arg(file),
            reason, area);
    if (code == QStringLiteral("14") || lower.contains(QStringLiteral("unable to open")))
        return withReason(errc::Unavailable,
            QStringLiteral(u"无法打开台账文件 %1。请确认这个文件夹存在并且可以写入，"
                           u"或者用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                .arg(file),
            reason, area);
    return withReason(errc::NotRecorded,
        QStringLiteral(u"台账文件 %1 无法写入。请确认磁盘和文件正常，然后再试。").arg(file), reason,
        area);
}

// A server that answered and refused this account: no rule of pg_hba.conf for an unencrypted
// connection, a wrong login, a right it does not hold, settings passed with options= that it does
// not take. Empty when the error is none of these.
Status refusedByServer(
    const QSqlError &error, const QString &reason, const QString &where, Area area)
{
    const QString code = error.nativeErrorCode();
    const QString lower = reason.toLower();
    // The server names pg_hba.conf when no rule of it lets this connection in; a rule for TLS
    // only ("hostssl") leaves an unencrypted one out.
    if (lower.contains(QStringLiteral("pg_hba.conf"))
        && lower.contains(QStringLiteral("no encryption")))
        return withReason(errc::Unavailable,
            QStringLiteral(u"台账服务器只接受加密（TLS）连接，这次连接没有加密。请在台账地址中写上 "
                           u"sslmode=require 或 sslmode=verify-full（例如 "
                           u"postgresql://用户@服务器/数据库?sslmode=verify-full，并去掉 "
                           u"sslmode=disable），然后再试。"),
            reason, area);
    if (code == QStringLiteral("28P01") || code == QStringLiteral("28000")
        || lower.contains(QStringLiteral("password")))
        return withReason(errc::Unavailable,
            QStringLiteral(u"台账服务器拒绝了登录（用户名或密码不对）。请在 ~/.pgpass 或环境变量 "
                           u"PGPASSWORD 中给出正确的密码，或者请管理员检查这个账户。"),
            reason, area);
    if (code == kInsufficientPrivilege || lower.contains(QStringLiteral("permission denied")))
        return withReason(errc::NotRecorded,
            QStringLiteral(u"台账服务器不允许这个账户做这件事。请管理员按 docs/ledger.md 给这个"
                           u"账户授予操作员权限。"),
            reason, area);
    // The settings an address passes with options= are the server's to refuse, in its words.
    const QString refused = serverRefusal(reason);
    if (error.type() == QSqlError::ConnectionError && !refused.isEmpty()
        && !refused.contains(QStringLiteral("database \""))
        && QUrlQuery(where.section(u'?', 1)).hasQueryItem(QStringLiteral("options")))
        return withReason(errc::Unavailable,
            QStringLiteral(u"台账服务器不接受台账地址中 options 参数给出的设置。服务器说：%1。"
                           u"请改正或删去这个 options 参数，然后再试。")
                .arg(refused),
            reason, area);
    return std::nullopt;
}

// A server's SQLSTATE, or the words of its driver, about the server `where`.
Failure serverFailure(
    const QSqlError &error, const QString &reason, const QString &where, Area area)
{
    if (Status refused = refusedByServer(error, reason, where, area))
        return *refused;
    const QString code = error.nativeErrorCode();
    const QString lower = reason.toLower();
    if (code == QStringLiteral("3D000") || lower.contains(QStringLiteral("does not exist")))
        return withReason(errc::Unavailable,
            QStringLiteral(u"台账服务器上没有这个数据库。请管理员先建立它（见 docs/ledger.md），"
                           u"或者改正台账地址 %1。")
                .arg(where),
            reason, area);
    if (code == QStringLiteral("55P03") || lower.contains(QStringLiteral("lock timeout")))
        return withReason(errc::NotRecorded,
            QStringLiteral(u"台账正被其他程序锁住，等了 15 秒仍未释放。请稍后再试；问题持续时请告诉"
                           u"管理员。"),
            reason, area);
    if (error.type() == QSqlError::ConnectionError || code.startsWith(QStringLiteral("08"))
        || code.startsWith(QStringLiteral("57P")) || lower.contains(QStringLiteral("connect"))
        || lower.contains(QStringLiteral("server")) || lower.contains(QStringLiteral("timeout")))
        return withReason(errc::Unavailable,
            QStringLiteral(u"连不上台账服务器 %1。请确认服务器正在运行、地址和端口正确、"
                           u"网络畅通，然后再试。")
                .arg(where),
            reason, area);
    return withReason(errc::NotRecorded,
        QStringLiteral(u"台账服务器没能完成这次操作。请稍后再试；问题持续时请告诉管理员。"), reason,
        area);
}

} // namespace

Failure refusal(Refusal kind, const QString &detail, Area area)
{
    QString text;
    switch (kind) {
    case Refusal::NotNow:
        text
            = QStringLiteral(u"台账拒绝了这次改动：这条记录或这个加密狗的结果已经记下了，或者它现在"
                             u"不能这样改。请重新打开生产单或台账，看它现在的状态。");
        break;
    case Refusal::NotYours:
        text
            = QStringLiteral(u"台账拒绝了这次改动：只有写这条记录（或取这个序列号、建这个生产单）的"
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
        text = QStringLiteral(
            u"台账拒绝了这次改动：提交的内容不符合规定，请按括号里说的改正后再试。");
        break;
    }
    return withReason(errc::NotRecorded, text, detail, area);
}

Failure failureFrom(const QSqlError &error, StoreKind kind, const QString &where, Area area)
{
    // A move the schema's rules refuse is refused for good, in the same words on both stores.
    if (const std::optional<dialect::SchemaRefusal> refused = dialect::schemaRefusal(error, kind))
        return refusal(refusalFromCode(refused->code), refused->detail, area);
    if (!dialect::isServer(kind))
        return sqliteFailure(error.nativeErrorCode(), error.text().trimmed(), where, area);
    return serverFailure(error, error.text().trimmed(), where, area);
}

Failure migrationFailure(const QSqlError &error, StoreKind kind, const QString &where,
    const QString &subsystem, int version, Area area)
{
    // An operator's account may use the ledger but not make or change its tables.
    if (dialect::isServer(kind) && error.nativeErrorCode() == kInsufficientPrivilege)
        return withReason(errc::NotRecorded,
            QStringLiteral(u"台账 %1 需要建立或升级%2结构（到版本 %3），但这个账户没有建表的"
                           u"权限。请管理员运行 lanyao-ledger init（或 postgresql-setup.sql），"
                           u"然后再试。")
                .arg(where, subsystem, QString::number(version)),
            error.text().trimmed(), area);
    return failureFrom(error, kind, where, area);
}

Failure newerSchema(const QString &where, const QString &subsystem, int found, int known, Area area)
{
    return inArea(
        Failure{errc::NewerSchema,
            QStringLiteral(u"台账 %1 是较新版本的岚钥建立的（%2结构版本 %3，本程序只认识到"
                           u"版本 %4）。台账没有被改动。请升级本程序，然后再试。")
                .arg(where, subsystem, QString::number(found), QString::number(known))},
        area);
}

Failure inArea(Failure failure, Area area)
{
    if (area == Area::Production && failure.number < errc::Unavailable + errc::ProductionOffset)
        failure.number += errc::ProductionOffset;
    return failure;
}

QString describe(const Failure &failure)
{
    return QStringLiteral(u"错误 %1：%2").arg(failure.number).arg(failure.text);
}

} // namespace ledger
