#include "session.h"

#include "backup.h"
#include "chainseal.h"
#include "dialect.h"
#include "internal.h"

#include <QDir>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <optional>

namespace ledger {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// A server connection unused for this long is asked whether it still answers before it is used:
// a server restarted in between (the operator's pause between two keys) is then connected again
// at once, not after one failed key.
constexpr qint64 kIdleCheckMs = 200;

// Why the ledger cannot be connected to before anything is tried: switched off, a setting that
// cannot be used, or no driver for its store.
Status unusable(const Location &where)
{
    if (dialect::isOff(where.kind))
        return Failure{errc::Unavailable,
            QStringLiteral(u"台账已关闭（LANYAO_LEDGER=off）。要记录写入，请去掉这个设置。")};
    if (!where.problem.isEmpty())
        return Failure{errc::BadLocation,
            QStringLiteral(u"台账位置设置有误：%1。请改正%2。")
                .arg(where.problem,
                    where.origin.isEmpty() ? QStringLiteral(u"台账设置")
                                           : QStringLiteral(u" %1 中的设置").arg(where.origin))};
    const QString driver = dialect::driverName(where.kind);
    if (!QSqlDatabase::isDriverAvailable(driver))
        return Failure{errc::Unavailable,
            QStringLiteral(u"缺少 Qt 的 %1 数据库驱动，无法打开台账。请安装它（Debian：%2），"
                           u"然后再试。")
                .arg(driver, dialect::driverPackage(where.kind))};
    return std::nullopt;
}

} // namespace

Session::Session(std::optional<Location> location)
    : m_location(std::move(location))
    , m_connection(QStringLiteral("lanyao-ledger-%1").arg(reinterpret_cast<quintptr>(this)))
{ }

Session::~Session()
{
    close();
}

const Location &Session::location()
{
    if (!m_location)
        m_location = locate();
    return *m_location;
}

StoreKind Session::kind()
{
    return location().kind;
}

void Session::addMigrations(MigrationSet set)
{
    for (const MigrationSet &known : m_sets)
        if (known.table == set.table)
            return;
    m_sets.push_back(std::move(set));
    // A set added to an open connection is applied at once, at the next open().
    if (m_open)
        m_reconnect = true;
}

QSqlDatabase Session::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

void Session::close()
{
    m_cache.clear();
    m_schemaTexts.clear();
    m_unprepared.reset();
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

Status Session::open()
{
    // The connection of an open transaction is kept; its statements report what went wrong.
    if (m_transactions > 0)
        return std::nullopt;
    // A connection closed under the session, or a server that went away, is made again.
    if (m_open && (m_reconnect || !database().isOpen() || !answers()))
        close();
    m_reconnect = false;
    if (m_open)
        return std::nullopt;
    if (Status failure = connect()) {
        close();
        return failure;
    }
    return std::nullopt;
}

bool Session::answers()
{
    if (!dialect::isServer(kind()))
        return true;
    const bool idle = !m_sinceCheck.isValid() || m_sinceCheck.elapsed() >= kIdleCheckMs;
    m_sinceCheck.start();
    return !idle || QSqlQuery(database()).exec(QStringLiteral("SELECT 1"));
}

Status Session::connect()
{
    const Location &where = location();
    if (Status failure = unusable(where))
        return failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(dialect::driverName(where.kind), m_connection);
        if (Status failure = dialect::configure(db, where, kBusyTimeoutMs))
            return failure;
        if (!dialect::open(db, where.kind))
            return failureFrom(db.lastError(), where.kind, where.target);
    }
    m_open = true;
    ++m_generation;
    m_sinceCheck.start();

    // Refuse a newer schema, or another program's file, before anything (a journal mode
    // included) touches the database.
    const Result<std::vector<int>> versions = checkedVersions();
    if (!versions.ok())
        return versions.failure();
    if (Status foreign = refuseForeign(versions.value()))
        return foreign;
    {
        QSqlQuery settings(database());
        // On a read-only ledger these fail; the first read or write then says why, clearly.
        for (const QString &statement : dialect::connectionSettings(where.kind, kBusyTimeoutMs))
            settings.exec(statement);
    }
    for (std::size_t i = 0; i < m_sets.size(); ++i)
        if (versions.value()[i] < knownVersion(m_sets[i], where.kind))
            if (Status migrated = migrate(m_sets[i]))
                return migrated;
    // Said again by checkWitness() where it matters (verify, a production run); here it only
    // stops heads being kept while the chain does not lead through the station's last one.
    if (!m_copy)
        checkWitness();
    return std::nullopt;
}

