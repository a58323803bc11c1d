#include "storeinternal.h"

#include "ledger/export.h"
#include "ledger/properties.h"
#include "ledger/textrule.h"

#include <QVariant>

// The SQLite form of production's writes, and the one place where this store keeps the moves of
// orders and keys of docs/ledger.md ("Who may make which move"), move for move as the server's
// functions do. The login is the system user, the time the desk's clock. The key's ledger entry
// is asked of the ledger through its public functions, never read from its table.
namespace production::detail {

namespace {

using ledger::Area;
using ledger::Outcome;
using ledger::Refusal;
using ledger::sqlText;
using ledger::timeText;

class SqliteOrderWriter final : public OrderWriter
{
public:
    SqliteOrderWriter(ledger::Session &session, ledger::Ledger &ledger)
        : m_session(session)
        , m_ledger(ledger)
    { }

    bool createOrder(Order &order, const std::vector<keyaccess::LicenceRecord> &records,
        QString *error) override;
    Taking take(const Order &order, const QString &station, QString *error) override;
    bool finishKey(const OrderKey &key, QString *error) override;
    bool markInterrupted(const Order &order, QString *error) override;
    bool settleKey(OrderKey &key, const keyaccess::LicenceRecord &readBack,
        const SettleTexts &texts, QString *error) override;
    bool releaseClaim(const OrderKey &key, QString *error) override;
    std::optional<int> releaseStaleClaims(const Order &order, QString *error) override;

private:
    // Locks the order, settles its interrupted keys and counts its keys; Full when it needs no
    // more. `sequence` is the counter's value.
    Taking lockAndCount(
        const Order &order, const QString &station, qint64 *sequence, QString *error);
    // Whether this login may finish the key as `key` says.
    bool checkFinish(const OrderKey &key, QString *error);
    // The key's own write, nullopt when it has none; false when the ledger failed.
    bool ownWrite(
        std::optional<std::int64_t> entryId, std::optional<ledger::Entry> *entry, QString *error);
    bool ownWrite(
        std::optional<std::int64_t> entryId, std::optional<Outcome> *outcome, QString *error);

