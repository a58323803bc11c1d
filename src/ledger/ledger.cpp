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
    // A production write is the write of a key this operator holds claimed, once: the key is
    // linked to it in the same transaction, as the server's function does.
    Transaction transaction(session);
    if (transaction.failure())
        return *transaction.failure();
    std::optional<qint64> key;
    if (entry.source == QStringLiteral("production")) {
        const Result<qint64> claimed = m_store->claimedKey(
            entry.orderReference, detail::serialOf(properties));
        if (!claimed.ok())
            return claimed.failure();
        key = claimed.value();
    }
    const Result<qint64> id = session.insert(
        QStringLiteral(
            "INSERT INTO entries (written_at, serial, properties, station, operator, "
            "source, order_ref, process_id, outcome) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {timeText(QDateTime::currentDateTimeUtc()), sqlText(detail::serialOf(properties)),
            detail::propertiesJson(properties), sqlText(stationName()), sqlText(operatorName()),
            sqlText(entry.source), sqlText(entry.orderReference), detail::processId(),
            outcomeCode(Outcome::Writing)});
    if (!id.ok())
        return id;
    if (key) {
        QSqlQuery link = session.prepare(
            QStringLiteral("UPDATE order_keys SET entry_id = ? WHERE id = ?"));
        link.addBindValue(id.value());
        link.addBindValue(*key);
        if (!link.exec())
            return session.failed(link);
    }
    if (Status committed = transaction.commit())
        return *committed;
    return id;
}

Result<qint64> Ledger::Store::claimedKey(const QString &orderNumber, const QString &serial)
{
    QSqlQuery q = m_session.prepare(QStringLiteral(
        "SELECT k.id, k.state, k.operator, k.entry_id FROM order_keys k JOIN orders o "
        "ON o.id = k.order_id WHERE o.number = ? AND k.serial = ?"));
    q.addBindValue(orderNumber);
    q.addBindValue(serial);
    if (!q.exec())
        return m_session.failed(q);
    if (!q.next() || q.value(1).toString() != QStringLiteral("claimed") || !q.value(3).isNull())
        return refusal(Refusal::NotNow,
            QStringLiteral(u"生产单 %1 中没有正等着写入的序列号 %2").arg(orderNumber, serial));
    if (q.value(2).toString() != operatorName())
        return refusal(Refusal::NotYours,
            QStringLiteral(u"序列号 %1 是 %2 取的，%3 不能写它")
                .arg(serial, q.value(2).toString(), operatorName()));
    return q.value(0).toLongLong();
}

