#include "dialect.h"

#include "internal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QVariant>

#include <atomic>

namespace ledger::dialect {

namespace {

bool postgres(StoreKind kind)
{
    return kind == StoreKind::PostgreSQL;
}

// Qt's PostgreSQL driver warns on standard error, in English, when it cannot read the server's
// version (a connection that answers no query). An operator has the ledger's own message for
// what went wrong; this warning alone is dropped while a connection is made, every other message
// goes on to the handler that was there before. Qt's handler is the process's, so the handler
// before it is too.
class QuietVersionWarning final
{
public:
    QuietVersionWarning()
    {
        const QMutexLocker lock(&s_mutex);
        if (s_users++ == 0)
            s_previous = qInstallMessageHandler(&pass);
    }
    ~QuietVersionWarning()
    {
        const QMutexLocker lock(&s_mutex);
        if (--s_users == 0)
            qInstallMessageHandler(s_previous.load());
    }
    QuietVersionWarning(const QuietVersionWarning &) = delete;
    QuietVersionWarning &operator=(const QuietVersionWarning &) = delete;

private:
    static void pass(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg
            && message
                == QLatin1StringView(
                    "This version of PostgreSQL is not supported and may not work."))
            return;
        s_previous.load()(type, context, message);
    }

    // QMutex: the Windows cross compiler has no std::mutex.
    static inline QMutex s_mutex;
    static inline int s_users = 0;
    static inline std::atomic<QtMessageHandler> s_previous = nullptr;
};

// A new ledger file, made before SQLite opens it so that only its owner may read the licences it
// holds; SQLite gives its journal files the same permissions.
Status createFile(const QString &path)
{
    const QFileInfo file(path);
    if (file.exists())
        return std::nullopt;
    if (!QDir().mkpath(file.absolutePath()))
        return Failure{errc::Unavailable,
            QStringLiteral(u"无法建立台账文件夹 %1。请确认可以在那里建立文件夹，或者"
                           u"用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                .arg(QDir::toNativeSeparators(file.absolutePath()))};
    QFile create(path);
    if (!create.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !create.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString why = create.errorString();
        create.remove();
        return Failure{errc::Unavailable,
            QStringLiteral(u"无法建立台账文件 %1（%2）。请确认这个文件夹可以写入，"
                           u"或者用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                .arg(QDir::toNativeSeparators(path), why)};
    }
    return std::nullopt;
}

} // namespace

bool isOff(StoreKind kind)
{
    return kind == StoreKind::Off;
}

bool isServer(StoreKind kind)
{
    return postgres(kind);
}

QString databaseFile(const Location &location)
{
    return location.kind == StoreKind::SQLite ? location.target : QString();
}

QStringList databaseFileSuffixes()
{
    return {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
}

QString driverName(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
}

QString driverPackage(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite");
}

Status configure(QSqlDatabase &db, const Location &location, int busyTimeoutMs)
{
    if (!postgres(location.kind)) {
        if (Status created = createFile(location.target))
            return created;
        db.setDatabaseName(location.target);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        return std::nullopt;
    }
    QString problem;
    const detail::PostgresTarget target = detail::parsePostgresUri(location.target, &problem);
    if (!target.host.isEmpty())
        db.setHostName(target.host);
    if (target.port > 0)
        db.setPort(target.port);
    db.setDatabaseName(target.database);
    db.setUserName(target.user);
    db.setConnectOptions(target.options);
    return std::nullopt;
}

bool open(QSqlDatabase &db, StoreKind kind)
{
    std::optional<QuietVersionWarning> quiet;
    if (postgres(kind))
        quiet.emplace();
    return db.open();
}

QString migrationFolder(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
}

QStringList connectionSettings(StoreKind kind, int busyTimeoutMs)
{
    if (postgres(kind))
        // A row of the chain held by another station's write is waited for up to three times as
        // long as SQLite waits: a session of another login that sits idle in its transaction is
        // ended by the server after 5 seconds (ledger step 9), and this session is held to the
        // same limit, which the chain's function checks.
        return {QStringLiteral("SET lock_timeout = %1").arg(3 * busyTimeoutMs),
            QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(busyTimeoutMs)};
    return {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL"),
        // Long lists read the file through the page cache directly, not a system call a page.
        QStringLiteral("PRAGMA mmap_size=268435456")};
}

QString tableExists(StoreKind kind)
{
    return postgres(kind)
        ? QStringLiteral("SELECT to_regclass(?) IS NOT NULL")
        : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
}

QString ownTables(StoreKind kind)
{
    // A PostgreSQL database is made for the ledger by its administrator (docs/ledger.md).
    return postgres(kind)
        ? QString()
        : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                         "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
}

QString begin(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
}

QString standbyQuery(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral("SELECT * FROM ledger_standby_status()") : QString();
}

bool takesMoves(StoreKind kind)
{
    return postgres(kind);
}

QString singleFileMode(StoreKind kind)
{
    return postgres(kind) ? QString() : QStringLiteral("PRAGMA journal_mode=DELETE");
}

QString migrationLock(StoreKind kind, int key)
{
    return postgres(kind) ? QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(key) : QString();
}

QString operatorRights(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral(":/ledger/admin/operator-rights.sql") : QString();
}

bool writesThroughFunctions(StoreKind kind)
{
    return postgres(kind);
}

bool programSealsEvents(StoreKind kind)
{
    return !postgres(kind);
}

QString chainedRow(StoreKind kind, const QStringList &columns)
{
    if (postgres(kind))
        return QStringLiteral("to_jsonb(t)::TEXT");
    QStringList pairs;
    for (const QString &column : columns)
        pairs << QStringLiteral("'%1', t.\"%1\"").arg(column);
    return QStringLiteral("json_object(%1)").arg(pairs.join(QStringLiteral(", ")));
}

QString textBytes(StoreKind kind, const QString &expression)
{
    if (postgres(kind))
        return expression;
    return QStringLiteral("CAST(%1 AS BLOB)").arg(expression);
}

bool refusedByFunction(const QSqlError &error)
{
    return error.nativeErrorCode().startsWith(QStringLiteral("LY"));
}

std::optional<SchemaRefusal> schemaRefusal(const QSqlError &error, StoreKind kind)
{
    const QString text = error.databaseText();
    if (postgres(kind)) {
        if (!refusedByFunction(error))
            return std::nullopt;
        // The rest of the message is the server's context, which says nothing to an operator.
        QString detail = text.section(u'\n', 0, 0).trimmed();
        if (const qsizetype colon = detail.indexOf(QStringLiteral(":  ")); colon >= 0)
            detail = detail.mid(colon + 3);
        return SchemaRefusal{error.nativeErrorCode(), detail};
    }
    static const QRegularExpression code(QStringLiteral("^LY\\d{3} "));
    if (!code.match(text).hasMatch())
        return std::nullopt;
    return SchemaRefusal{text.left(5), text.mid(6).section(u'\n', 0, 0).trimmed()};
}

QString returningId(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral(" RETURNING id") : QString();
}

std::optional<qint64> insertedId(QSqlQuery &query, StoreKind kind)
{
    if (!postgres(kind))
        return query.lastInsertId().toLongLong();
    if (!query.next())
        return std::nullopt;
    const qint64 id = query.value(0).toLongLong();
    // The statement is done; a kept statement must not hold its result into the next use.
    query.finish();
    return id;
}

QString prefixTerm(
    StoreKind kind, const QString &column, const QString &prefix, QVariantList *values)
{
    if (postgres(kind)) {
        QString pattern = prefix;
        pattern.replace(u'\\', QStringLiteral("\\\\"))
            .replace(u'%', QStringLiteral("\\%"))
            .replace(u'_', QStringLiteral("\\_"));
        *values << pattern + u'%';
        return column + QStringLiteral(" LIKE ?");
    }
    // A range on the column's index: everything from the prefix up to the prefix with its last
    // character moved one on.
    QString upper = prefix;
    upper.back() = QChar(upper.back().unicode() + 1);
    *values << prefix << upper;
    return QStringLiteral("%1 >= ? AND %1 < ?").arg(column);
}

QString jsonInteger(StoreKind kind, const QString &column, const QString &name)
{
    // The entries keep their properties as text on both stores, as they were written.
    if (postgres(kind))
        return QStringLiteral("CAST(CAST(%1 AS json) ->> '%2' AS integer)").arg(column, name);
    return QStringLiteral("json_extract(%1, '$.%2')").arg(column, name);
}

} // namespace ledger::dialect
