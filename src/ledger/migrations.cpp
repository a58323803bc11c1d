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

struct Migration
{
    int version;
    QString name;
    QString path;
};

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
    std::sort(found.begin(), found.end(),
        [](const Migration &a, const Migration &b) { return a.version < b.version; });
    return found;
}

} // namespace

int knownVersion(const MigrationSet &set)
{
    const auto sqlite = migrations(set, StoreKind::SQLite);
    return sqlite.empty() ? 0 : sqlite.back().version;
}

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
    QSqlQuery q(database());
    auto refused = [&](const QSqlError &error) {
        // An operator's account may use the ledger but not make or change its tables.
        if (error.nativeErrorCode() == QStringLiteral("42501"))
            return Failure{
                errc::NotRecorded + (set.area == Area::Production ? errc::ProductionOffset : 0),
                QStringLiteral(u"台账 %1 需要建立或升级%2结构（到版本 %3），但这个账户没有建表的"
                               u"权限。请管理员运行 lanyao-ledger init（或 postgresql-setup.sql），"
                               u"然后再试。\n（%4）")
                    .arg(where(), set.subsystem, QString::number(knownVersion(set)),
                        error.text().trimmed())};
        return failed(error, set.area);
    };
    if (const QString lock = dialect::migrationLock(kind(), kMigrationLock);
        !lock.isEmpty() && !q.exec(lock))
        return refused(q.lastError());
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version INTEGER PRIMARY KEY, "
                               "name TEXT NOT NULL, applied_at TEXT NOT NULL)")
                    .arg(set.table)))
        return refused(q.lastError());
    const Result<int> current = schemaVersion(set);
    if (!current.ok())
        return current.failure();
    for (const Migration &m : migrations(set, kind())) {
        if (m.version <= current.value())
            continue;
        QFile file(m.path);
        if (!file.open(QIODevice::ReadOnly))
            return refused(QSqlError(QStringLiteral("migration"), file.errorString()));
        for (const QString &statement : detail::splitStatements(QString::fromUtf8(file.readAll())))
            if (!q.exec(statement))
                return refused(q.lastError());
        QSqlQuery record(database());
        record.prepare(QStringLiteral("INSERT INTO %1 (version, name, applied_at) VALUES (?, ?, ?)")
                           .arg(set.table));
        record.addBindValue(m.version);
        record.addBindValue(m.name);
        record.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
        if (!record.exec())
            return refused(record.lastError());
    }
    return transaction.commit();
}

} // namespace ledger