Result<QString> Session::checkWitness()
{
    if (m_copy)
        return QString();
    const Result<QString> problem
        = m_witness.check(location(), [this](qint64 seq) -> Result<std::optional<QString>> {
              QSqlQuery &q
                  = cached(QStringLiteral("SELECT hash FROM ledger_events WHERE seq = ?"));
              q.bindValue(0, seq);
              if (!q.exec())
                  return failed(q);
              std::optional<QString> hash;
              if (q.next())
                  hash = q.value(0).toString();
              q.finish();
              return hash;
          });
    if (problem.ok())
        m_witnessChecked = m_generation;
    return problem;
}

void Session::backUpDaily()
{
    if (m_copy || dialect::databaseFile(location()).isEmpty())
        return;
    const QDate today = QDate::currentDate();
    if (m_backupDay == today)
        return;
    m_backupDay = today;
    // A failed backup never stops a write: it is kept for the windows to say (lastBackup()).
    if (const std::optional<BackupSettings> settings = backupSettings())
        if (!backedUpToday(*settings))
            automaticBackup(location(), *settings);
}

void Session::witnessCommit(const std::optional<ChainHead> &sealed)
{
    if (m_copy || m_witnessChecked != m_generation || m_witness.broken())
        return;
    if (sealed) {
        m_witness.note(location(), *sealed);
        backUpDaily();
        return;
    }
    if (dialect::programSealsEvents(kind()))
        return;
    QSqlQuery &q = cached(QStringLiteral(
        "SELECT seq, hash FROM ledger_events WHERE hash IS NOT NULL ORDER BY seq DESC LIMIT 1"));
    if (q.exec() && q.next())
        m_witness.note(location(), ChainHead{q.value(0).toLongLong(), q.value(1).toString()});
    q.finish();
}

Result<std::vector<int>> Session::checkedVersions()
{
    std::vector<int> versions;
    for (const MigrationSet &set : m_sets) {
        const Result<int> version = schemaVersion(set);
        if (!version.ok())
            return version.failure();
        const int known = knownVersion(set, kind());
        if (version.value() > known)
            return newerSchema(where(), set.subsystem, version.value(), known, set.area);
        versions.push_back(version.value());
    }
    return versions;
}

Status Session::refuseForeign(const std::vector<int> &versions)
{
    // A file with tables but none of lanyao's is another program's.
    if (m_sets.empty()
        || !std::all_of(versions.begin(), versions.end(), [](int v) { return v == 0; }))
        return std::nullopt;
    const QString sql = dialect::ownTables(kind());
    if (sql.isEmpty())
        return std::nullopt;
    QSqlQuery q = prepare(sql);
    if (!q.exec() || !q.next())
        return failed(q);
    const bool tables = q.value(0).toInt() > 0;
    q = QSqlQuery();
    if (!tables)
        return std::nullopt;
    // Another program of ours may have committed a new ledger between the two reads: then its
    // version table is there now.
    const Result<int> again = schemaVersion(m_sets.front());
    if (!again.ok())
        return again.failure();
    if (again.value() > 0)
        return std::nullopt;
    return Failure{errc::BadLocation,
        QStringLiteral(u"文件 %1 是别的程序的数据库，不是岚钥的台账，它没有被改动。"
                       u"请用环境变量 LANYAO_LEDGER 或 [ledger] url= 指定台账文件"
                       u"（或一个还不存在的文件，岚钥会建立它）。")
            .arg(QDir::toNativeSeparators(where()))};
}

QSqlQuery Session::prepare(const QString &sql)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    m_prepareError = query.prepare(sql) ? QSqlError() : query.lastError();
    return query;
}

QSqlQuery &Session::cached(const QString &sql)
{
    if (const auto found = m_cache.constFind(sql); found != m_cache.constEnd())
        return **found;
    auto query = std::make_shared<QSqlQuery>(prepare(sql));
    // A statement that failed to prepare is handed out once, to fail, and not kept.
    if (m_prepareError.isValid()) {
        m_unprepared = std::make_unique<QSqlQuery>(*query);
        return *m_unprepared;
    }
    m_cache.insert(sql, query);
    return *query;
}

QString Session::returningId()
{
    return dialect::returningId(kind());
}

bool Session::writesThroughFunctions()
{
    return dialect::writesThroughFunctions(kind());
}

