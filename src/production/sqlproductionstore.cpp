/*
 * Keeps production orders, their serial-numbered keys and their import records in the ledger's SQL
 * session, and answers the store calls for creating orders, claiming keys and finishing or
 * settling them. Every write opens a ledger::Transaction through begin() and ends with commit().
 * When the session writes through server functions, each step is one function call; otherwise the
 * same rules are run here as plain SQL. A claim taken for writing stays open in m_heldClaim until
 * the next begin() or the recordedWrites() callback commits it. If that commit fails, m_lostClaim
 * remembers the key's id so that finishKey() refuses it.
 */
#include "sqlproductionstore.h"

#include "ledger/properties.h"
#include "ledger/session.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

using keyaccess::LicenceRecord;

namespace production {

namespace {

using ledger::Area;
using ledger::sqlText;
using ledger::timeText;

// Times are stored as text, so a column value goes back to a QDateTime through its string form.
QDateTime timeFrom(const QVariant &v)
{
    return ledger::timeFromText(v.toString());
}

using ledger::licenceValues;

// Reads the licence columns starting at `first`.
LicenceRecord licenceFrom(const QSqlQuery &q, int first)
{
    LicenceRecord r;
    ledger::readLicence(q, first, r);
    return r;
}

// The column order is fixed: orderFrom() reads id through created_utc at indexes 0 to 7 and the
// licence columns from index 8, so the two must change together.
const QString kOrderColumns
    = QStringLiteral("id, number, customer, quantity, prefix, first_number, width, created_utc, ")
    + ledger::licenceColumns();

// "?, ?, …" for `count` values.
QString placeholders(qsizetype count)
{
    // A count of 3 gives "?, ?, ?"; a count of 0 gives an empty string.
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// A null prefix column means the order has no serial pattern, so first_number and width are read
// only when a prefix is present.
Order orderFrom(const QSqlQuery &q)
{
    Order o;
    o.id = q.value(0).toLongLong();
    o.number = q.value(1).toString();
    o.customer = q.value(2).toString();
    o.quantity = q.value(3).toInt();
    if (!q.value(4).isNull())
        o.pattern
            = SerialPattern{q.value(4).toString(), q.value(5).toLongLong(), q.value(6).toInt()};
    o.created = timeFrom(q.value(7));
    o.licence = licenceFrom(q, 8);
    return o;
}

// An order's keys with their records, "SELECT %1 WHERE …" read by orderKeyFrom().
QString keyColumns()
{
    // The text stops after the FROM clause so that callers can append their own WHERE and ORDER
    // BY. The LEFT JOIN still returns keys that have no matching order_records row; their licence
    // columns are then null.
    return QStringLiteral("k.id, k.sequence, k.serial, k.state, k.detail, k.taken_utc, "
                          "k.station, k.operator, k.entry_id, %1 FROM order_keys k "
                          "LEFT JOIN order_records r ON r.order_id = k.order_id AND "
                          "r.sequence = k.sequence")
        .arg(ledger::licenceColumns(QStringLiteral("r.")));
}

// For an imported order, each key carries the licence of its own joined record at column 9.
// Otherwise every key copies the order's licence. In both cases the serial is then overwritten
// with the key's own serial, and a state name that is not recognised is read as Claimed.
OrderKey orderKeyFrom(const QSqlQuery &q, const Order &order)
{
    OrderKey k;
    k.id = q.value(0).toLongLong();
    k.sequence = q.value(1).toLongLong();
    k.record = order.imported() ? licenceFrom(q, 9) : order.licence;
    k.record.SerNo = q.value(2).toString().toStdString();
    k.state = stateFromName(q.value(3).toString()).value_or(KeyState::Claimed);
    k.detail = q.value(4).toString();
    k.time = timeFrom(q.value(5));
    k.station = q.value(6).toString();
    k.operatorName = q.value(7).toString();
    if (!q.value(8).isNull())
        k.entryId = q.value(8).toLongLong();
    return k;
}

// Production's failures of its tables, in its own number range, as one line for the operator.
QString storeError(const ledger::Failure &failure)
{
    return ledger::describe(failure);
}

// A move the ledger's rules do not allow, in the words both stores use for it; false.
bool refuse(QString *error, ledger::Refusal kind, const QString &detail)
{
    *error = storeError(ledger::refusal(kind, detail, Area::Production));
    return false;
}

} // namespace

// The session is held by reference and must outlive the store; the ledger link is moved in.
SqlProductionStore::SqlProductionStore(ledger::Session &session, LedgerLink ledger)
    : m_session(session)
    , m_ledger(std::move(ledger))
{ }

bool SqlProductionStore::opened(QString *error)
{
    // A non-empty Status means the session could not open.
    if (const ledger::Status failure = m_session.open()) {
        ledger::Failure f = *failure;
        // A connection that cannot be made is production's failure here, in its range.
        f = ledger::inArea(f, Area::Production);
        *error = storeError(f);
        return false;
    }
    return true;
}

QString SqlProductionStore::failed(const QSqlQuery &query)
{
    // Turns a failed query into the operator's one-line message, in production's range.
    return storeError(m_session.failed(query, Area::Production));
}

// The steps run in order: the order's values are checked, begin() commits any held claim and opens
// the transaction, the number is checked for uniqueness, the order is written, and the transaction
// is committed. Any early return leaves the transaction uncommitted.
bool SqlProductionStore::createOrder(
    Order &order, const std::vector<LicenceRecord> &records, QString *error)
{
    // The program's rules on every store; the server's functions keep them again for whoever
    // calls them without the program.
    if (const QString problem = checkOrder(order, records); !problem.isEmpty()) {
        *error = storeError(ledger::refusal(ledger::Refusal::BadValues, problem, Area::Production));
        return false;
    }
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    // A cached query is shared and reused, so finish() releases it as soon as its one row has been
    // read.
    QSqlQuery &exists = m_session.cached(QStringLiteral("SELECT 1 FROM orders WHERE number = ?"));
    exists.bindValue(0, order.number);
    if (!exists.exec()) {
        *error = failed(exists);
        return false;
    }
    const bool taken = exists.next();
    exists.finish();
    // A duplicate number is refused with an operator-facing message that names the number; nothing
    // is written.
    if (taken) {
        *error = QStringLiteral(u"生产单号 %1 已经有了，请换一个单号，或从列表中选这个生产单。")
                     .arg(order.number);
        return false;
    }
    if (m_session.writesThroughFunctions()) {
        if (!createOnServer(order, records, error))
            return false;
    } else if (!insertOrder(order, records, error)) {
        return false;
    }
    return commit(*transaction, error);
}

// Typed null QVariants stand in for the three pattern columns when the order has none, so the
// function receives nulls of the right type. The returned row holds the new id at index 0 and the
// creation time at index 1, and both are written back into order. Each record is then added by its
// own call, stopping at the first failure.
bool SqlProductionStore::createOnServer(
    Order &order, const std::vector<LicenceRecord> &records, QString *error)
{
    // The server stamps the creation time and numbers the records.
    QVariantList values{order.number, sqlText(order.customer), order.quantity,
        order.pattern ? QVariant(order.pattern->prefix) : QVariant(QMetaType::fromType<QString>()),
        order.pattern ? QVariant(qint64(order.pattern->first))
                      : QVariant(QMetaType::fromType<qint64>()),
        order.pattern ? QVariant(order.pattern->width) : QVariant(QMetaType::fromType<int>())};
    values << licenceValues(order.licence);
    const ledger::Result<QVariantList> made
        = m_session.call(QStringLiteral("production_create_order"), values, Area::Production);
    if (!made.ok()) {
        *error = storeError(made.failure());
        return false;
    }
    order.id = made.value().value(0).toLongLong();
    order.created = timeFrom(made.value().value(1));
    for (const LicenceRecord &record : records) {
        QVariantList recordValues{qint64(order.id), QString::fromStdString(record.SerNo)};
        recordValues << licenceValues(record);
        const ledger::Result<QVariantList> added = m_session.call(
            QStringLiteral("production_add_record"), recordValues, Area::Production);
        if (!added.ok()) {
            *error = storeError(added.failure());
            return false;
        }
    }
    return true;
}

bool SqlProductionStore::insertOrder(
    Order &order, const std::vector<LicenceRecord> &records, QString *error)
{
    // On this path the creation time is the local clock in UTC, not the server's.
    order.created = QDateTime::currentDateTimeUtc();
    // next_sequence starts at the pattern's first number, or at 0 for an imported order. For
    // example, first 100 makes the first claim take sequence 100, while an import's first claim
    // takes record 0.
    QVariantList values{order.number, sqlText(order.customer), order.quantity,
        order.pattern ? QVariant(order.pattern->prefix) : QVariant(QMetaType::fromType<QString>()),
        order.pattern ? QVariant(qint64(order.pattern->first))
                      : QVariant(QMetaType::fromType<qint64>()),
        order.pattern ? QVariant(order.pattern->width) : QVariant(QMetaType::fromType<int>()),
        timeText(order.created), qint64(order.pattern ? order.pattern->first : 0),
        sqlText(ledger::operatorName())};
    values << licenceValues(order.licence);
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
    // Each record row binds order_id, sequence and serial plus one value per licence property,
    // hence 3 + kLicenceProperties.size() placeholders.
    QSqlQuery &q = m_session.cached(
        QStringLiteral("INSERT INTO order_records (order_id, sequence, serial, %1) VALUES (%2)")
            .arg(ledger::licenceColumns(),
                placeholders(3 + qsizetype(ledger::kLicenceProperties.size()))));
    // Records are numbered from 0 in the order given, matching the next_sequence start of 0 for
    // imported orders.
    for (std::size_t i = 0; i < records.size(); ++i) {
        q.bindValue(0, qint64(order.id));
        q.bindValue(1, qint64(i));
        q.bindValue(2, QString::fromStdString(records[i].SerNo));
        const QVariantList licence = licenceValues(records[i]);
        for (int k = 0; k < licence.size(); ++k)
            q.bindValue(3 + k, licence.at(k));
        if (!q.exec()) {
            *error = failed(q);
            return false;
        }
    }
    return true;
}

std::optional<Order> SqlProductionStore::findOrder(const QString &number, QString *error)
{
    // The error is cleared first, so a nullopt with an empty error means no order has that number,
    // and a non-empty error means the lookup failed.
    error->clear();
    if (!opened(error))
        return std::nullopt;
    QSqlQuery q = m_session.prepare(
        QStringLiteral("SELECT %1 FROM orders WHERE number = ?").arg(kOrderColumns));
    q.addBindValue(number);
    if (!q.exec()) {
        *error = failed(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return orderFrom(q);
}

// Returns every order, oldest id first.
std::optional<std::vector<Order>> SqlProductionStore::orders(QString *error)
{
    if (!opened(error))
        return std::nullopt;
    QSqlQuery q
        = m_session.prepare(QStringLiteral("SELECT %1 FROM orders ORDER BY id").arg(kOrderColumns));
    if (!q.exec()) {
        *error = failed(q);
        return std::nullopt;
    }
    std::vector<Order> result;
    while (q.next())
        result.push_back(orderFrom(q));
    return result;
}

std::optional<std::vector<OrderKey>> SqlProductionStore::orderKeys(
    const Order &order, QString *error)
{
    // A limit of -1 and beforeId 0 fetch every key newest first; reversing them gives ascending id
    // order.
    auto keys = orderKeysPage(order, -1, 0, error);
    if (keys)
        std::reverse(keys->begin(), keys->end());
    return keys;
}

// Pages run from the newest key backwards. beforeId 0 starts at the newest key; otherwise only ids
// below it are returned. A negative limit leaves out the LIMIT clause. For example, limit 20 with
// beforeId 0 gives the newest 20, and passing the smallest id of that page gives the next 20.
std::optional<std::vector<OrderKey>> SqlProductionStore::orderKeysPage(
    const Order &order, int limit, std::int64_t beforeId, QString *error)
{
    if (!opened(error))
        return std::nullopt;
    QSqlQuery q = m_session.prepare(
        QStringLiteral("SELECT %1 WHERE k.order_id = ? AND (? = 0 OR k.id < ?) "
                       "ORDER BY k.id DESC%2")
            .arg(keyColumns(), limit < 0 ? QString() : QStringLiteral(" LIMIT ?")));
    q.addBindValue(qint64(order.id));
    // beforeId is bound twice because the query uses it in two placeholders: the "? = 0" test and
    // the "k.id < ?" bound.
    q.addBindValue(qint64(beforeId));
    q.addBindValue(qint64(beforeId));
    if (limit >= 0)
        q.addBindValue(qint64(limit));
    if (!q.exec()) {
        *error = failed(q);
        return std::nullopt;
    }
    std::vector<OrderKey> keys;
    while (q.next())
        keys.push_back(orderKeyFrom(q, order));
    return keys;
}

// Matches on the order's id and the exact serial. A nullopt with an empty error means the order
// has no key with that serial.
std::optional<OrderKey> SqlProductionStore::findOrderKey(
    const Order &order, const QString &serial, QString *error)
{
    error->clear();
    if (!opened(error))
        return std::nullopt;
    QSqlQuery &q = m_session.cached(
        QStringLiteral("SELECT %1 WHERE k.order_id = ? AND k.serial = ?").arg(keyColumns()));
    q.bindValue(0, qint64(order.id));
    q.bindValue(1, serial);
    if (!q.exec()) {
        *error = failed(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    OrderKey key = orderKeyFrom(q, order);
    q.finish();
    return key;
}

SqlProductionStore::~SqlProductionStore()
{
    // Before the link to the ledger, which may hold the last reference to the session, goes.
    m_heldClaim.reset();
}

// With no held claim this returns an empty Status and does nothing. Otherwise the held transaction
// is committed and released whether or not the commit succeeds. A failure is kept in m_lostClaim
// under the held key's id, so that finishKey() can refuse that key later.
ledger::Status SqlProductionStore::commitClaim()
{
    if (!m_heldClaim)
        return std::nullopt;
    const ledger::Status committed = m_heldClaim->commit();
    m_heldClaim.reset();
    if (committed)
        m_lostClaim = LostClaim{m_heldKeyId, storeError(*committed)};
    return committed;
}

// The held claim is committed before a new Transaction is made, so its transaction on the same
// session has ended before the next one starts.
std::unique_ptr<ledger::Transaction> SqlProductionStore::begin(QString *error)
{
    // A claim whose write never began is taken for good, as if it had reached WriteKey.
    if (const ledger::Status committed = commitClaim()) {
        *error = storeError(*committed);
        return nullptr;
    }
    if (!opened(error))
        return nullptr;
    auto transaction = std::make_unique<ledger::Transaction>(m_session, Area::Production);
    if (transaction->failure()) {
        *error = storeError(*transaction->failure());
        return nullptr;
    }
    return transaction;
}

// Turns a failed commit into the operator's message and false.
bool SqlProductionStore::commit(ledger::Transaction &transaction, QString *error)
{
    if (const ledger::Status committed = transaction.commit()) {
        *error = storeError(*committed);
        return false;
    }
    return true;
}

// The operator's name is the store's own login here (ledger::operatorName() on SQLite, the
// server's login on PostgreSQL), whatever the caller calls itself.
Claim SqlProductionStore::claimNext(const Order &order, const QString &station, const QString &)
{
    // Commits the claim at once.
    return claim(order, station, false);
}

Claim SqlProductionStore::claimForWrite(
    const Order &order, const QString &station, const QString &)
{
    // Keeps the claim's transaction open in m_heldClaim instead of committing it.
    return claim(order, station, true);
}

// The serial is taken inside a fresh transaction, either by the server function or by take().
// Claim::Status::Error and NoSerialLeft return without committing. Full commits first, so that
// interrupted markings are kept, and then reports whether the order is complete or only waiting on
// keys in flight.
Claim SqlProductionStore::claim(const Order &order, const QString &station, bool hold)
{
    Claim claim;
    auto transaction = begin(&claim.error);
    if (!transaction)
        return claim;
    const Taking taking = m_session.writesThroughFunctions()
        ? takeOnServer(order, station, &claim.error)
        : take(order, station, &claim.error);
    switch (taking.result) {
    case Taking::Result::Error: claim.status = Claim::Status::Error; return claim;
    case Taking::Result::Full:
        // Keys settled as interrupted on the way are kept, whatever is answered.
        if (!commit(*transaction, &claim.error))
            return claim;
        // For example, with quantity 10, 7 verified and 3 in flight, the order is not complete:
        // the message reports 3 still missing and 3 being written.
        if (taking.verified >= order.quantity) {
            claim.status = Claim::Status::OrderComplete;
            return claim;
        }
        claim.status = Claim::Status::InFlight;
        claim.error = QStringLiteral(
            u"生产单 %1 还差 %2 个加密狗，但剩下的序列号都正在写入（%3 个）。请等其他工位写完；"
            u"如果那个工位已经停了，请在那台电脑上重新打开 lanyao 继续这个生产单，"
            u"或插着那个加密狗运行 lanyao-ledger check，这些序列号就会被核对或作废。")
                          .arg(order.number)
                          .arg(order.quantity - taking.verified)
                          .arg(taking.inFlight);
        return claim;
    case Taking::Result::NoSerialLeft:
        claim.status = Claim::Status::NoSerialLeft;
        // The message depends on the order type: a pattern order has used up its serial width, and
        // an imported order has used up its records.
        claim.error = order.pattern
            ? QStringLiteral(u"生产单 %1 的 %2 位序号已经用完（失败的加密狗也占用序号）。"
                             u"请为剩下的加密狗新建一个生产单。")
                  .arg(order.number)
                  .arg(order.pattern->width)
            : QStringLiteral(u"生产单 %1 导入的记录已经用完（失败的加密狗也占用一条记录）。"
                             u"请把没写成的记录另建一个生产单导入。")
                  .arg(order.number);
        return claim;
    case Taking::Result::Taken: break;
    }
    // The id of a claim that was lost may be this one's now.
    m_lostClaim.reset();
    // A held claim keeps its transaction open, and the key's id is remembered for commitClaim() in
    // case that later commit fails.
    if (hold) {
        m_heldClaim = std::move(transaction);
        m_heldKeyId = taking.key.id;
    } else if (!commit(*transaction, &claim.error)) {
        return claim;
    }
    claim.status = Claim::Status::Taken;
    claim.key = taking.key;
    return claim;
}

// The order's row is locked first, then claimed keys whose write has ended are marked interrupted,
// and only after that are verified and claimed keys counted. Failed, mismatched and interrupted
// keys do not count toward the quantity, so each of them leaves room for a new serial.
SqlProductionStore::Taking SqlProductionStore::take(
    const Order &order, const QString &station, QString *error)
{
    Taking taking;
    // SQLite's write lock is held from the transaction's start (and touching the order's row
    // would take its row lock on a server). Whoever holds it sees every serial taken before, and
    // no one else takes one until this transaction ends.
    QSqlQuery &lock = m_session.cached(
        QStringLiteral("UPDATE orders SET next_sequence = next_sequence WHERE id = ?"));
    lock.bindValue(0, qint64(order.id));
    if (!lock.exec()) {
        *error = failed(lock);
        return taking;
    }
    // Marking comes before counting so that keys which are no longer being written do not block a
    // new claim as in flight.
    if (!markInterrupted(order, error))
        return taking;
    QSqlQuery &taken = m_session.cached(QStringLiteral(
        "SELECT o.next_sequence, "
        "(SELECT COUNT(*) FROM order_keys k WHERE k.order_id = o.id AND k.state = 'verified'), "
        "(SELECT COUNT(*) FROM order_keys k WHERE k.order_id = o.id AND k.state = 'claimed') "
        "FROM orders o WHERE o.id = ?"));
    taken.bindValue(0, qint64(order.id));
    if (!taken.exec() || !taken.next()) {
        *error = failed(taken);
        return taking;
    }
    const qint64 sequence = taken.value(0).toLongLong();
    taking.verified = taken.value(1).toLongLong();
    taking.inFlight = taken.value(2).toLongLong();
    taken.finish();
    // For example, with quantity 5, 3 verified and 2 claimed, the order is full and no serial is
    // taken.
    if (taking.verified + taking.inFlight >= order.quantity) {
        taking.result = Taking::Result::Full;
        return taking;
    }
    OrderKey &key = taking.key;
    key.sequence = sequence;
    if (order.pattern) {
        // A sequence past the pattern's last serial is refused as NoSerialLeft. The counter does
        // not move in that case.
        if (sequence > order.pattern->last()) {
            taking.result = Taking::Result::NoSerialLeft;
            return taking;
        }
        key.record = recordFor(order, order.pattern->serial(sequence));
    } else {
        bool found = false;
        // An imported order with no record at this sequence has run out of records.
        if (!readRecord(order, sequence, &key.record, &found, error))
            return taking;
        if (!found) {
            taking.result = Taking::Result::NoSerialLeft;
            return taking;
        }
    }
    // The counter is moved only once a serial or record is known to exist. Failed keys keep their
    // sequence, so they use up serials.
    QSqlQuery &move = m_session.cached(
        QStringLiteral("UPDATE orders SET next_sequence = next_sequence + 1 WHERE id = ?"));
    move.bindValue(0, qint64(order.id));
    if (!move.exec()) {
        *error = failed(move);
        return taking;
    }
    key.time = QDateTime::currentDateTimeUtc();
    key.station = station;
    // The store's operator, as the server stamps its login: the one who alone may write and
    // finish this key.
    key.operatorName = ledger::operatorName();
    key.state = KeyState::Claimed;
    // The key row is written as 'claimed' with an empty detail, and its new id becomes key.id.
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

SqlProductionStore::Taking SqlProductionStore::takeOnServer(
    const Order &order, const QString &station, QString *error)
{
    // The same steps as take(), in one function: the server computes the serial, moves the
    // counter and stamps the operator (its login) and the time.
    Taking taking;
    // The answer row holds, in order: status, key id, sequence, serial, taken time, operator,
    // verified count and in-flight count. Only the status and the two counts are read before the
    // status is checked.
    const ledger::Result<QVariantList> answer = m_session.call(
        QStringLiteral("production_claim"), {qint64(order.id), sqlText(station)}, Area::Production);
    if (!answer.ok()) {
        *error = storeError(answer.failure());
        return taking;
    }
    const QVariantList &row = answer.value();
    const QString status = row.value(0).toString();
    taking.verified = row.value(6).toLongLong();
    taking.inFlight = row.value(7).toLongLong();
    if (status == QStringLiteral("full")) {
        taking.result = Taking::Result::Full;
        return taking;
    }
    if (status == QStringLiteral("no_serial_left")) {
        taking.result = Taking::Result::NoSerialLeft;
        return taking;
    }
    OrderKey &key = taking.key;
    key.id = row.value(1).toLongLong();
    key.sequence = row.value(2).toLongLong();
    const QString serial = row.value(3).toString();
    if (order.pattern) {
        key.record = recordFor(order, serial);
    } else {
        bool found = false;
        // For an imported order the licence comes from the local record at the server's sequence.
        // Whether it was found is not checked, and the serial is always the server's.
        if (!readRecord(order, key.sequence, &key.record, &found, error))
            return taking;
        key.record.SerNo = serial.toStdString();
    }
    key.time = timeFrom(row.value(4));
    key.station = station;
    key.operatorName = row.value(5).toString();
    key.state = KeyState::Claimed;
    taking.result = Taking::Result::Taken;
    return taking;
}

// Returns false only when the query fails. A missing record is reported through *found, and
// *record is left untouched in that case.
bool SqlProductionStore::readRecord(
    const Order &order, std::int64_t sequence, LicenceRecord *record, bool *found, QString *error)
{
    QSqlQuery &q = m_session.cached(
        QStringLiteral("SELECT serial, %1 FROM order_records WHERE order_id = ? AND "
                       "sequence = ?")
            .arg(ledger::licenceColumns()));
    q.bindValue(0, qint64(order.id));
    q.bindValue(1, qint64(sequence));
    if (!q.exec()) {
        *error = failed(q);
        return false;
    }
    *found = q.next();
    if (*found) {
        *record = licenceFrom(q, 1);
        record->SerNo = q.value(0).toString().toStdString();
    }
    q.finish();
    return true;
}

bool SqlProductionStore::finishKey(const OrderKey &key, QString *error)
{
    // The key's state and its ledger entry's verification in one commit: one sync, and never
    // one without the other.
    const bool verification
        = key.entryId && (key.state == KeyState::Verified || key.state == KeyState::Mismatch);
    // begin() is called before the lost-claim check because begin() is where a held claim gets
    // committed and, on failure, recorded.
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    // begin() committed a claim still held; one that failed to commit took no serial.
    if (m_lostClaim && m_lostClaim->keyId == key.id) {
        *error = m_lostClaim->error;
        return false;
    }
    if (m_session.writesThroughFunctions()) {
        // The function checks the entry is this key's and sets its verification itself.
        const ledger::Result<QVariantList> done
            = m_session.call(QStringLiteral("production_finish_key"),
                {qint64(key.id), stateName(key.state), sqlText(key.detail),
                    ledger::sqlNumber(key.entryId)},
                Area::Production);
        if (!done.ok()) {
            *error = storeError(done.failure());
            return false;
        }
        if (!commit(*transaction, error))
            return false;
        return true;
    }
    // On the SQL path checkFinish() applies the rules before anything is written.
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
        *error = failed(q);
        return false;
    }
    // A Mismatch result sets the entry's verification to false; Verified sets it to true.
    if (verification
        && !m_ledger.setVerification(
            *key.entryId, key.state == KeyState::Verified, key.detail, error))
        return false;
    return commit(*transaction, error);
}

// The checks run in this order: the result must be Verified, Failed or Mismatch; the key must
// exist and still be claimed; the claimant must be the current operator; a non-failed result needs
// an entry id; and that id must be the one already linked to the key.
bool SqlProductionStore::checkFinish(const OrderKey &key, QString *error)
{
    // The server's production_finish_key, move for move: the claimant finishes its claimed key,
    // a verified or mismatched one with its own write.
    const QString serial = QString::fromStdString(key.record.SerNo);
    if (key.state != KeyState::Verified && key.state != KeyState::Failed
        && key.state != KeyState::Mismatch)
        return refuse(error, ledger::Refusal::BadValues,
            QStringLiteral(u"加密狗的结果不能是“%1”").arg(stateName(key.state)));
    QSqlQuery &q = m_session.cached(
        QStringLiteral("SELECT state, operator, entry_id FROM order_keys WHERE id = ?"));
    q.bindValue(0, qint64(key.id));
    if (!q.exec()) {
        *error = failed(q);
        return false;
    }
    const bool found = q.next();
    // A missing key reads as an empty state. It is refused as already recorded and named by its
    // id, because no serial was confirmed.
    const QString state = found ? q.value(0).toString() : QString();
    const QString claimant = found ? q.value(1).toString() : QString();
    const bool linked = found && !q.value(2).isNull();
    const std::int64_t ownWrite = linked ? q.value(2).toLongLong() : 0;
    q.finish();
    if (state != stateName(KeyState::Claimed))
        return refuse(error, ledger::Refusal::NotNow, QStringLiteral(u"序列号 %1 的结果已经记下了")
                                                   .arg(found ? serial : QString::number(key.id)));
    // Only the operator who claimed the key may record its result.
    if (claimant != ledger::operatorName())
        return refuse(error, ledger::Refusal::NotYours,
            QStringLiteral(u"序列号 %1 是 %2 取的，%3 不能记下它的结果")
                .arg(serial, claimant, ledger::operatorName()));
    if (!key.entryId && key.state != KeyState::Failed)
        return refuse(error, ledger::Refusal::NotThisKeysWrite,
            QStringLiteral(u"序列号 %1 没有台账记录，不能记为已校验").arg(serial));
    if (key.entryId && (!linked || *key.entryId != ownWrite))
        return refuse(error, ledger::Refusal::NotThisKeysWrite,
            QStringLiteral(u"第 %1 条台账记录不是序列号 %2 的写入").arg(*key.entryId).arg(serial));
    return true;
}

// Only claimed keys of this order whose linked entry is Unknown, Succeeded or Failed become
// interrupted. Keys with no entry, or whose entry is still writing, stay claimed and in flight.
bool SqlProductionStore::markInterrupted(const Order &order, QString *error)
{
    if (m_session.writesThroughFunctions()) {
        const ledger::Result<QVariantList> done = m_session.call(
            QStringLiteral("production_settle_interrupted"), {qint64(order.id)}, Area::Production);
        if (!done.ok())
            *error = storeError(done.failure());
        return done.ok();
    }
    // A claimed key whose ledger entry a sweep found without its writer ("结果未知"), or that a
    // check settled before its order did, is in flight no more.
    QSqlQuery &q = m_session.cached(QStringLiteral(
        "UPDATE order_keys SET state = 'interrupted' WHERE order_id = ? AND state = 'claimed' "
        "AND EXISTS (SELECT 1 FROM entries e WHERE e.id = order_keys.entry_id "
        "AND e.outcome IN (?, ?, ?))"));
    q.bindValue(0, qint64(order.id));
    q.bindValue(1, ledger::outcomeCode(ledger::Outcome::Unknown));
    q.bindValue(2, ledger::outcomeCode(ledger::Outcome::Succeeded));
    q.bindValue(3, ledger::outcomeCode(ledger::Outcome::Failed));
    if (!q.exec()) {
        *error = failed(q);
        return false;
    }
    return true;
}

// Runs the interrupted marking in a transaction of its own, outside a claim.
bool SqlProductionStore::settleInterrupted(const Order &order, QString *error)
{
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    if (!markInterrupted(order, error))
        return false;
    return commit(*transaction, error);
}

// Settles a claimed or interrupted key from a read-back of the physical key. An empty differences
// string means it read back whole. On success the key's state, detail and entry id are updated in
// place to match what was stored.
bool SqlProductionStore::settleKey(OrderKey &key, const QString &differences, QString *error)
{
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    // Verified when the key reads back whole, unless its recorder saw the write fail: that
    // stays failed, whatever the key holds now.
    const QString verifiedDetail = QStringLiteral(u"写入中断后读回核对一致");
    const QString failedDetail = differences.isEmpty()
        ? QStringLiteral(u"写入中断，台账记录这次写入失败")
        : QStringLiteral(u"写入中断，读回核对不一致：%1")
              .arg(QString(differences).replace(u'\n', u'；'));
    if (m_session.writesThroughFunctions()) {
        // The function finds the key's entry and resolves and verifies it as below.
        const ledger::Result<QVariantList> done
            = m_session.call(QStringLiteral("production_settle_key"),
                {qint64(key.id), sqlText(differences), verifiedDetail, failedDetail},
                Area::Production);
        if (!done.ok()) {
            *error = storeError(done.failure());
            return false;
        }
        if (!commit(*transaction, error))
            return false;
        // On the server path the function's row gives the new state at index 0, read as Failed if
        // the name is not recognised, and the linked entry id at index 1, which may be null.
        key.state = stateFromName(done.value().value(0).toString()).value_or(KeyState::Failed);
        key.detail = key.state == KeyState::Verified ? verifiedDetail : failedDetail;
        key.entryId = done.value().value(1).isNull()
            ? std::nullopt
            : std::optional<std::int64_t>(done.value().value(1).toLongLong());
        return true;
    }
    // The key's own write, linked when it was begun; never another entry of its serial.
    QSqlQuery &entry = m_session.cached(QStringLiteral(
        "SELECT k.state, e.id, e.outcome FROM order_keys k LEFT JOIN entries e "
        "ON e.id = k.entry_id WHERE k.id = ?"));
    entry.bindValue(0, qint64(key.id));
    if (!entry.exec()) {
        *error = failed(entry);
        return false;
    }
    const bool foundKey = entry.next();
    const QString state = foundKey ? entry.value(0).toString() : QString();
    std::optional<std::int64_t> entryId;
    ledger::Outcome outcome = ledger::Outcome::Unknown;
    // With no linked entry the outcome stays Unknown, but no ledger call is made because entryId
    // is empty.
    if (foundKey && !entry.value(1).isNull()) {
        entryId = entry.value(1).toLongLong();
        outcome = ledger::outcomeFromCode(entry.value(2).toString()).value_or(outcome);
    }
    entry.finish();
    const QString serial = QString::fromStdString(key.record.SerNo);
    // Only claimed or interrupted keys can be settled; a missing key reads as an empty state and
    // is refused here.
    if (state != stateName(KeyState::Claimed) && state != stateName(KeyState::Interrupted))
        return refuse(error, ledger::Refusal::NotNow, QStringLiteral(u"序列号 %1 的结果已经记下了")
                                                   .arg(foundKey ? serial : QString::number(key.id)));
    // A claimed key with no entry, or whose entry is still Writing, is treated as still in the
    // middle of its write.
    if (state == stateName(KeyState::Claimed) && (!entryId || outcome == ledger::Outcome::Writing))
        return refuse(error, ledger::Refusal::NotNow, QStringLiteral(u"序列号 %1 仍在写入").arg(serial));
    // A clean read-back still counts as failed when the entry recorded the write as Failed or
    // VerificationFailed. For example, a Succeeded entry with no differences settles as Verified,
    // and an Unknown entry with differences is resolved as failed.
    const bool same = differences.isEmpty() && outcome != ledger::Outcome::Failed
        && outcome != ledger::Outcome::VerificationFailed;
    if (same && !entryId)
        return refuse(error, ledger::Refusal::NotThisKeysWrite,
            QStringLiteral(u"序列号 %1 没有台账记录，不能记为已校验").arg(serial));
    // The entry's own moves, with their rules: anyone settles an unknown write and is stamped as
    // its settler; the writer or that settler verifies it.
    if (entryId && outcome == ledger::Outcome::Unknown
        && !m_ledger.resolve(*entryId, same, differences, error))
        return false;
    if (entryId && same && outcome != ledger::Outcome::Verified
        && !m_ledger.setVerification(*entryId, true, QString(), error))
        return false;
    // Without an entry, a key that is not the same is still recorded as Failed, with no ledger
    // change.
    key.state = same ? KeyState::Verified : KeyState::Failed;
    key.detail = same ? verifiedDetail : failedDetail;
    key.entryId = entryId;
    const QString now = timeText(QDateTime::currentDateTimeUtc());
    QSqlQuery &q = m_session.cached(
        QStringLiteral("UPDATE order_keys SET state = ?, detail = ?, entry_id = ?, "
                       "settled_by = ?, settled_at = ? WHERE id = ?"));
    q.bindValue(0, stateName(key.state));
    q.bindValue(1, key.detail);
    q.bindValue(2, ledger::sqlNumber(key.entryId));
    // The settling operator and time are stamped on the key row.
    q.bindValue(3, sqlText(ledger::operatorName()));
    q.bindValue(4, now);
    q.bindValue(5, qint64(key.id));
    if (!q.exec()) {
        *error = failed(q);
        return false;
    }
    return commit(*transaction, error);
}

// Finds the newest Succeeded or Verified entry for the serial. The orders join matches only when
// the entry's source is production, so other sources give an empty customer and no order number.
std::optional<WrittenLicence> SqlProductionStore::writtenLicence(
    const QString &serial, QString *error)
{
    error->clear();
    if (!opened(error))
        return std::nullopt;
    // Only production's entries name an order; the customer is that order's.
    QSqlQuery &q = m_session.cached(
        QStringLiteral("SELECT e.source, e.order_ref, o.customer FROM entries e "
                       "LEFT JOIN orders o ON e.source = ? AND o.number = e.order_ref "
                       "WHERE e.serial = ? AND e.outcome IN (?, ?) ORDER BY e.id DESC LIMIT 1"));
    q.bindValue(0, QStringLiteral("production"));
    q.bindValue(1, serial);
    q.bindValue(2, ledger::outcomeCode(ledger::Outcome::Succeeded));
    q.bindValue(3, ledger::outcomeCode(ledger::Outcome::Verified));
    if (!q.exec()) {
        *error = failed(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    const QString source = q.value(0).toString();
    WrittenLicence found{serial, QString(), q.value(2).toString(), ledger::sourceText(source)};
    if (source == QStringLiteral("production"))
        found.orderNumber = q.value(1).toString();
    q.finish();
    return found;
}

// Counts keys by state. Claimed keys are in flight, Verified keys are produced, and Failed,
// Mismatch and Interrupted keys count as failed; a state name that is not recognised is counted as
// failed.
std::optional<Progress> SqlProductionStore::progress(const Order &order, QString *error)
{
    if (!opened(error))
        return std::nullopt;
    QSqlQuery &q = m_session.cached(
        QStringLiteral("SELECT state, COUNT(*) FROM order_keys WHERE order_id = ? GROUP BY state"));
    q.bindValue(0, qint64(order.id));
    if (!q.exec()) {
        *error = failed(q);
        return std::nullopt;
    }
    Progress p{order.quantity, 0, 0, 0};
    while (q.next()) {
        const int n = q.value(1).toInt();
        switch (stateFromName(q.value(0).toString()).value_or(KeyState::Failed)) {
        case KeyState::Claimed: p.inFlight += n; break;
        case KeyState::Verified: p.produced += n; break;
        case KeyState::Failed:
        case KeyState::Mismatch:
        case KeyState::Interrupted: p.failed += n; break;
        }
    }
    q.finish();
    return p;
}

RecordedWrites SqlProductionStore::recordedWrites(
    const keyaccess::KeyFactory &inner, const Order &order)
{
    // The callback lets the ledger commit a claim still held, through commitClaim(), before it
    // reads the recorded writes.
    return m_ledger.recordedWrites(inner, order, [this] { return commitClaim(); });
}

} // namespace production