    ledger::Session &m_session;
    ledger::Ledger &m_ledger;
};

// A failure of the ledger asked in the middle of production's change, as the operator reads it.
QString ledgerError(const ledger::Failure &failure)
{
    return failure.text;
}

// The text rule's refusal, in the words of the server's ledger_check_text; false.
bool textRefused(const QString &label, const QString &text, QString *error)
{
    const QString problem = ledger::checkText(label, text);
    return problem.isEmpty() || refuse(error, Refusal::BadValues, problem);
}

// Minutes, as the messages about a stale claim say them.
QString releaseMinutes()
{
    return QString::number(kClaimReleaseSeconds / 60);
}

bool SqliteOrderWriter::createOrder(
    Order &order, const std::vector<keyaccess::LicenceRecord> &records, QString *error)
{
    order.created = QDateTime::currentDateTimeUtc();
    QVariantList values{order.number, sqlText(order.customer), order.quantity,
        order.pattern ? QVariant(order.pattern->prefix) : QVariant(QMetaType::fromType<QString>()),
        order.pattern ? QVariant(qint64(order.pattern->first))
                      : QVariant(QMetaType::fromType<qint64>()),
        order.pattern ? QVariant(order.pattern->width) : QVariant(QMetaType::fromType<int>()),
        timeText(order.created), qint64(order.pattern ? order.pattern->first : 0),
        sqlText(ledger::operatorName())};
    values << ledger::licenceValues(order.licence);
    const ledger::Result<qint64> id = m_session.insert(
        QStringLiteral("INSERT INTO orders (number, customer, quantity, prefix, "
                       "first_number, width, created_utc, next_sequence, created_by, %1) "
                       "VALUES (%2)")
            .arg(ledger::licenceColumns(), placeholders(values.size())),
        values, Area::Production);
    if (!id.ok()) {
        *error = storeError(id.failure());
        return false;
    }
    order.id = id.value();
    QSqlQuery &q = m_session.cached(
        QStringLiteral("INSERT INTO order_records (order_id, sequence, serial, %1) VALUES (%2)")
            .arg(ledger::licenceColumns(),
                placeholders(3 + qsizetype(ledger::kLicenceProperties.size()))));
    for (std::size_t i = 0; i < records.size(); ++i) {
        q.bindValue(0, qint64(order.id));
        q.bindValue(1, qint64(i));
        q.bindValue(2, QString::fromStdString(records[i].SerNo));
        const QVariantList licence = ledger::licenceValues(records[i]);
        for (int k = 0; k < licence.size(); ++k)
            q.bindValue(3 + k, licence.at(k));
        if (!q.exec()) {
            *error = queryError(m_session, q);
            return false;
        }
    }
    return true;
}

Taking SqliteOrderWriter::lockAndCount(
    const Order &order, const QString &station, qint64 *sequence, QString *error)
{
    Taking taking;
    // The server's production_claim, step for step.
    if (station.isEmpty() || station.size() > 255) {
        refuse(error, Refusal::BadValues, QStringLiteral(u"工作站名称是空的或太长"));
        return taking;
    }
    if (!textRefused(QStringLiteral(u"工作站"), station, error))
        return taking;
    // SQLite's write lock is held from the transaction's start. Whoever holds it sees every
    // serial taken before, and no one else takes one until this transaction ends.
    QSqlQuery &lock = m_session.cached(
        QStringLiteral("UPDATE orders SET next_sequence = next_sequence WHERE id = ?"));
    lock.bindValue(0, qint64(order.id));
    if (!lock.exec()) {
        *error = queryError(m_session, lock);
        return taking;
    }
    if (!markInterrupted(order, error))
        return taking;
    // One claim of an order whose write has not begun per login: nobody holds an order up by
    // taking its serials without writing them.
    QSqlQuery &open = m_session.cached(
        QStringLiteral("SELECT serial FROM order_keys WHERE order_id = ? AND state = 'claimed' AND "
                       "entry_id IS NULL AND operator = ? ORDER BY sequence LIMIT 1"));
    open.bindValue(0, qint64(order.id));
    open.bindValue(1, sqlText(ledger::operatorName()));
    if (!open.exec()) {
        *error = queryError(m_session, open);
        return taking;
    }
    if (open.next()) {
        const QString serial = open.value(0).toString();
        open.finish();
        refuse(error, Refusal::OrderRefuses,
            QStringLiteral(u"%1 在生产单 %2 中取的序列号 %3 还没有开始写，写它之前不能再取")
                .arg(ledger::operatorName(), order.number, serial));
        return taking;
    }
    open.finish();
    QSqlQuery &taken = m_session.cached(QStringLiteral(
        "SELECT o.next_sequence, "
        "(SELECT COUNT(*) FROM order_keys k WHERE k.order_id = o.id AND k.state = 'verified'), "
        "(SELECT COUNT(*) FROM order_keys k WHERE k.order_id = o.id AND k.state = 'claimed') "
        "FROM orders o WHERE o.id = ?"));
    taken.bindValue(0, qint64(order.id));
    if (!taken.exec() || !taken.next()) {
        *error = queryError(m_session, taken);
        return taking;
    }
    *sequence = taken.value(0).toLongLong();
    taking.verified = taken.value(1).toLongLong();
    taking.inFlight = taken.value(2).toLongLong();
    taken.finish();
    taking.result = taking.verified + taking.inFlight >= order.quantity ? Taking::Result::Full
                                                                        : Taking::Result::Taken;
    return taking;
}

Taking SqliteOrderWriter::take(const Order &order, const QString &station, QString *error)
{
    qint64 sequence = 0;
    Taking taking = lockAndCount(order, station, &sequence, error);
    if (taking.result != Taking::Result::Taken)
        return taking;
    taking.result = Taking::Result::Error;
    OrderKey &key = taking.key;
    key.sequence = sequence;
    bool found = true;
    if (order.pattern) {
        found = sequence <= order.pattern->last();
        if (found)
            key.record = recordFor(order, order.pattern->serial(sequence));
    } else if (!readRecord(m_session, order, sequence, &key.record, &found, error)) {
        return taking;
    }
    if (!found) {
        taking.result = Taking::Result::NoSerialLeft;
        return taking;
    }
    QSqlQuery &move = m_session.cached(
        QStringLiteral("UPDATE orders SET next_sequence = next_sequence + 1 WHERE id = ?"));
    move.bindValue(0, qint64(order.id));
    if (!move.exec()) {
        *error = queryError(m_session, move);
        return taking;
    }
    key.time = QDateTime::currentDateTimeUtc();
    key.station = station;
    // The store's operator, as the server stamps its login: the one who alone may write and
    // finish this key.
    key.operatorName = ledger::operatorName();
    key.state = KeyState::Claimed;
    const ledger::Result<qint64> id = m_session.insert(
        QStringLiteral("INSERT INTO order_keys (order_id, sequence, serial, state, detail, "
                       "taken_utc, station, operator) VALUES (?, ?, ?, 'claimed', '', ?, ?, ?)"),
        {qint64(order.id), sequence, QString::fromStdString(key.record.SerNo), timeText(key.time),
            sqlText(station), sqlText(key.operatorName)},
        Area::Production);
    if (!id.ok()) {
        *error = storeError(id.failure());
        return taking;
    }
    key.id = id.value();
    taking.result = Taking::Result::Taken;
    return taking;
}

bool SqliteOrderWriter::finishKey(const OrderKey &key, QString *error)
{
    if (!checkFinish(key, error))
        return false;
    QSqlQuery &q = m_session.cached(QStringLiteral(
        "UPDATE order_keys SET state = ?, detail = ?, entry_id = COALESCE(?, entry_id) "
        "WHERE id = ?"));
    q.bindValue(0, stateName(key.state));
    q.bindValue(1, sqlText(key.detail));
    q.bindValue(2, ledger::sqlNumber(key.entryId));
    q.bindValue(3, qint64(key.id));
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return false;
    }
    if (!key.entryId || key.state == KeyState::Failed)
        return true;
    if (const ledger::Status verified
        = m_ledger.setVerification(*key.entryId, key.state == KeyState::Verified, key.detail)) {
        *error = ledgerError(*verified);
        return false;
    }
    return true;
}

bool SqliteOrderWriter::checkFinish(const OrderKey &key, QString *error)
{
    // The server's production_finish_key, move for move: the claimant finishes its claimed key,
    // a verified or mismatched one with its own write.
    const QString serial = QString::fromStdString(key.record.SerNo);
    if (key.state != KeyState::Verified && key.state != KeyState::Failed
        && key.state != KeyState::Mismatch)
        return refuse(error, Refusal::BadValues,
            QStringLiteral(u"加密狗的结果不能是“%1”").arg(stateName(key.state)));
    if (!textRefused(QStringLiteral(u"说明"), key.detail, error))
        return false;
    QSqlQuery &q = m_session.cached(
        QStringLiteral("SELECT state, operator, entry_id FROM order_keys WHERE id = ?"));
    q.bindValue(0, qint64(key.id));
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return false;
    }
    const bool found = q.next();
    const QString state = found ? q.value(0).toString() : QString();
    const QString claimant = found ? q.value(1).toString() : QString();
    const bool linked = found && !q.value(2).isNull();
    const std::int64_t own = linked ? q.value(2).toLongLong() : 0;
    q.finish();
    if (state != stateName(KeyState::Claimed))
        return refuse(error, Refusal::NotNow,
            QStringLiteral(u"序列号 %1 的结果已经记下了")
                .arg(found ? serial : QString::number(key.id)));
    if (claimant != ledger::operatorName())
        return refuse(error, Refusal::NotYours,
            QStringLiteral(u"序列号 %1 是 %2 取的，%3 不能记下它的结果")
                .arg(serial, claimant, ledger::operatorName()));
    if (!key.entryId && key.state != KeyState::Failed)
        return refuse(error, Refusal::NotThisKeysWrite,
            QStringLiteral(u"序列号 %1 没有台账记录，不能记为已校验").arg(serial));
    if (key.entryId && (!linked || *key.entryId != own))
        return refuse(error, Refusal::NotThisKeysWrite,
            QStringLiteral(u"第 %1 条台账记录不是序列号 %2 的写入").arg(*key.entryId).arg(serial));
    return true;
}

