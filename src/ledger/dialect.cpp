#include "dialect.h"

#include <QVariant>

namespace ledger::dialect {

namespace {

bool postgres(StoreKind kind)
{
    return kind == StoreKind::PostgreSQL;
}

} // namespace

QString driverName(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
}

QString driverPackage(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite");
}

QString migrationFolder(StoreKind kind)
{
    return postgres(kind) ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
}

QStringList connectionSettings(StoreKind kind, int busyTimeoutMs)
{
    if (postgres(kind))
        // A table or row locked by someone else fails the write after as long as SQLite waits.
        return {QStringLiteral("SET lock_timeout = %1").arg(busyTimeoutMs)};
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

QString migrationLock(StoreKind kind, int key)
{
    return postgres(kind) ? QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(key) : QString();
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

bool refusedByFunction(const QSqlError &error)
{
    return error.nativeErrorCode().startsWith(QStringLiteral("LY"));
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

} // namespace ledger::dialect
