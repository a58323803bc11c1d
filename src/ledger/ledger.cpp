#include "ledger.h"

#include "internal.h"

#include <QVariant>

#include <algorithm>

// The ledger's facade and its entry writes; reading is in queries.cpp, the SQL session in
// session.cpp, crash recovery in recovery.cpp.
namespace ledger {

namespace detail {

MigrationSet ledgerMigrations()
{
    return {QStringLiteral(u"台账"), QStringLiteral(":/ledger/migrations"),
        QStringLiteral("ledger_schema"), Area::Ledger};
}

QVariant errorNumberValue(std::optional<int> number)
{
    return number ? QVariant(*number) : QVariant(QMetaType::fromType<int>());
}

} // namespace detail

Ledger::Store::Store(std::optional<Location> location)
    : m_session(std::move(location))
{
    m_session.addMigrations(detail::ledgerMigrations());
}

Ledger::Store::~Store()
{
    settlePending();
}

Status Ledger::Store::open()
{
    if (Status failure = m_session.open())
        return failure;
    if (m_swept != m_session.generation()) {
        m_swept = m_session.generation();
        sweepAbandoned();
    }
    return std::nullopt;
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
    return m_store->m_session.location();
}

bool Ledger::isOff()
{
    return location().kind == StoreKind::Off;
}

StoreKind Ledger::kind()
{
    return m_store->m_session.kind();
}

Status Ledger::open()
{
    return m_store->open();
}

int Ledger::knownSchemaVersion()
{
    return knownVersion(detail::ledgerMigrations());
}

Result<int> Ledger::schemaVersion()
{
    if (Status opened = m_store->open())
        return *opened;
    return m_store->m_session.schemaVersion(detail::ledgerMigrations());
}

QSqlDatabase Ledger::database()
{
    return m_store->m_session.database();
}

Session &Ledger::session()
{
    return m_store->m_session;
}

Result<qint64> Ledger::addEntry(const NewEntry &entry)
{
    if (Status opened = m_store->open())
        return *opened;
    m_store->settlePending();
    auto properties = entry.properties;
    std::stable_sort(properties.begin(), properties.end(),
        [](const auto &a, const auto &b) { return a.first < b.first; });
    Session &session = m_store->m_session;
    if (session.writesThroughFunctions()) {
        const Result<QVariantList> row = session.call(QStringLiteral("ledger_begin_write"),
            {sqlText(stationName()), sqlText(entry.source), sqlText(entry.orderReference),
                detail::processId(), sqlText(detail::serialOf(properties)),
                detail::propertiesJson(properties)});
        if (!row.ok())
            return row.failure();
        return row.value().value(0).toLongLong();
    }
    return session.insert(
        QStringLiteral(
            "INSERT INTO entries (written_at, serial, properties, station, operator, "
            "source, order_ref, process_id, outcome) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {timeText(QDateTime::currentDateTimeUtc()), sqlText(detail::serialOf(properties)),
            detail::propertiesJson(properties), sqlText(stationName()), sqlText(operatorName()),
            sqlText(entry.source), sqlText(entry.orderReference), detail::processId(),
            outcomeCode(Outcome::Writing)});
}

Status Ledger::finish(
    qint64 id, Outcome outcome, std::optional<int> errorNumber, const QString &errorDescription)
{
    if (Status opened = m_store->open())
        return opened;
    return m_store->finish({id, outcome, errorNumber, errorDescription});
}

Status Ledger::Store::finish(const detail::Pending &outcome, bool *gone)
{
    if (m_session.writesThroughFunctions()) {
        const Result<QVariantList> done = m_session.call(QStringLiteral("ledger_finish_write"),
            {outcome.id, outcomeCode(outcome.outcome),
                detail::errorNumberValue(outcome.errorNumber), sqlText(outcome.errorDescription)},
            Area::Ledger, gone);
        return done.ok() ? Status() : done.failure();
    }
    QSqlQuery &q = m_session.cached(
        QStringLiteral("UPDATE entries SET outcome = ?, error_number = ?, error_description = ?, "
                       "finished_at = ? WHERE id = ? AND outcome = ?"));
    q.bindValue(0, outcomeCode(outcome.outcome));
    q.bindValue(1, detail::errorNumberValue(outcome.errorNumber));
    q.bindValue(2, sqlText(outcome.errorDescription));
    q.bindValue(3, timeText(QDateTime::currentDateTimeUtc()));
    q.bindValue(4, outcome.id);
    q.bindValue(5, outcomeCode(Outcome::Writing));
    if (!q.exec())
        return m_session.failed(q);
    if (q.numRowsAffected() != 1) {
        if (gone)
            *gone = true;
        return Failure{errc::NotRecorded,
            QStringLiteral(u"台账中找不到仍在“写入中”的第 %1 条记录。").arg(outcome.id)};
    }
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
    const Outcome outcome = verified ? Outcome::Verified : Outcome::VerificationFailed;
    if (m_store->m_session.writesThroughFunctions()) {
        const Result<QVariantList> done = m_store->m_session.call(
            QStringLiteral("ledger_verify"), {id, outcomeCode(outcome), sqlText(differences)});
        return done.ok() ? Status() : done.failure();
    }
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral(
        "UPDATE entries SET outcome = ?, differences = ?, finished_at = ? WHERE id = ? "
        "AND outcome IN (?, ?)"));
    q.addBindValue(outcomeCode(outcome));
    q.addBindValue(sqlText(differences));
    q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
    q.addBindValue(id);
    q.addBindValue(outcomeCode(Outcome::Succeeded));
    q.addBindValue(outcomeCode(Outcome::Writing));
    if (!q.exec())
        return m_store->m_session.failed(q);
    if (q.numRowsAffected() != 1)
        return Failure{errc::NotRecorded,
            QStringLiteral(u"台账中找不到已“成功”的第 %1 条记录，无法记下校验结果。").arg(id)};
    return std::nullopt;
}

Status Ledger::resolve(qint64 id, Outcome outcome, const QString &differences)
{
    if (Status opened = m_store->open())
        return opened;
    // The function stores the same description for a failed check.
    if (m_store->m_session.writesThroughFunctions()) {
        const Result<QVariantList> done = m_store->m_session.call(
            QStringLiteral("ledger_resolve"), {id, outcomeCode(outcome), sqlText(differences)});
        return done.ok() ? Status() : done.failure();
    }
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral(
        "UPDATE entries SET outcome = ?, error_description = ?, differences = ?, finished_at = ? "
        "WHERE id = ? AND outcome IN (?, ?)"));
    q.addBindValue(outcomeCode(outcome));
    q.addBindValue(outcome == Outcome::Failed ? QStringLiteral(u"核对时加密狗与台账记录不符")
                                              : QStringLiteral(""));
    q.addBindValue(sqlText(differences));
    q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
    q.addBindValue(id);
    q.addBindValue(outcomeCode(Outcome::Unknown));
    q.addBindValue(outcomeCode(Outcome::Writing));
    if (!q.exec())
        return m_store->m_session.failed(q);
    if (q.numRowsAffected() != 1)
        return Failure{errc::NotRecorded,
            QStringLiteral(u"台账中第 %1 条记录的结果已经确定，不能再改。").arg(id)};
    return std::nullopt;
}

} // namespace ledger
