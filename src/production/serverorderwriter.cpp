#include "storeinternal.h"

#include "ledger/export.h"
#include "ledger/properties.h"

#include <QVariant>

// The PostgreSQL form of production's writes: each is one of the schema's functions (production
// steps 2 and 3), which checks the move, stamps the login and the server's time, and refuses with
// LY001…LY005.
namespace production::detail {

namespace {

using ledger::Area;
using ledger::sqlText;

class ServerOrderWriter final : public OrderWriter
{
public:
    explicit ServerOrderWriter(ledger::Session &session)
        : m_session(session)
    { }

    bool createOrder(Order &order, const std::vector<keyaccess::LicenceRecord> &records,
        QString *error) override;
    Taking take(const Order &order, const QString &station, QString *error) override;

    bool finishKey(const OrderKey &key, QString *error) override
    {
        // The function checks the entry is this key's and sets its verification itself.
        return call(QStringLiteral("production_finish_key"),
            {qint64(key.id), stateName(key.state), sqlText(key.detail),
                ledger::sqlNumber(key.entryId)},
            error)
            .has_value();
    }

    bool markInterrupted(const Order &order, QString *error) override
    {
        return call(QStringLiteral("production_settle_interrupted"), {qint64(order.id)}, error)
            .has_value();
    }

    bool settleKey(OrderKey &key, const keyaccess::LicenceRecord &readBack,
        const SettleTexts &texts, QString *error) override
    {
        // The function finds the key's own write, compares the read-back with it, and resolves
        // and verifies it as the SQLite form does.
        const auto row = call(QStringLiteral("production_settle_key"),
            {qint64(key.id), ledger::readBackText(readBack), texts.verified, texts.failed}, error);
        if (!row)
            return false;
        key.state = stateFromName(row->value(0).toString()).value_or(KeyState::Failed);
        key.detail = key.state == KeyState::Verified ? texts.verified : texts.failed;
        key.entryId = row->value(1).isNull()
            ? std::nullopt
            : std::optional<std::int64_t>(row->value(1).toLongLong());
        return true;
    }

    bool releaseClaim(const OrderKey &key, QString *error) override
    {
        return call(QStringLiteral("production_release_claim"), {qint64(key.id)}, error)
            .has_value();
    }

    std::optional<int> releaseStaleClaims(const Order &order, QString *error) override
    {
        // Stale by the server's clock, as the function judges them.
        QSqlQuery &stale = m_session.cached(QStringLiteral(
            "SELECT id FROM order_keys WHERE order_id = ? AND state = 'claimed' AND "
            "entry_id IS NULL AND taken_utc::timestamp <= (clock_timestamp() AT TIME ZONE 'UTC') "
            "- production_claim_release_after()"));
        stale.bindValue(0, qint64(order.id));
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

private:
    std::optional<QVariantList> call(
        const QString &function, const QVariantList &values, QString *error)
    {
        const ledger::Result<QVariantList> row = m_session.call(function, values, Area::Production);
        if (!row.ok()) {
            *error = storeError(row.failure());
            return std::nullopt;
        }
        return row.value();
    }

    ledger::Session &m_session;
};

bool ServerOrderWriter::createOrder(
    Order &order, const std::vector<keyaccess::LicenceRecord> &records, QString *error)
{
    // The server stamps the creation time and numbers the records.
    QVariantList values{order.number, sqlText(order.customer), order.quantity,
        order.pattern ? QVariant(order.pattern->prefix) : QVariant(QMetaType::fromType<QString>()),
        order.pattern ? QVariant(qint64(order.pattern->first))
                      : QVariant(QMetaType::fromType<qint64>()),
        order.pattern ? QVariant(order.pattern->width) : QVariant(QMetaType::fromType<int>())};
    values << ledger::licenceValues(order.licence);
    const auto made = call(QStringLiteral("production_create_order"), values, error);
    if (!made)
        return false;
    order.id = made->value(0).toLongLong();
    order.created = timeFrom(made->value(1));
    for (const keyaccess::LicenceRecord &record : records) {
        QVariantList recordValues{qint64(order.id), QString::fromStdString(record.SerNo)};
        recordValues << ledger::licenceValues(record);
        if (!call(QStringLiteral("production_add_record"), recordValues, error))
            return false;
    }
    return true;
}

Taking ServerOrderWriter::take(const Order &order, const QString &station, QString *error)
{
    // The same steps as the SQLite form, in one function: the server settles the interrupted
    // keys, computes the serial, moves the counter and stamps the operator and the time.
    Taking taking;
    const auto row
        = call(QStringLiteral("production_claim"), {qint64(order.id), sqlText(station)}, error);
    if (!row)
        return taking;
    const QString status = row->value(0).toString();
    taking.verified = row->value(6).toLongLong();
    taking.inFlight = row->value(7).toLongLong();
    if (status == QStringLiteral("full")) {
        taking.result = Taking::Result::Full;
        return taking;
    }
    if (status == QStringLiteral("no_serial_left")) {
        taking.result = Taking::Result::NoSerialLeft;
        return taking;
    }
    OrderKey &key = taking.key;
    key.id = row->value(1).toLongLong();
    key.sequence = row->value(2).toLongLong();
    const QString serial = row->value(3).toString();
    if (order.pattern) {
        key.record = recordFor(order, serial);
    } else {
        bool found = false;
        if (!readRecord(m_session, order, key.sequence, &key.record, &found, error))
            return taking;
        key.record.SerNo = serial.toStdString();
    }
    key.time = timeFrom(row->value(4));
    key.station = station;
    key.operatorName = row->value(5).toString();
    key.state = KeyState::Claimed;
    taking.result = Taking::Result::Taken;
    return taking;
}

} // namespace

std::unique_ptr<OrderWriter> serverOrderWriter(ledger::Session &session)
{
    return std::make_unique<ServerOrderWriter>(session);
}

} // namespace production::detail