bool SqliteOrderWriter::ownWrite(
    std::optional<std::int64_t> entryId, std::optional<ledger::Entry> *entry, QString *error)
{
    entry->reset();
    if (!entryId)
        return true;
    const auto found = m_ledger.entry(*entryId);
    if (!found.ok()) {
        *error = storeError(found.failure());
        return false;
    }
    *entry = found.value();
    return true;
}

bool SqliteOrderWriter::ownWrite(
    std::optional<std::int64_t> entryId, std::optional<Outcome> *outcome, QString *error)
{
    std::optional<ledger::Entry> entry;
    if (!ownWrite(entryId, &entry, error))
        return false;
    *outcome = entry ? std::optional(entry->outcome) : std::nullopt;
    return true;
}

bool SqliteOrderWriter::markInterrupted(const Order &order, QString *error)
{
    // A claimed key whose own write a sweep found without its writer ("结果未知"), or that a
    // check settled before its order did, is in flight no more.
    QSqlQuery &claimed = m_session.cached(
        QStringLiteral("SELECT id, entry_id FROM order_keys WHERE order_id = ? AND "
                       "state = 'claimed' AND entry_id IS NOT NULL"));
    claimed.bindValue(0, qint64(order.id));
    if (!claimed.exec()) {
        *error = queryError(m_session, claimed);
        return false;
    }
    std::vector<std::pair<qint64, qint64>> keys;
    while (claimed.next())
        keys.emplace_back(claimed.value(0).toLongLong(), claimed.value(1).toLongLong());
    claimed.finish();
    for (const auto &[keyId, entryId] : keys) {
        std::optional<Outcome> outcome;
        if (!ownWrite(entryId, &outcome, error))
            return false;
        if (outcome != Outcome::Unknown && outcome != Outcome::Succeeded
            && outcome != Outcome::Failed)
            continue;
        QSqlQuery &q = m_session.cached(
            QStringLiteral("UPDATE order_keys SET state = 'interrupted' WHERE id = ?"));
        q.bindValue(0, keyId);
        if (!q.exec()) {
            *error = queryError(m_session, q);
            return false;
        }
    }
    return true;
}

