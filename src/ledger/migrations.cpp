/*
 * Finds each migration set's numbered SQL files for one store kind, reports the highest version
 * found on disk, and applies the missing steps to this session's database. migrate opens a
 * Transaction sealed as a migration, runs the dialect's lock statement where there is one, and
 * creates the set's version table if it is not there. It then reads the recorded version through
 * schemaVersion, runs each later file through runScript and records a row for it. Operator rights
 * are reapplied only when a step ran, and the first failure returns before commit.
 */
#include "session.h"

#include "dialect.h"
#include "internal.h"

#include <QDir>
#include <QFile>
#include <QVariant>

#include <algorithm>

// The one migration runner: each subsystem's numbered files, applied in order in one transaction
// per connection and recorded in the subsystem's own version table.
namespace ledger {

namespace {

// Several programs may open a new database at once: one migrates, the others wait for it and
// then find the work done.
constexpr int kMigrationLock = 7428001;

// One file found on disk: the number before the file name's first '-', the rest of the name
// without ".sql", and its full path.
struct Migration
{
    int version;
    QString name;
    QString path;
};

// Lists the *.sql files in the set's folder plus the dialect's subfolder. A file is kept only when
// the text before its first '-' parses as a positive integer. For example "003-add-keys.sql" gives
// version 3 and name "add-keys", while "readme.sql", "3.sql" and "0-x.sql" are skipped.
std::vector<Migration> migrations(const MigrationSet &set, StoreKind kind)
{
    std::vector<Migration> found;
    const QDir folder(set.folder + u'/' + dialect::migrationFolder(kind));
    for (const QString &file : folder.entryList({QStringLiteral("*.sql")}, QDir::Files)) {
        bool ok = false;
        const int version = file.section(u'-', 0, 0).toInt(&ok);
        if (ok && version > 0)
            found.push_back({version, file.section(u'-', 1).chopped(4), folder.filePath(file)});
    }
    // Ascending by version, so migrate applies steps in number order and knownVersion can take the
    // last one.
    std::sort(found.begin(), found.end(),
        [](const Migration &a, const Migration &b) { return a.version < b.version; });
    return found;
}

} // namespace

// The highest version among the files on disk, 0 when there are none.
int knownVersion(const MigrationSet &set, StoreKind kind)
{
    const auto steps = migrations(set, kind);
    return steps.empty() ? 0 : steps.back().version;
}

QStringList migrationFiles(const MigrationSet &set, StoreKind kind)
{
    QStringList files;
    for (const Migration &m : migrations(set, kind))
        files << m.path;
    return files;
}

// A missing version table reads as version 0, so a new database starts from the first step.
// Otherwise this is the largest recorded version, and COALESCE makes an empty table 0 as well.
Result<int> Session::schemaVersion(const MigrationSet &set)
{
    QSqlQuery q = prepare(dialect::tableExists(kind()));
    q.addBindValue(set.table);
    if (!q.exec() || !q.next())
        return failed(q, set.area);
    if (!q.value(0).toBool())
        return 0;
    q = prepare(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM %1").arg(set.table));
    if (!q.exec() || !q.next())
        return failed(q, set.area);
    return q.value(0).toInt();
}

Status Session::migrate(const MigrationSet &set)
{
    Transaction transaction(*this, set.area);
    if (transaction.failure())
        return transaction.failure();
    transaction.sealAsMigration();
    QSqlQuery q(database());
    // Each failure inside the transaction goes through migrationFailure, together with the version
    // the files on disk reach.
    auto refused = [&](const QSqlError &error) {
        return migrationFailure(
            error, kind(), where(), set.subsystem, knownVersion(set, kind()), set.area);
    };
    // An empty lock text means this dialect takes no lock. Otherwise the lock is taken first, so
    // programs opening a new database at once wait here instead of racing on the version table.
    if (const QString lock = dialect::migrationLock(kind(), kMigrationLock);
        !lock.isEmpty() && !q.exec(lock))
        return refused(q.lastError());
    // Created on first use, so schemaVersion and the INSERT below always find the table.
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version INTEGER PRIMARY KEY, "
                               "name TEXT NOT NULL, applied_at TEXT NOT NULL)")
                    .arg(set.table)))
        return refused(q.lastError());
    const Result<int> current = schemaVersion(set);
    if (!current.ok())
        return current.failure();
    bool applied = false;
    for (const Migration &m : migrations(set, kind())) {
        // Steps at or below the recorded version are skipped, so on an up-to-date database nothing
        // runs and applied stays false.
        if (m.version <= current.value())
            continue;
        if (const std::optional<QSqlError> error = runScript(m.path))
            return refused(*error);
        QSqlQuery record(database());
        record.prepare(QStringLiteral("INSERT INTO %1 (version, name, applied_at) VALUES (?, ?, ?)")
                           .arg(set.table));
        record.addBindValue(m.version);
        record.addBindValue(m.name);
        // applied_at is the UTC time of this step's record.
        record.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
        if (!record.exec())
            return refused(record.lastError());
        applied = true;
    }
    // The rights of every table and function, new ones included, are set once here after the
    // steps, never by a step itself.
    if (const QString rights = dialect::operatorRights(kind()); applied && !rights.isEmpty())
        if (const std::optional<QSqlError> error = runScript(rights))
            return refused(*error);
    return transaction.commit();
}

// Runs one SQL file statement by statement, as detail::splitStatements splits it, and stops at the
// first statement that fails, returning its error. A file that cannot be opened gives an error
// whose first text is "migration", carrying the file's error. std::nullopt means every statement
// ran.
std::optional<QSqlError> Session::runScript(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSqlError(QStringLiteral("migration"), file.errorString());
    QSqlQuery q(database());
    for (const QString &statement : detail::splitStatements(QString::fromUtf8(file.readAll())))
        if (!q.exec(statement))
            return q.lastError();
    return std::nullopt;
}

} // namespace ledger
