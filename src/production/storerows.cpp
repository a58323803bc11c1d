/*
 * Turns rows of orders, order_keys and order_records into Orders, OrderKeys and licence records by
 * column position, and ledger failures into production's one-line messages. The column lists built
 * here and their readers agree by index: orderFrom reads the licence from column 8 after eight
 * order columns, orderKeyFrom from column 9 after nine key columns, and readRecord from column 1
 * after the serial. A column added to one side moves the indexes of the other.
 */
#include "storeinternal.h"

#include "ledger/properties.h"

#include <QStringList>
#include <QVariant>

// The rows of production's tables as the store reads them, and its failures as it reports them.
namespace production::detail {

// Made at first use, so that starting a window runs nothing of production's.
const QString &orderColumns()
{
    // A function-local static, built on the first call and shared by every later one.
    static const QString columns
        = QStringLiteral(
              "id, number, customer, quantity, prefix, first_number, width, created_utc, ")
        + ledger::licenceColumns();
    return columns;
}

QDateTime timeFrom(const QVariant &value)
{
    return ledger::timeFromText(value.toString());
}

namespace {

// Reads the licence columns starting at `first`.
keyaccess::LicenceRecord licenceFrom(const QSqlQuery &q, int first)
{
    keyaccess::LicenceRecord r;
    ledger::readLicence(q, first, r);
    return r;
}

} // namespace

QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

Order orderFrom(const QSqlQuery &q)
{
    Order o;
    o.id = q.value(0).toLongLong();
    o.number = q.value(1).toString();
    o.customer = q.value(2).toString();
    o.quantity = q.value(3).toInt();
    // A null prefix marks an order without a serial pattern; its three pattern columns are then
    // not read.
    if (!q.value(4).isNull())
        o.pattern
            = SerialPattern{q.value(4).toString(), q.value(5).toLongLong(), q.value(6).toInt()};
    o.created = timeFrom(q.value(7));
    o.licence = licenceFrom(q, 8);
    return o;
}

QString keyColumns()
{
    // The text ends with its own FROM and LEFT JOIN, so callers write only "SELECT %1 WHERE …"; a
    // key with no record at its sequence still comes back, with its r. columns null.
    return QStringLiteral("k.id, k.sequence, k.serial, k.state, k.detail, k.taken_utc, "
                          "k.station, k.operator, k.entry_id, %1 FROM order_keys k "
                          "LEFT JOIN order_records r ON r.order_id = k.order_id AND "
                          "r.sequence = k.sequence")
        .arg(ledger::licenceColumns(QStringLiteral("r.")));
}

OrderKey orderKeyFrom(const QSqlQuery &q, const Order &order)
{
    OrderKey k;
    k.id = q.value(0).toLongLong();
    k.sequence = q.value(1).toLongLong();
    // Only imported orders take the joined record; others copy the order's own licence. Either way
    // the key's own serial then overwrites SerNo.
    k.record = order.imported() ? licenceFrom(q, 9) : order.licence;
    k.record.SerNo = q.value(2).toString().toStdString();
    // An unknown state name reads as Claimed here, while progress() counts one as Failed.
    k.state = stateFromName(q.value(3).toString()).value_or(KeyState::Claimed);
    k.detail = q.value(4).toString();
    k.time = timeFrom(q.value(5));
    k.station = q.value(6).toString();
    k.operatorName = q.value(7).toString();
    // A key with no ledger entry keeps entryId unset, and writeFailed() then does nothing for it.
    if (!q.value(8).isNull())
        k.entryId = q.value(8).toLongLong();
    return k;
}

QString storeError(const ledger::Failure &failure)
{
    return ledger::describe(failure);
}

QString queryError(ledger::Session &session, const QSqlQuery &query)
{
    return storeError(session.failed(query, ledger::Area::Production));
}

bool refuse(QString *error, ledger::Refusal kind, const QString &detail)
{
    *error = storeError(ledger::refusal(kind, detail, ledger::Area::Production));
    return false;
}

bool readRecord(ledger::Session &session, const Order &order, std::int64_t sequence,
    keyaccess::LicenceRecord *record, bool *found, QString *error)
{
    QSqlQuery &q = session.cached(
        QStringLiteral("SELECT serial, %1 FROM order_records WHERE order_id = ? AND "
                       "sequence = ?")
            .arg(ledger::licenceColumns()));
    q.bindValue(0, qint64(order.id));
    q.bindValue(1, qint64(sequence));
    if (!q.exec()) {
        *error = queryError(session, q);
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

} // namespace production::detail
