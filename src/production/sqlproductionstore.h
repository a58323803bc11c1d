#pragma once

#include "productionstore.h"

#include <QString>

#include <memory>
#include <optional>

namespace ledger {
class Ledger;
class Session;
class Transaction;
} // namespace ledger

namespace production {

namespace detail {
class OrderWriter;
struct Taking;
} // namespace detail

// Orders in the ledger database (SQLite or PostgreSQL; the tables of production's migrations),
// reached through the ledger's SQL session: a lost server is connected again at the next call.
// Its writes are one writer per store (storeinternal.h), chosen when it is made; the ledger's
// entries are asked of the ledger through its public functions. By job: orders in
// storeorders.cpp, claims in storeclaims.cpp, finishing and settling keys in storefinishing.cpp,
// reading in storequeries.cpp.
class SqlProductionStore final : public ProductionStore
{
public:
    // `ledger` is open, its schema with production's steps.
    explicit SqlProductionStore(std::shared_ptr<ledger::Ledger> ledger);
    ~SqlProductionStore() override;

    bool createOrder(Order &order, const std::vector<keyaccess::LicenceRecord> &records,
        QString *error) override;
    std::optional<Order> findOrder(const QString &number, QString *error) override;
    std::optional<std::vector<Order>> orders(QString *error) override;
    std::optional<std::vector<OrderKey>> orderKeys(const Order &order, QString *error) override;
    std::optional<std::vector<OrderKey>> orderKeysPage(
        const Order &order, int limit, std::int64_t beforeId, QString *error) override;
    Claim claimNext(
        const Order &order, const QString &station, const QString &operatorName) override;
    Claim claimForWrite(
        const Order &order, const QString &station, const QString &operatorName) override;
    void writeFailed(const OrderKey &key, std::optional<int> errorNumber,
        const QString &errorDescription) override;
    bool finishKey(const OrderKey &key, QString *error) override;
    std::optional<OrderKey> findOrderKey(
        const Order &order, const QString &serial, QString *error) override;
    bool settleInterrupted(const Order &order, QString *error) override;
    bool settleKey(
        OrderKey &key, const keyaccess::LicenceRecord &readBack, QString *error) override;
    bool releaseClaim(const OrderKey &key, QString *error) override;
    std::optional<WrittenLicence> writtenLicence(const QString &serial, QString *error) override;
    std::optional<Progress> progress(const Order &order, QString *error) override;
    bool readyToRun(QString *error) override;
    QString runEnded() override;

private:
    // Takes a serial and, for a write, begins the write's ledger entry: one commit.
    Claim claim(const Order &order, const QString &station, bool write);
    // A claim that took no serial, told as the operator reads it.
    Claim notTaken(const Order &order, const detail::Taking &taking,
        ledger::Transaction &transaction, QString error);
    // Connects and begins a transaction; nullptr and the message when that fails.
    std::unique_ptr<ledger::Transaction> begin(QString *error);
    bool commit(ledger::Transaction &transaction, QString *error);
    bool opened(QString *error);

    std::shared_ptr<ledger::Ledger> m_ledger;
    ledger::Session &m_session;
    std::unique_ptr<detail::OrderWriter> m_writer;
};

} // namespace production
