/*
 * Reads orders, their keys, their progress and the newest written licence of a serial, each call
 * first making sure the session is open and returning nullopt with *error set when a statement
 * fails. findOrder, findOrderKey and writtenLicence clear *error first, so from them a nullopt
 * with an empty error means nothing was found. Key lists come newest first by id; orderKeys
 * reverses the one unbounded page into oldest first. orderCustomers is a free function that reads
 * every order's number and customer straight from a ledger.
 */
#include "sqlproductionstore.h"

#include "ledgerstore.h"
#include "storeinternal.h"

#include "ledger/ledger.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

// Reading orders and their keys; a licence the ledger records as written is asked of the ledger.
namespace production {

using detail::queryError;

// Production's schema is added before the ledger is opened, then every order's number is mapped to
// its customer.
ledger::Result<ledger::Customers> orderCustomers(ledger::Ledger &ledger)
{
    addProductionSchema(ledger);
    if (ledger::Status failure = ledger.open())
        return *failure;
    ledger::Session &session = ledger.session();
    QSqlQuery q = session.prepare(QStringLiteral("SELECT number, customer FROM orders"));
    if (!q.exec())
        return session.failed(q, ledger::Area::Production);
    ledger::Customers customers;
    while (q.next())
        customers.insert(q.value(0).toString(), q.value(1).toString());
    return customers;
}

std::optional<Order> SqlProductionStore::findOrder(const QString &number, QString *error)
{
    error->clear();
    if (!opened(error))
        return std::nullopt;
    QSqlQuery q = m_session.prepare(
        QStringLiteral("SELECT %1 FROM orders WHERE number = ?").arg(detail::orderColumns()));
    q.addBindValue(number);
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return std::nullopt;
    }
    // No matching row is not an error: nullopt with *error left empty.
    if (!q.next())
        return std::nullopt;
    return detail::orderFrom(q);
}

std::optional<std::vector<Order>> SqlProductionStore::orders(QString *error)
{
    if (!opened(error))
        return std::nullopt;
    QSqlQuery q = m_session.prepare(
        QStringLiteral("SELECT %1 FROM orders ORDER BY id").arg(detail::orderColumns()));
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return std::nullopt;
    }
    std::vector<Order> result;
    while (q.next())
        result.push_back(detail::orderFrom(q));
    return result;
}

std::optional<std::vector<OrderKey>> SqlProductionStore::orderKeys(
    const Order &order, QString *error)
{
    // A limit of -1 leaves out LIMIT and a beforeId of 0 turns off the id bound, so this is every
    // key of the order, newest first, then reversed to oldest first.
    auto keys = orderKeysPage(order, -1, 0, error);
    if (keys)
        std::reverse(keys->begin(), keys->end());
    return keys;
}

std::optional<std::vector<OrderKey>> SqlProductionStore::orderKeysPage(
    const Order &order, int limit, std::int64_t beforeId, QString *error)
{
    if (!opened(error))
        return std::nullopt;
    // beforeId is bound twice because each ? takes one value of "(? = 0 OR k.id < ?)". E.g.
    // beforeId 120 and limit 50 read the 50 keys with ids below 120, highest first; the next page
    // passes the last id received.
    QSqlQuery q = m_session.prepare(
        QStringLiteral("SELECT %1 WHERE k.order_id = ? AND (? = 0 OR k.id < ?) "
                       "ORDER BY k.id DESC%2")
            .arg(detail::keyColumns(), limit < 0 ? QString() : QStringLiteral(" LIMIT ?")));
    q.addBindValue(qint64(order.id));
    q.addBindValue(qint64(beforeId));
    q.addBindValue(qint64(beforeId));
    if (limit >= 0)
        q.addBindValue(qint64(limit));
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return std::nullopt;
    }
    std::vector<OrderKey> keys;
    while (q.next())
        keys.push_back(detail::orderKeyFrom(q, order));
    return keys;
}

std::optional<OrderKey> SqlProductionStore::findOrderKey(
    const Order &order, const QString &serial, QString *error)
{
    error->clear();
    if (!opened(error))
        return std::nullopt;
    QSqlQuery &q
        = m_session.cached(QStringLiteral("SELECT %1 WHERE k.order_id = ? AND k.serial = ?")
                               .arg(detail::keyColumns()));
    q.bindValue(0, qint64(order.id));
    q.bindValue(1, serial);
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    OrderKey key = detail::orderKeyFrom(q, order);
    q.finish();
    return key;
}

std::optional<WrittenLicence> SqlProductionStore::writtenLicence(
    const QString &serial, QString *error)
{
    error->clear();
    if (!opened(error))
        return std::nullopt;
    // An ok result with no entry means the serial was never recorded as written, returned as
    // nullopt with no error.
    const auto written = m_ledger->newestWritten(serial);
    if (!written.ok()) {
        *error = detail::storeError(written.failure());
        return std::nullopt;
    }
    if (!written.value())
        return std::nullopt;
    const ledger::Entry &entry = *written.value();
    // The order number and customer start empty and stay so for entries that are not production's.
    WrittenLicence found{serial, QString(), QString(), ledger::sourceText(entry.source)};
    // Only production's entries name an order; the customer is that order's.
    if (entry.source != QStringLiteral("production"))
        return found;
    found.orderNumber = entry.orderReference;
    QSqlQuery &q = m_session.cached(QStringLiteral("SELECT customer FROM orders WHERE number = ?"));
    q.bindValue(0, entry.orderReference);
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return std::nullopt;
    }
    // An order reference with no order of that number leaves the customer empty rather than
    // failing.
    if (q.next())
        found.customer = q.value(0).toString();
    q.finish();
    return found;
}

std::optional<Progress> SqlProductionStore::progress(const Order &order, QString *error)
{
    if (!opened(error))
        return std::nullopt;
    QSqlQuery &q = m_session.cached(
        QStringLiteral("SELECT state, COUNT(*) FROM order_keys WHERE order_id = ? GROUP BY state"));
    q.bindValue(0, qint64(order.id));
    if (!q.exec()) {
        *error = queryError(m_session, q);
        return std::nullopt;
    }
    // Every count starts at zero; a state name stateFromName does not know is counted as failed.
    // E.g. rows (verified, 7), (claimed, 2), (interrupted, 1) give produced 7, inFlight 2 and
    // failed 1.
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

} // namespace production