bool SqliteOrderWriter::settleKey(OrderKey &key, const keyaccess::LicenceRecord &readBack,
    const SettleTexts &texts, QString *error)
{
    // The server's production_settle_key, step for step.
    if (!textRefused(QStringLiteral(u"说明"), texts.verified, error)
        || !textRefused(QStringLiteral(u"说明"), texts.failed, error))
        return false;
    QSqlQuery &found = m_session.cached(
        QStringLiteral("SELECT state, entry_id, serial FROM order_keys WHERE id = ?"));
    found.bindValue(0, qint64(key.id));
    if (!found.exec()) {
        *error = queryError(m_session, found);
        return false;
    }
    const bool foundKey = found.next();
    const QString state = foundKey ? found.value(0).toString() : QString();
    // The key's own write, linked when it was begun; never another entry of its serial.
    std::optional<std::int64_t> entryId;
    if (foundKey && !found.value(1).isNull())
        entryId = found.value(1).toLongLong();
    const QString serial = foundKey ? found.value(2).toString() : QString::number(key.id);
    found.finish();
    if (state != stateName(KeyState::Claimed) && state != stateName(KeyState::Interrupted))
        return refuse(
            error, Refusal::NotNow, QStringLiteral(u"序列号 %1 的结果已经记下了").arg(serial));
    std::optional<ledger::Entry> entry;
    if (!ownWrite(entryId, &entry, error))
        return false;
    if (!entry)
        entryId.reset();
    // Read only where there is an entry.
    const Outcome outcome = entry ? entry->outcome : Outcome::Writing;
    if (state == stateName(KeyState::Claimed) && (!entry || outcome == Outcome::Writing))
        return refuse(error, Refusal::NotNow, QStringLiteral(u"序列号 %1 仍在写入").arg(serial));
    // What was written: the key's own write, or for a key never written, the order's terms.
    ledger::Entry written;
    if (entry) {
        written = *entry;
    } else {
        for (keyaccess::Property p : writtenProperties())
            written.properties.emplace_back(p, key.record.get(p));
    }
    const bool same = ledger::differences(written, readBack).isEmpty()
        && !(entry && (outcome == Outcome::Failed || outcome == Outcome::VerificationFailed));
    if (same && !entry)
        return refuse(error, Refusal::NotThisKeysWrite,
            QStringLiteral(u"序列号 %1 没有台账记录，不能记为已校验").arg(serial));
    // The entry's own moves, with their rules: anyone settles an unknown write by the read-back
    // and is stamped as its settler; the writer or that settler verifies it.
    ledger::Status moved;
    if (entry && outcome == Outcome::Unknown)
        moved = m_ledger.resolve(*entryId, readBack);
    if (!moved && entry && same && outcome != Outcome::Verified)
        moved = m_ledger.setVerification(*entryId, true, QString());
    if (moved) {
        *error = ledgerError(*moved);
        return false;
    }
    key.state = same ? KeyState::Verified : KeyState::Failed;
    key.detail = same ? texts.verified : texts.failed;
    key.entryId = entryId;
    QSqlQuery &q = m_session.cached(
        QStringLiteral("UPDATE order_keys SET state = ?, detail = ?, entry_id = ?, "
                       "settled_by = ?, settled_at = ? WHERE id = ?"));
    q.bindValue(0, stateName(key.state));
    q.bindValue(1, key.detail);
    q.bindValue(2, ledger::sqlNumber(key.entryId));
    q.bindValue(3, sqlText(ledger::operatorName()));
    q.bindValue(4, timeText(QDateTime::currentDateTimeUtc()));
    q.bindValue(5, qint64(key.id));
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return false;
    }
    return true;
}

