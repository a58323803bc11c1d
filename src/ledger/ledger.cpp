#include "ledger.h"

#include "internal.h"

#include "keyaccess/licencerecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace ledger {

using detail::failureFrom;
using detail::timeFromText;
using detail::timeText;

namespace {

constexpr int kBusyTimeoutMs = 5000;

struct Migration
{
    int version;
    QString name;
    QString path;
};

QString dialectFolder(StoreKind kind)
{
    return kind == StoreKind::PostgreSQL ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
}

// The migration files compiled in, in order: NNNN-name.sql under :/ledger/migrations/<store>/.
std::vector<Migration> migrations(StoreKind kind)
{
    std::vector<Migration> found;
    const QDir folder(QStringLiteral(":/ledger/migrations/") + dialectFolder(kind));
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

QString propertiesJson(const std::vector<std::pair<keyaccess::Property, keyaccess::Value>> &props)
{
    QJsonObject object;
    for (const auto &[property, value] : props) {
        const QString name = QString::fromUtf8(keyaccess::propertyName(property));
        if (const auto *text = std::get_if<std::string>(&value))
            object.insert(name, QString::fromStdString(*text));
        else if (const auto *number = std::get_if<std::int16_t>(&value))
            object.insert(name, *number);
        else
            object.insert(name, std::get<bool>(value));
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::vector<std::pair<keyaccess::Property, keyaccess::Value>> propertiesFromJson(
    const QString &json)
{
    std::vector<std::pair<keyaccess::Property, keyaccess::Value>> props;
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    for (const auto &info : keyaccess::kProperties) {
        const QJsonValue value = object.value(QString::fromUtf8(info.name));
        if (value.isUndefined())
            continue;
        switch (info.type) {
        case keyaccess::ValueType::Text:
            props.emplace_back(info.id, value.toString().toStdString());
            break;
        case keyaccess::ValueType::Integer:
            props.emplace_back(info.id, static_cast<std::int16_t>(value.toInt()));
            break;
        case keyaccess::ValueType::Boolean: props.emplace_back(info.id, value.toBool()); break;
        }
    }
    return props;
}

QString serialOf(const std::vector<std::pair<keyaccess::Property, keyaccess::Value>> &props)
{
    for (const auto &[property, value] : props)
        if (property == keyaccess::Property::SerNo)
            return valueText(value);
    return {};
}

const QString kColumns = QStringLiteral(
    "id, written_at, serial, properties, station, operator, source, order_ref, outcome, "
    "error_number, error_description, differences, finished_at");

Entry entryFrom(const QSqlQuery &q)
{
    Entry e;
    e.id = q.value(0).toLongLong();
    e.time = timeFromText(q.value(1).toString());
    e.serial = q.value(2).toString();
    e.properties = propertiesFromJson(q.value(3).toString());
    e.station = q.value(4).toString();
    e.operatorName = q.value(5).toString();
    e.source = q.value(6).toString();
    e.orderReference = q.value(7).toString();
    e.outcome = outcomeFromText(q.value(8).toString()).value_or(Outcome::Unknown);
    if (!q.value(9).isNull())
        e.errorNumber = q.value(9).toInt();
    e.errorDescription = q.value(10).toString();
    e.differences = q.value(11).toString();
    if (!q.value(12).isNull())
        e.finished = timeFromText(q.value(12).toString());
    return e;
}

// Qt binds a null QString as NULL; the ledger's text columns hold empty text instead.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

struct Pending
{
    qint64 id;
    Outcome outcome;
    std::optional<int> errorNumber;
    QString errorDescription;
};

} // namespace

class Ledger::Store
{
public:
    explicit Store(std::optional<Location> location)
        : m_location(std::move(location))
        , m_connection(QStringLiteral("lanyao-ledger-%1").arg(reinterpret_cast<quintptr>(this)))
    { }

    ~Store()
    {
        settlePending();
        close();
    }

    const Location &location()
    {
        if (!m_location)
            m_location = locate();
        return *m_location;
    }

    Status open();
    Result<int> schemaVersion();
    Status migrate();
    void sweepAbandoned();
    void settlePending();
    // Turns a failed query into a Failure, and drops a broken server connection so that the
    // next call connects again.
    Failure failed(const QSqlQuery &query);
    Failure failed(const QSqlError &error);
    QSqlQuery prepared(const QString &sql);
    // The statements of every write, prepared once per connection.
    QSqlQuery &cached(std::unique_ptr<QSqlQuery> &slot, const QString &sql);
    void close();
    QString where() { return location().target; }
    StoreKind kind() { return location().kind; }

    std::optional<Location> m_location;
    const QString m_connection;
    bool m_open = false;
    // The server connection broke: connect again at the next call, once no query uses it.
    bool m_reconnect = false;
    std::vector<Pending> m_pending;
    std::unique_ptr<QSqlQuery> m_insert;
    std::unique_ptr<QSqlQuery> m_finish;
    std::unique_ptr<QSqlQuery> m_unprepared;
    // Why the last prepare failed: the exec that follows reports only its own, lesser error.
    QSqlError m_prepareError;
};

QSqlQuery &Ledger::Store::cached(std::unique_ptr<QSqlQuery> &slot, const QString &sql)
{
    if (slot)
        return *slot;
    auto query = std::make_unique<QSqlQuery>(prepared(sql));
    // A statement that failed to prepare is handed out once, to fail, and not kept.
    std::unique_ptr<QSqlQuery> &keep = m_prepareError.isValid() ? m_unprepared : slot;
    keep = std::move(query);
    return *keep;
}

void Ledger::Store::close()
{
    m_insert.reset();
    m_finish.reset();
    m_unprepared.reset();
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

Failure Ledger::Store::failed(const QSqlError &error)
{
    Failure failure = failureFrom(error, kind(), where());
    if (kind() == StoreKind::PostgreSQL && failure.number == errc::Unavailable)
        m_reconnect = true;
    return failure;
}

Failure Ledger::Store::failed(const QSqlQuery &query)
{
    const QSqlError error = m_prepareError.isValid() ? m_prepareError : query.lastError();
    m_prepareError = QSqlError();
    return failed(error);
}

QSqlQuery Ledger::Store::prepared(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    m_prepareError = query.prepare(sql) ? QSqlError() : query.lastError();
    return query;
}

Status Ledger::Store::open()
{
    // A connection closed under the ledger, or a server that went away, is made again.
    if (m_open && (m_reconnect || !QSqlDatabase::database(m_connection, false).isOpen()))
        close();
    m_reconnect = false;
    if (m_open)
        return std::nullopt;
    const Location &where = location();
    if (where.kind == StoreKind::Off)
        return Failure{errc::Unavailable,
            QStringLiteral(u"台账已关闭（LANYAO_LEDGER=off）。要记录写入，请去掉这个设置。")};
    if (!where.problem.isEmpty())
        return Failure{errc::BadLocation,
            QStringLiteral(u"台账位置设置有误：%1。请改正%2。")
                .arg(where.problem,
                    where.origin.isEmpty() ? QStringLiteral(u"台账设置")
                                           : QStringLiteral(u" %1 中的设置").arg(where.origin))};

    const QString driver
        = where.kind == StoreKind::PostgreSQL ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return Failure{errc::Unavailable,
            QStringLiteral(u"缺少 Qt 的 %1 数据库驱动，无法打开台账。请安装它（Debian："
                           u"libqt6sql6-%2），然后再试。")
                .arg(driver,
                    where.kind == StoreKind::PostgreSQL ? QStringLiteral("psql")
                                                        : QStringLiteral("sqlite"))};

    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
    // Every handle of the connection is let go before it is removed.
    auto fail = [&](Failure failure) {
        db = QSqlDatabase();
        close();
        return failure;
    };
    if (where.kind == StoreKind::SQLite) {
        const QFileInfo file(where.target);
        if (!file.exists()) {
            if (!QDir().mkpath(file.absolutePath()))
                return fail(Failure{errc::Unavailable,
                    QStringLiteral(u"无法建立台账文件夹 %1。请确认可以在那里建立文件夹，或者用"
                                   u"环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                        .arg(QDir::toNativeSeparators(file.absolutePath()))});
            // Only its owner may read the licences the ledger holds; SQLite gives its journal
            // files the same permissions.
            QFile create(where.target);
            if (!create.open(QIODevice::WriteOnly | QIODevice::NewOnly)
                || !create.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                const QString why = create.errorString();
                create.remove();
                return fail(Failure{errc::Unavailable,
                    QStringLiteral(u"无法建立台账文件 %1（%2）。请确认这个文件夹可以写入，或者用"
                                   u"环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                        .arg(QDir::toNativeSeparators(where.target), why)});
            }
        }
        db.setDatabaseName(where.target);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    } else {
        QString problem;
        const detail::PostgresTarget target = detail::parsePostgresUri(where.target, &problem);
        if (!target.host.isEmpty())
            db.setHostName(target.host);
        if (target.port > 0)
            db.setPort(target.port);
        db.setDatabaseName(target.database);
        db.setUserName(target.user);
        db.setConnectOptions(target.options);
    }
    if (!db.open())
        return fail(failureFrom(db.lastError(), where.kind, where.target));

    // Refuse a newer schema before anything, a journal mode included, touches the database.
    const Result<int> version = schemaVersion();
    if (!version.ok())
        return fail(version.failure());
    const int known = knownSchemaVersion();
    if (version.value() > known)
        return fail(Failure{errc::NewerSchema,
            QStringLiteral(u"台账 %1 是较新版本的岚钥建立的（结构版本 %2，本程序只认识到版本 %3）。"
                           u"台账没有被改动。请升级本程序，然后再试。")
                .arg(where.target)
                .arg(version.value())
                .arg(known)});
    QSqlQuery settings(db);
    if (where.kind == StoreKind::SQLite) {
        // On a read-only ledger these fail; the first read or write then says why, clearly.
        settings.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        settings.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        // Long lists read the file through the page cache directly, not a system call a page.
        settings.exec(QStringLiteral("PRAGMA mmap_size=268435456"));
    } else {
        // A table or row locked by someone else fails the write after as long as SQLite waits.
        settings.exec(QStringLiteral("SET lock_timeout = %1").arg(kBusyTimeoutMs));
    }
    settings = QSqlQuery();
    db = QSqlDatabase();
    m_open = true;
    if (version.value() < known) {
        if (Status migrated = migrate())
            return fail(*migrated);
    }
    sweepAbandoned();
    return std::nullopt;
}

Result<int> Ledger::Store::schemaVersion()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    const QString exists = kind() == StoreKind::PostgreSQL
        ? QStringLiteral("SELECT to_regclass('ledger_schema') IS NOT NULL")
        : QStringLiteral(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'ledger_schema'");
    if (!q.exec(exists) || !q.next())
        return failureFrom(q.lastError(), kind(), where());
    if (!q.value(0).toBool())
        return 0;
    if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM ledger_schema")) || !q.next())
        return failureFrom(q.lastError(), kind(), where());
    return q.value(0).toInt();
}

Status Ledger::Store::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // One writer migrates at a time; the others wait and then find the work done.
    const bool postgres = kind() == StoreKind::PostgreSQL;
    if (!(postgres ? db.transaction() : q.exec(QStringLiteral("BEGIN IMMEDIATE"))))
        return failed(postgres ? db.lastError() : q.lastError());
    auto rollback = [&](const QSqlError &error) {
        if (postgres)
            db.rollback();
        else
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        // An operator's account may use the ledger but not make or change its tables.
        if (error.nativeErrorCode() == QStringLiteral("42501"))
            return Failure{errc::NotRecorded,
                QStringLiteral(u"台账 %1 需要建立或升级到结构版本 %2，但这个账户没有建表的权限。"
                               u"请管理员运行 lanyao-ledger init（或 postgresql-setup.sql），"
                               u"然后再试。\n（%3）")
                    .arg(where())
                    .arg(knownSchemaVersion())
                    .arg(error.text().trimmed())};
        return failureFrom(error, kind(), where());
    };
    if (postgres && !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7428001)")))
        return rollback(q.lastError());
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ledger_schema ("
                               "version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                               "applied_at TEXT NOT NULL)")))
        return rollback(q.lastError());
    const Result<int> current = schemaVersion();
    if (!current.ok()) {
        rollback({});
        return current.failure();
    }
    for (const Migration &m : migrations(kind())) {
        if (m.version <= current.value())
            continue;
        QFile file(m.path);
        if (!file.open(QIODevice::ReadOnly))
            return rollback(QSqlError(QStringLiteral("migration"), file.errorString()));
        for (const QString &statement : detail::splitStatements(QString::fromUtf8(file.readAll())))
            if (!q.exec(statement))
                return rollback(q.lastError());
        QSqlQuery record(db);
        record.prepare(QStringLiteral(
            "INSERT INTO ledger_schema (version, name, applied_at) VALUES (?, ?, ?)"));
        record.addBindValue(m.version);
        record.addBindValue(m.name);
        record.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
        if (!record.exec())
            return rollback(record.lastError());
    }
    if (!(postgres ? db.commit() : q.exec(QStringLiteral("COMMIT"))))
        return rollback(postgres ? db.lastError() : q.lastError());
    return std::nullopt;
}

void Ledger::Store::sweepAbandoned()
{
    // A writer of this station that ended between its entry and its outcome left the entry
    // "写入中"; nobody will finish it, so it is marked as unknown for a check to resolve.
    // The outcome is written out so that the store can use its index of unfinished entries.
    QSqlQuery q = prepared(QStringLiteral(
        u"SELECT id, process_id FROM entries WHERE outcome = '写入中' AND station = ?"));
    q.addBindValue(text(stationName()));
    if (!q.exec())
        return;
    std::vector<qint64> abandoned;
    while (q.next()) {
        const qint64 pid = q.value(1).toLongLong();
        if (pid != detail::processId() && !detail::processAlive(pid))
            abandoned.push_back(q.value(0).toLongLong());
    }
    for (qint64 id : abandoned) {
        QSqlQuery mark = prepared(QStringLiteral(
            "UPDATE entries SET outcome = ?, finished_at = ? WHERE id = ? AND outcome = ?"));
        mark.addBindValue(outcomeText(Outcome::Unknown));
        mark.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
        mark.addBindValue(id);
        mark.addBindValue(outcomeText(Outcome::Writing));
        mark.exec();
    }
}

void Ledger::Store::settlePending()
{
    if (m_pending.empty() || open())
        return;
    std::vector<Pending> left;
    for (const Pending &p : m_pending) {
        QSqlQuery q = prepared(QStringLiteral(
            "UPDATE entries SET outcome = ?, error_number = ?, error_description = ?, "
            "finished_at = ? WHERE id = ? AND outcome = ?"));
        q.addBindValue(outcomeText(p.outcome));
        q.addBindValue(
            p.errorNumber ? QVariant(*p.errorNumber) : QVariant(QMetaType::fromType<int>()));
        q.addBindValue(text(p.errorDescription));
        q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
        q.addBindValue(p.id);
        q.addBindValue(outcomeText(Outcome::Writing));
        if (!q.exec()) {
            failed(q);
            left.push_back(p);
        }
    }
    m_pending = std::move(left);
}

Ledger::Ledger()
    : m_store(std::make_unique<Store>(std::nullopt))
{ }

Ledger::Ledger(Location location)
    : m_store(std::make_unique<Store>(std::move(location)))
{ }

Ledger::~Ledger() = default;

const Location &Ledger::location()
{
    return m_store->location();
}

bool Ledger::isOff()
{
    return m_store->location().kind == StoreKind::Off;
}

StoreKind Ledger::kind()
{
    return m_store->kind();
}

Status Ledger::open()
{
    return m_store->open();
}

int Ledger::knownSchemaVersion()
{
    const auto sqlite = migrations(StoreKind::SQLite);
    return sqlite.empty() ? 0 : sqlite.back().version;
}

Result<int> Ledger::schemaVersion()
{
    if (Status opened = m_store->open())
        return *opened;
    return m_store->schemaVersion();
}

QSqlDatabase Ledger::database()
{
    return QSqlDatabase::database(m_store->m_connection, false);
}

Result<qint64> Ledger::addEntry(const NewEntry &entry)
{
    if (Status opened = m_store->open())
        return *opened;
    m_store->settlePending();
    auto properties = entry.properties;
    std::stable_sort(properties.begin(), properties.end(),
        [](const auto &a, const auto &b) { return a.first < b.first; });
    const bool postgres = m_store->kind() == StoreKind::PostgreSQL;
    QSqlQuery &q = m_store->cached(m_store->m_insert,
        QStringLiteral("INSERT INTO entries (written_at, serial, properties, station, operator, "
                       "source, order_ref, process_id, outcome) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            + (postgres ? QStringLiteral(" RETURNING id") : QString()));
    q.bindValue(0, timeText(QDateTime::currentDateTimeUtc()));
    q.bindValue(1, text(serialOf(properties)));
    q.bindValue(2, propertiesJson(properties));
    q.bindValue(3, text(stationName()));
    q.bindValue(4, text(operatorName()));
    q.bindValue(5, text(entry.source));
    q.bindValue(6, text(entry.orderReference));
    q.bindValue(7, detail::processId());
    q.bindValue(8, outcomeText(Outcome::Writing));
    if (!q.exec())
        return m_store->failed(q);
    qint64 id = 0;
    if (postgres) {
        if (!q.next())
            return m_store->failed(q);
        id = q.value(0).toLongLong();
    } else {
        id = q.lastInsertId().toLongLong();
    }
    return id;
}

Status Ledger::finish(
    qint64 id, Outcome outcome, std::optional<int> errorNumber, const QString &errorDescription)
{
    if (Status opened = m_store->open())
        return opened;
    QSqlQuery &q = m_store->cached(m_store->m_finish,
        QStringLiteral("UPDATE entries SET outcome = ?, error_number = ?, error_description = ?, "
                       "finished_at = ? WHERE id = ? AND outcome = ?"));
    q.bindValue(0, outcomeText(outcome));
    q.bindValue(1, errorNumber ? QVariant(*errorNumber) : QVariant(QMetaType::fromType<int>()));
    q.bindValue(2, text(errorDescription));
    q.bindValue(3, timeText(QDateTime::currentDateTimeUtc()));
    q.bindValue(4, id);
    q.bindValue(5, outcomeText(Outcome::Writing));
    if (!q.exec())
        return m_store->failed(q);
    if (q.numRowsAffected() != 1)
        return Failure{
            errc::NotRecorded, QStringLiteral(u"台账中找不到仍在“写入中”的第 %1 条记录。").arg(id)};
    return std::nullopt;
}

void Ledger::settleLater(
    qint64 id, Outcome outcome, std::optional<int> errorNumber, const QString &errorDescription)
{
    m_store->m_pending.push_back({id, outcome, errorNumber, errorDescription});
}

Status Ledger::setVerification(qint64 id, bool verified, const QString &differences)
{
    if (Status opened = m_store->open())
        return opened;
    QSqlQuery q = m_store->prepared(QStringLiteral(
        "UPDATE entries SET outcome = ?, differences = ?, finished_at = ? WHERE id = ? "
        "AND outcome = ?"));
    q.addBindValue(outcomeText(verified ? Outcome::Verified : Outcome::VerificationFailed));
    q.addBindValue(text(differences));
    q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
    q.addBindValue(id);
    q.addBindValue(outcomeText(Outcome::Succeeded));
    if (!q.exec())
        return m_store->failed(q);
    if (q.numRowsAffected() != 1)
        return Failure{errc::NotRecorded,
            QStringLiteral(u"台账中找不到已“成功”的第 %1 条记录，无法记下校验结果。").arg(id)};
    return std::nullopt;
}

Status Ledger::resolve(qint64 id, Outcome outcome, const QString &differences)
{
    if (Status opened = m_store->open())
        return opened;
    QSqlQuery q = m_store->prepared(QStringLiteral(
        "UPDATE entries SET outcome = ?, error_description = ?, differences = ?, finished_at = ? "
        "WHERE id = ? AND outcome IN (?, ?)"));
    q.addBindValue(outcomeText(outcome));
    q.addBindValue(outcome == Outcome::Failed ? QStringLiteral(u"核对时加密狗与台账记录不符")
                                              : QStringLiteral(""));
    q.addBindValue(text(differences));
    q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
    q.addBindValue(id);
    q.addBindValue(outcomeText(Outcome::Unknown));
    q.addBindValue(outcomeText(Outcome::Writing));
    if (!q.exec())
        return m_store->failed(q);
    if (q.numRowsAffected() != 1)
        return Failure{errc::NotRecorded,
            QStringLiteral(u"台账中第 %1 条记录的结果已经确定，不能再改。").arg(id)};
    return std::nullopt;
}

namespace {

// The WHERE clause of a filter and its values, in order.
QString filterSql(const Filter &filter, StoreKind kind, QVariantList *values)
{
    QStringList terms;
    if (!filter.serialPrefix.isEmpty()) {
        if (kind == StoreKind::PostgreSQL) {
            QString pattern = filter.serialPrefix;
            pattern.replace(u'\\', QStringLiteral("\\\\"))
                .replace(u'%', QStringLiteral("\\%"))
                .replace(u'_', QStringLiteral("\\_"));
            terms << QStringLiteral("serial LIKE ?");
            *values << pattern + u'%';
        } else {
            // A range on the serial index: everything from the prefix up to the prefix with
            // its last character moved one on.
            QString upper = filter.serialPrefix;
            upper.back() = QChar(upper.back().unicode() + 1);
            terms << QStringLiteral("serial >= ? AND serial < ?");
            *values << filter.serialPrefix << upper;
        }
    }
    if (filter.since.isValid()) {
        terms << QStringLiteral("written_at >= ?");
        *values << timeText(filter.since);
    }
    if (filter.until.isValid()) {
        terms << QStringLiteral("written_at < ?");
        *values << timeText(filter.until);
    }
    if (filter.outcome) {
        terms << QStringLiteral("outcome = ?");
        *values << outcomeText(*filter.outcome);
    }
    if (!filter.orderReference.isEmpty()) {
        // The second term lets the store use the index of entries with an order.
        terms << QStringLiteral("order_ref = ? AND order_ref <> ''");
        *values << filter.orderReference;
    }
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

} // namespace

Result<QList<Entry>> Ledger::entries(const Filter &filter, int limit, qint64 afterId)
{
    if (Status opened = m_store->open())
        return *opened;
    QVariantList values;
    QString where = filterSql(filter, m_store->kind(), &values);
    if (afterId > 0) {
        where += where.isEmpty() ? QStringLiteral(" WHERE id < ?") : QStringLiteral(" AND id < ?");
        values << afterId;
    }
    QSqlQuery q = m_store->prepared(QStringLiteral("SELECT ") + kColumns
        + QStringLiteral(" FROM entries") + where + QStringLiteral(" ORDER BY id DESC LIMIT ?"));
    for (const QVariant &v : values)
        q.addBindValue(v);
    q.addBindValue(limit);
    if (!q.exec())
        return m_store->failed(q);
    QList<Entry> found;
    found.reserve(limit);
    while (q.next())
        found.emplaceBack(entryFrom(q));
    return found;
}

Result<qint64> Ledger::count(const Filter &filter)
{
    if (Status opened = m_store->open())
        return *opened;
    QVariantList values;
    QSqlQuery q = m_store->prepared(QStringLiteral("SELECT COUNT(*) FROM entries")
        + filterSql(filter, m_store->kind(), &values));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return m_store->failed(q);
    return q.value(0).toLongLong();
}

Result<std::optional<Entry>> Ledger::entry(qint64 id)
{
    if (Status opened = m_store->open())
        return *opened;
    QSqlQuery q = m_store->prepared(
        QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM entries WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec())
        return m_store->failed(q);
    if (!q.next())
        return std::optional<Entry>();
    return std::optional<Entry>(entryFrom(q));
}

Result<std::optional<Entry>> Ledger::newestForSerial(const QString &serial)
{
    if (Status opened = m_store->open())
        return *opened;
    QSqlQuery q = m_store->prepared(QStringLiteral("SELECT ") + kColumns
        + QStringLiteral(" FROM entries WHERE serial = ? ORDER BY id DESC LIMIT 1"));
    q.addBindValue(serial);
    if (!q.exec())
        return m_store->failed(q);
    if (!q.next())
        return std::optional<Entry>();
    return std::optional<Entry>(entryFrom(q));
}

} // namespace ledger