// Why an entry did not take a move on this store, in the server's words for the same refusal.
std::optional<Failure> Ledger::Store::entryRefusal(qint64 id, const QList<Outcome> &from,
    const QString &notNow, const QString &notYours)
{
    QSqlQuery q = m_session.prepare(
        QStringLiteral("SELECT outcome, operator FROM entries WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec())
        return m_session.failed(q);
    const bool found = q.next();
    const std::optional<Outcome> outcome
        = found ? outcomeFromCode(q.value(0).toString()) : std::nullopt;
    if (!outcome || !from.contains(*outcome))
        return refusal(Refusal::NotNow, notNow.arg(id));
    return refusal(Refusal::NotYours, notYours.arg(id).arg(q.value(1).toString(), operatorName()));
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
    if (outcome.outcome != Outcome::Succeeded && outcome.outcome != Outcome::Failed
        && outcome.outcome != Outcome::Unknown)
        return refusal(Refusal::BadValues,
            QStringLiteral(u"写入的结果不能是“%1”").arg(outcomeCode(outcome.outcome)));
    // Every change of the entries is sealed into the event chain at its transaction's commit.
    Transaction transaction(m_session);
    if (transaction.failure())
        return transaction.failure();
    // Only the writer records the outcome of its write.
    QSqlQuery &q = m_session.cached(
        QStringLiteral("UPDATE entries SET outcome = ?, error_number = ?, error_description = ?, "
                       "finished_at = ? WHERE id = ? AND outcome = ? AND operator = ?"));
    const bool failed = outcome.outcome == Outcome::Failed;
    q.bindValue(0, outcomeCode(outcome.outcome));
    q.bindValue(1, detail::errorNumberValue(failed ? outcome.errorNumber : std::nullopt));
    q.bindValue(2, failed ? sqlText(outcome.errorDescription) : QStringLiteral(""));
    q.bindValue(3, timeText(QDateTime::currentDateTimeUtc()));
    q.bindValue(4, outcome.id);
    q.bindValue(5, outcomeCode(Outcome::Writing));
    q.bindValue(6, sqlText(operatorName()));
    if (!q.exec())
        return m_session.failed(q);
    if (q.numRowsAffected() != 1) {
        if (gone)
            *gone = true;
        return entryRefusal(outcome.id, {Outcome::Writing},
            QStringLiteral(u"台账中找不到仍在“写入中”的第 %1 条记录"),
            QStringLiteral(u"第 %1 条记录是 %2 写的，%3 不能记下它的结果"));
    }
    return transaction.commit();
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
    Transaction transaction(m_store->m_session);
    if (transaction.failure())
        return transaction.failure();
    // The writer verifies its write; a write settled by a read-back, its settler.
    const QString me = sqlText(operatorName());
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral(
        "UPDATE entries SET outcome = ?, differences = ?, finished_at = ? WHERE id = ? "
        "AND (outcome = ? AND operator = ? OR outcome = ? AND (operator = ? OR settled_by = ?))"));
    q.addBindValue(outcomeCode(outcome));
    q.addBindValue(sqlText(differences));
    q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
    q.addBindValue(id);
    q.addBindValue(outcomeCode(Outcome::Writing));
    q.addBindValue(me);
    q.addBindValue(outcomeCode(Outcome::Succeeded));
    q.addBindValue(me);
    q.addBindValue(me);
    if (!q.exec())
        return m_store->m_session.failed(q);
    if (q.numRowsAffected() != 1)
        return m_store->entryRefusal(id, {Outcome::Writing, Outcome::Succeeded},
            QStringLiteral(u"台账中找不到已“成功”的第 %1 条记录，无法记下校验结果"),
            QStringLiteral(u"第 %1 条记录是 %2 写的，%3 不能记下它的结果"));
    return transaction.commit();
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
    if (outcome != Outcome::Succeeded && outcome != Outcome::Failed)
        return refusal(Refusal::BadValues,
            QStringLiteral(u"核对的结果不能是“%1”").arg(outcomeCode(outcome)));
    Transaction transaction(m_store->m_session);
    if (transaction.failure())
        return transaction.failure();
    // Anyone settles a write whose writer ended, and is stamped as its settler; a write still
    // under way, only its writer.
    const QString me = sqlText(operatorName());
    const QString now = timeText(QDateTime::currentDateTimeUtc());
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral(
        "UPDATE entries SET outcome = ?, error_description = ?, differences = ?, finished_at = ?, "
        "settled_by = ?, settled_at = ? WHERE id = ? AND (outcome = ? OR outcome = ? "
        "AND operator = ?)"));
    q.addBindValue(outcomeCode(outcome));
    q.addBindValue(outcome == Outcome::Failed ? QStringLiteral(u"核对时加密狗与台账记录不符")
                                              : QStringLiteral(""));
    q.addBindValue(sqlText(differences));
    q.addBindValue(now);
    q.addBindValue(me);
    q.addBindValue(now);
    q.addBindValue(id);
    q.addBindValue(outcomeCode(Outcome::Unknown));
    q.addBindValue(outcomeCode(Outcome::Writing));
    q.addBindValue(me);
    if (!q.exec())
        return m_store->m_session.failed(q);
    if (q.numRowsAffected() != 1)
        return m_store->entryRefusal(id, {Outcome::Unknown, Outcome::Writing},
            QStringLiteral(u"台账中第 %1 条记录的结果已经确定，不能再改"),
            QStringLiteral(u"第 %1 条记录是 %2 正在写的，%3 不能核对它"));
    return transaction.commit();
}

Status Ledger::markAbandoned(qint64 id)
{
    if (Status opened = m_store->open())
        return opened;
    return m_store->markAbandoned(id);
}

Status Ledger::Store::markAbandoned(qint64 id)
{
    if (m_session.writesThroughFunctions()) {
        const Result<QVariantList> done
            = m_session.call(QStringLiteral("ledger_mark_abandoned"), {id});
        return done.ok() ? Status() : done.failure();
    }
    Transaction transaction(m_session);
    if (transaction.failure())
        return transaction.failure();
    // The writer's own (its station's sweep), or anyone's once it has been writing too long;
    // another operator is stamped as the one who gave it up.
    const QString me = sqlText(operatorName());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QSqlQuery q = m_session.prepare(QStringLiteral(
        "UPDATE entries SET outcome = ?, finished_at = ?, "
        "settled_by = CASE WHEN operator <> ? THEN ? END, "
        "settled_at = CASE WHEN operator <> ? THEN ? END "
        "WHERE id = ? AND outcome = ? AND (operator = ? OR written_at <= ?)"));
    q.addBindValue(outcomeCode(Outcome::Unknown));
    q.addBindValue(timeText(now));
    q.addBindValue(me);
    q.addBindValue(me);
    q.addBindValue(me);
    q.addBindValue(timeText(now));
    q.addBindValue(id);
    q.addBindValue(outcomeCode(Outcome::Writing));
    q.addBindValue(me);
    q.addBindValue(timeText(now.addSecs(-detail::kAbandonAfterSeconds)));
    if (!q.exec())
        return m_session.failed(q);
    if (q.numRowsAffected() != 1)
        return entryRefusal(id, {Outcome::Writing},
            QStringLiteral(u"台账中找不到仍在“写入中”的第 %1 条记录"),
            QStringLiteral(u"第 %1 条记录是 %2 正在写的，%3 要等它写入中超过 ")
                + QString::number(detail::kAbandonAfterSeconds / 60)
                + QStringLiteral(u" 分钟才能把它定为结果未知"));
    return transaction.commit();
}

} // namespace ledger