bool SqliteOrderWriter::releaseClaim(const OrderKey &key, QString *error)
{
    // The server's production_release_claim: any login, once the claim is older than
    // kClaimReleaseSeconds by this store's clock and its write was never begun.
    QSqlQuery &found = m_session.cached(QStringLiteral(
        "SELECT state, entry_id, serial, operator, taken_utc FROM order_keys WHERE id = ?"));
    found.bindValue(0, qint64(key.id));
    if (!found.exec()) {
        *error = queryError(m_session, found);
        return false;
    }
    const bool foundKey = found.next();
    const bool open = foundKey && found.value(0).toString() == stateName(KeyState::Claimed)
        && found.value(1).isNull();
    const QString serial = foundKey ? found.value(2).toString() : QString::number(key.id);
    const QString claimant = foundKey ? found.value(3).toString() : QString();
    const QDateTime taken = foundKey ? timeFrom(found.value(4)) : QDateTime();
    found.finish();
    if (!open)
        return refuse(error, Refusal::NotNow,
            QStringLiteral(u"序列号 %1 不是取了还没开始写的序列号，不能作废").arg(serial));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (taken > now.addSecs(-kClaimReleaseSeconds))
        return refuse(error, Refusal::NotYours,
            QStringLiteral(u"序列号 %1 是 %2 取的，%3 要等它取了超过 %4 分钟还没开始写才能作废它")
                .arg(serial, claimant, ledger::operatorName(), releaseMinutes()));
    QSqlQuery &q = m_session.cached(
        QStringLiteral("UPDATE order_keys SET state = 'interrupted', detail = ?, settled_by = ?, "
                       "settled_at = ? WHERE id = ?"));
    q.bindValue(0, QStringLiteral(u"取号后 %1 分钟内没有开始写入，已作废").arg(releaseMinutes()));
    q.bindValue(1, sqlText(ledger::operatorName()));
    q.bindValue(2, timeText(now));
    q.bindValue(3, qint64(key.id));
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return false;
    }
    return true;
}

std::optional<int> SqliteOrderWriter::releaseStaleClaims(const Order &order, QString *error)
{
    QSqlQuery &stale = m_session.cached(
        QStringLiteral("SELECT id FROM order_keys WHERE order_id = ? AND state = 'claimed' AND "
                       "entry_id IS NULL AND taken_utc <= ?"));
    stale.bindValue(0, qint64(order.id));
    stale.bindValue(1, timeText(QDateTime::currentDateTimeUtc().addSecs(-kClaimReleaseSeconds)));
    if (!stale.exec()) {
        *error = queryError(m_session, stale);
        return std::nullopt;
    }
    std::vector<OrderKey> keys;
    while (stale.next())
        keys.emplace_back().id = stale.value(0).toLongLong();
    stale.finish();
    for (const OrderKey &key : keys)
        if (!releaseClaim(key, error))
            return std::nullopt;
    return int(keys.size());
}

} // namespace

std::unique_ptr<OrderWriter> sqliteOrderWriter(ledger::Session &session, ledger::Ledger &ledger)
{
    return std::make_unique<SqliteOrderWriter>(session, ledger);
}

} // namespace production::detail
