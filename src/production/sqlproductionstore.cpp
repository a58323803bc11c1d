#include "sqlproductionstore.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using keyaccess::LicenceRecord;

namespace production {

namespace {

// The licence columns of orders (the template) and order_records (imported keys), in the
// order of the record's properties after SerNo.
const QStringList kLicenceColumns{QStringLiteral("net_user_count"),
    QStringLiteral("net_user_count_server"), QStringLiteral("net_user_count_pos"),
    QStringLiteral("version"), QStringLiteral("register_time_limit"), QStringLiteral("is_register"),
    QStringLiteral("is_remote"), QStringLiteral("is_print_bar"),
    QStringLiteral("is_tillra_data_trans"), QStringLiteral("ver_mobile")};

// Qt binds a null QString as SQL NULL; the text columns hold empty text instead.
QString text(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

QString timeText(const QDateTime &utc)
{
    return utc.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime timeFrom(const QVariant &v)
{
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

QVariantList licenceValues(const LicenceRecord &r)
{
    return {r.NetUserCount, r.NetUserCount_Server, r.NetUserCount_Pos, r.Version,
        r.RegisterTimeLimit, r.IsRegister, r.IsRemote ? 1 : 0, r.IsPrintBar ? 1 : 0,
        r.IsTillraDataTrans ? 1 : 0, r.VerMobile ? 1 : 0};
}

// Reads the licence columns starting at `first`.
LicenceRecord licenceFrom(const QSqlQuery &q, int first)
{
    LicenceRecord r;
    const auto i16 = [&](int k) { return static_cast<std::int16_t>(q.value(first + k).toInt()); };
    r.NetUserCount = i16(0);
    r.NetUserCount_Server = i16(1);
    r.NetUserCount_Pos = i16(2);
    r.Version = i16(3);
    r.RegisterTimeLimit = i16(4);
    r.IsRegister = i16(5);
    r.IsRemote = q.value(first + 6).toInt() != 0;
    r.IsPrintBar = q.value(first + 7).toInt() != 0;
    r.IsTillraDataTrans = q.value(first + 8).toInt() != 0;
    r.VerMobile = q.value(first + 9).toInt() != 0;
    return r;
}

QString databaseError(const QSqlError &e)
{
    return QStringLiteral(
        u"台账数据库出错：%1。请检查台账数据库是否可用（lanyao-ledger path 显示它的位置）后再试。")
        .arg(e.text().trimmed());
}

const QString kOrderColumns = QStringLiteral(
    "id, number, customer, quantity, prefix, first_number, width, created_utc, net_user_count, "
    "net_user_count_server, net_user_count_pos, version, register_time_limit, is_register, "
    "is_remote, is_print_bar, is_tillra_data_trans, ver_mobile");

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

// Rolls back unless committed, so that every early return leaves the database as it was.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase db)
        : m_db(std::move(db))
    {
        m_open = m_db.transaction();
    }
    ~Transaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        m_open = false;
        return m_db.commit();
    }
    Q_DISABLE_COPY_MOVE(Transaction)

private:
    QSqlDatabase m_db;
    bool m_open = false;
};

} // namespace

SqlProductionStore::SqlProductionStore(QString connectionName, LedgerLink ledger)
    : m_connection(std::move(connectionName))
    , m_ledger(std::move(ledger))
{ }

bool SqlProductionStore::createOrder(
    Order &order, const std::vector<LicenceRecord> &records, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    Transaction transaction(db);
    QSqlQuery q(db);
    if (!transaction.isOpen()) {
        *error = databaseError(db.lastError());
        return false;
    }
    q.prepare(QStringLiteral("SELECT 1 FROM orders WHERE number = ?"));
    q.addBindValue(order.number);
    if (!q.exec()) {
        *error = databaseError(q.lastError());
        return false;
    }
    if (q.next()) {
        *error = QStringLiteral(u"生产单号 %1 已经有了，请换一个单号，或从列表中选这个生产单。")
                     .arg(order.number);
        return false;
    }
    order.created = QDateTime::currentDateTimeUtc();
    q.prepare(QStringLiteral("INSERT INTO orders (number, customer, quantity, prefix, "
                             "first_number, width, created_utc, next_sequence, %1) VALUES "
                             "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id")
                  .arg(kLicenceColumns.join(QStringLiteral(", "))));
    q.addBindValue(order.number);
    q.addBindValue(text(order.customer));
    q.addBindValue(order.quantity);
    q.addBindValue(
        order.pattern ? QVariant(order.pattern->prefix) : QVariant(QMetaType::fromType<QString>()));
    q.addBindValue(order.pattern ? QVariant(qint64(order.pattern->first))
                                 : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(
        order.pattern ? QVariant(order.pattern->width) : QVariant(QMetaType::fromType<int>()));
    q.addBindValue(timeText(order.created));
    q.addBindValue(qint64(order.pattern ? order.pattern->first : 0));
    for (const QVariant &v : licenceValues(order.licence))
        q.addBindValue(v);
    if (!q.exec() || !q.next()) {
        *error = databaseError(q.lastError());
        return false;
    }
    order.id = q.value(0).toLongLong();
    q.prepare(QStringLiteral("INSERT INTO order_records (order_id, sequence, serial, %1) VALUES "
                             "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                  .arg(kLicenceColumns.join(QStringLiteral(", "))));
    for (std::size_t i = 0; i < records.size(); ++i) {
        q.addBindValue(qint64(order.id));
        q.addBindValue(qint64(i));
        q.addBindValue(QString::fromStdString(records[i].SerNo));
        for (const QVariant &v : licenceValues(records[i]))
            q.addBindValue(v);
        if (!q.exec()) {
            *error = databaseError(q.lastError());
            return false;
        }
    }
    if (!transaction.commit()) {
        *error = databaseError(db.lastError());
        return false;
    }
    return true;
}

std::optional<Order> SqlProductionStore::findOrder(const QString &number, QString *error)
{
    error->clear();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT %1 FROM orders WHERE number = ?").arg(kOrderColumns));
    q.addBindValue(number);
    if (!q.exec()) {
        *error = databaseError(q.lastError());
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return orderFrom(q);
}

std::optional<std::vector<Order>> SqlProductionStore::orders(QString *error)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT %1 FROM orders ORDER BY id").arg(kOrderColumns))) {
        *error = databaseError(q.lastError());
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
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT k.id, k.sequence, k.serial, k.state, k.detail, k.taken_utc, "
                             "k.station, k.operator, k.entry_id, r.%1 FROM order_keys k "
                             "LEFT JOIN order_records r ON r.order_id = k.order_id AND "
                             "r.sequence = k.sequence WHERE k.order_id = ? ORDER BY k.id")
                  .arg(kLicenceColumns.join(QStringLiteral(", r."))));
    q.addBindValue(qint64(order.id));
    if (!q.exec()) {
        *error = databaseError(q.lastError());
        return std::nullopt;
    }
    std::vector<OrderKey> keys;
    while (q.next()) {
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
        keys.push_back(std::move(k));
    }
    return keys;
}

Claim SqlProductionStore::claimNext(
    const Order &order, const QString &station, const QString &operatorName)
{
    Claim claim;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    Transaction transaction(db);
    if (!transaction.isOpen()) {
        claim.error = databaseError(db.lastError());
        return claim;
    }
    QSqlQuery q(db);
    const auto failed = [&] {
        claim.status = Claim::Status::Error;
        claim.error = databaseError(q.lastError());
        return claim;
    };
    // Moving the counter first takes the order's row lock (PostgreSQL) or the write lock
    // (SQLite): whoever holds it sees every serial taken before, and no one else takes one
    // until this transaction ends.
    q.prepare(QStringLiteral("UPDATE orders SET next_sequence = next_sequence + 1 WHERE id = ?"));
    q.addBindValue(qint64(order.id));
    if (!q.exec())
        return failed();
    q.prepare(QStringLiteral("SELECT next_sequence - 1 FROM orders WHERE id = ?"));
    q.addBindValue(qint64(order.id));
    if (!q.exec() || !q.next())
        return failed();
    const qint64 sequence = q.value(0).toLongLong();

    q.prepare(QStringLiteral("SELECT COUNT(*) FROM order_keys WHERE order_id = ? AND "
                             "state IN ('claimed', 'verified')"));
    q.addBindValue(qint64(order.id));
    if (!q.exec() || !q.next())
        return failed();
    if (q.value(0).toLongLong() >= order.quantity) {
        claim.status = Claim::Status::OrderComplete;
        return claim;
    }

    OrderKey key;
    key.sequence = sequence;
    if (order.pattern) {
        if (sequence > order.pattern->last()) {
            claim.status = Claim::Status::NoSerialLeft;
            claim.error
                = QStringLiteral(u"生产单 %1 的 %2 位序号已经用完（失败的加密狗也占用序号）。"
                                 u"请为剩下的加密狗新建一个生产单。")
                      .arg(order.number)
                      .arg(order.pattern->width);
            return claim;
        }
        key.record = recordFor(order, order.pattern->serial(sequence));
    } else {
        q.prepare(QStringLiteral("SELECT serial, %1 FROM order_records WHERE order_id = ? AND "
                                 "sequence = ?")
                      .arg(kLicenceColumns.join(QStringLiteral(", "))));
        q.addBindValue(qint64(order.id));
        q.addBindValue(sequence);
        if (!q.exec())
            return failed();
        if (!q.next()) {
            claim.status = Claim::Status::NoSerialLeft;
            claim.error
                = QStringLiteral(u"生产单 %1 导入的记录已经用完（失败的加密狗也占用一条记录）。"
                                 u"请把没写成的记录另建一个生产单导入。")
                      .arg(order.number);
            return claim;
        }
        key.record = licenceFrom(q, 1);
        key.record.SerNo = q.value(0).toString().toStdString();
    }
    key.time = QDateTime::currentDateTimeUtc();
    key.station = station;
    key.operatorName = operatorName;
    key.state = KeyState::Claimed;
    q.prepare(
        QStringLiteral("INSERT INTO order_keys (order_id, sequence, serial, state, detail, "
                       "taken_utc, station, operator) VALUES (?, ?, ?, 'claimed', '', ?, ?, ?) "
                       "RETURNING id"));
    q.addBindValue(qint64(order.id));
    q.addBindValue(sequence);
    q.addBindValue(QString::fromStdString(key.record.SerNo));
    q.addBindValue(timeText(key.time));
    q.addBindValue(text(station));
    q.addBindValue(text(operatorName));
    if (!q.exec() || !q.next())
        return failed();
    key.id = q.value(0).toLongLong();
    q.finish();
    if (!transaction.commit()) {
        claim.error = databaseError(db.lastError());
        return claim;
    }
    claim.status = Claim::Status::Taken;
    claim.key = std::move(key);
    return claim;
}

bool SqlProductionStore::finishKey(const OrderKey &key, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The key's state and its ledger entry's verification in one commit: one sync, and never
    // one without the other.
    const bool verification
        = key.entryId && (key.state == KeyState::Verified || key.state == KeyState::Mismatch);
    Transaction transaction(db);
    if (!transaction.isOpen()) {
        *error = databaseError(db.lastError());
        return false;
    }
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("UPDATE order_keys SET state = ?, detail = ?, entry_id = ? WHERE id = ?"));
    q.addBindValue(stateName(key.state));
    q.addBindValue(text(key.detail));
    q.addBindValue(
        key.entryId ? QVariant(qint64(*key.entryId)) : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(qint64(key.id));
    if (!q.exec()) {
        *error = databaseError(q.lastError());
        return false;
    }
    q.finish();
    if (verification
        && !m_ledger.setVerification(
            *key.entryId, key.state == KeyState::Verified, key.detail, error))
        return false;
    if (!transaction.commit()) {
        *error = databaseError(db.lastError());
        return false;
    }
    return true;
}

std::optional<bool> SqlProductionStore::isOrderSerial(
    const Order &order, const QString &serial, QString *error)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT 1 FROM order_keys WHERE order_id = ? AND serial = ?"));
    q.addBindValue(qint64(order.id));
    q.addBindValue(serial);
    if (!q.exec()) {
        *error = databaseError(q.lastError());
        return std::nullopt;
    }
    return q.next();
}

std::optional<Progress> SqlProductionStore::progress(const Order &order, QString *error)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(
        QStringLiteral("SELECT state, COUNT(*) FROM order_keys WHERE order_id = ? GROUP BY state"));
    q.addBindValue(qint64(order.id));
    if (!q.exec()) {
        *error = databaseError(q.lastError());
        return std::nullopt;
    }
    Progress p{order.quantity, 0, 0, 0};
    while (q.next()) {
        const int n = q.value(1).toInt();
        switch (stateFromName(q.value(0).toString()).value_or(KeyState::Failed)) {
        case KeyState::Claimed: p.inFlight += n; break;
        case KeyState::Verified: p.produced += n; break;
        case KeyState::Failed:
        case KeyState::Mismatch: p.failed += n; break;
        }
    }
    return p;
}

RecordedWrites SqlProductionStore::recordedWrites(
    const keyaccess::KeyFactory &inner, const Order &order)
{
    return m_ledger.recordedWrites(inner, order);
}

} // namespace production