Result<QVariantList> Session::call(
    const QString &function, const QVariantList &values, Area area, bool *refused)
{
    const QStringList marks(values.size(), QStringLiteral("?"));
    QSqlQuery &q = cached(
        QStringLiteral("SELECT * FROM %1(%2)").arg(function, marks.join(QStringLiteral(", "))));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec() || !q.next()) {
        if (refused)
            *refused = dialect::refusedByFunction(q.lastError());
        return failed(q, area);
    }
    QVariantList row;
    for (int i = 0; i < q.record().count(); ++i)
        row << q.value(i);
    // The call is done; a kept statement must not hold its result into the next use.
    q.finish();
    // A write function's call outside a transaction committed on its own.
    if (m_transactions == 0)
        witnessCommit(std::nullopt);
    return row;
}

Result<qint64> Session::insert(const QString &sql, const QVariantList &values, Area area)
{
    QSqlQuery &q = cached(sql + returningId());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec())
        return failed(q, area);
    const std::optional<qint64> id = dialect::insertedId(q, kind());
    if (!id)
        return failed(q, area);
    return *id;
}

Failure Session::failed(const QSqlError &error, Area area)
{
    Failure failure = failureFrom(error, kind(), where(), area);
    if (dialect::isServer(kind())
        && failure.number == inArea(Failure{errc::Unavailable, {}}, area).number)
        m_reconnect = true;
    return failure;
}

Failure Session::failed(const QSqlQuery &query, Area area)
{
    const QSqlError error = m_prepareError.isValid() ? m_prepareError : query.lastError();
    m_prepareError = QSqlError();
    return failed(error, area);
}

QString Session::prefixTerm(const QString &column, const QString &prefix, QVariantList *values)
{
    return dialect::prefixTerm(kind(), column, prefix, values);
}

Transaction::Transaction(Session &session, Area area)
    : m_session(session)
    , m_area(area)
{
    // Inside an open transaction this one joins it: the outer one commits or rolls back all.
    if (m_session.m_transactions > 0) {
        m_joined = true;
        return;
    }
    QSqlQuery q(m_session.database());
    if (!q.exec(dialect::begin(m_session.kind()))) {
        m_failure = m_session.failed(q.lastError(), m_area);
        return;
    }
    m_open = true;
    ++m_session.m_transactions;
    // Only the changes this transaction notes are sealed into the chain at its commit: one noted
    // before it, made without the program, stays unsealed, for lanyao-ledger verify to report.
    if (dialect::programSealsEvents(m_session.kind())) {
        const Result<qint64> last = detail::chainEnd(m_session, m_area);
        if (last.ok()) {
            m_chainEnd = last.value();
        } else {
            m_failure = last.failure();
            end(QStringLiteral("ROLLBACK"));
        }
    }
}

Transaction::~Transaction()
{
    if (m_open)
        end(QStringLiteral("ROLLBACK"));
}

void Transaction::end(const QString &statement)
{
    QSqlQuery(m_session.database()).exec(statement);
    m_open = false;
    --m_session.m_transactions;
}

Status Transaction::commit()
{
    if (m_failure || m_joined)
        return m_failure;
    if (dialect::programSealsEvents(m_session.kind()))
        if (Status sealed = detail::sealChain(m_session, m_chainEnd, m_area, m_migration, &m_sealed)) {
            end(QStringLiteral("ROLLBACK"));
            return sealed;
        }
    QSqlQuery q(m_session.database());
    if (!q.exec(QStringLiteral("COMMIT"))) {
        const Failure failure = m_session.failed(q.lastError(), m_area);
        end(QStringLiteral("ROLLBACK"));
        return failure;
    }
    m_open = false;
    --m_session.m_transactions;
    m_session.witnessCommit(m_sealed);
    return std::nullopt;
}

QString sqlText(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

QVariant sqlNumber(std::optional<qint64> value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<qint64>());
}

QString timeText(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime timeFromText(const QString &text)
{
    // One fixed form, "2026-12-12T08:30:00.123Z"; reading it by position is many times faster
    // than a general ISO 8601 parse over a large ledger.
    auto number = [&](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            const int digit = text.at(i).digitValue();
            if (digit < 0)
                return -1;
            value = value * 10 + digit;
        }
        return value;
    };
    if (text.size() == 24 && text.at(10) == u'T' && text.at(23) == u'Z') {
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

} // namespace ledger
