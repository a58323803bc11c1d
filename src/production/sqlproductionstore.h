#pragma once

#include "productionstore.h"

#include "ledger/ledger.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

namespace ledger {
class Session;
class Transaction;
} // namespace ledger

namespace production {

// The ledger calls an order needs: its recorded write path and the verification of an entry.
struct LedgerLink
{
    // `beforeWrite` runs after the write's "写入中" entry was added and before WriteKey.
    std::function<RecordedWrites(
        const keyaccess::KeyFactory &, const Order &, std::function<ledger::Status()> beforeWrite)>
        recordedWrites;
    std::function<bool(std::int64_t entryId, bool ok, const QString &differences, QString *error)>
        setVerification;
    // Settles an entry whose writer ended ("结果未知", or "写入中" left behind) after a read-back.
    std::function<bool(
        std::int64_t entryId, bool succeeded, const QString &differences, QString *error)>
        resolve;
};

// Orders in the ledger database (SQLite or PostgreSQL; the tables of production's migrations),
// reached through the ledger's SQL session: a lost server is connected again at the next call.
class SqlProductionStore final : public ProductionStore
{
public:
    SqlProductionStore(ledger::Session &session, LedgerLink ledger);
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
    // Keeps the claim's transaction open until the write's entry joins it (two commits a key:
    // serial and "写入中" entry before WriteKey, outcome and read-back after).
    Claim claimForWrite(
        const Order &order, const QString &station, const QString &operatorName) override;
    bool finishKey(const OrderKey &key, QString *error) override;
    std::optional<OrderKey> findOrderKey(
        const Order &order, const QString &serial, QString *error) override;
    bool settleInterrupted(const Order &order, QString *error) override;
    bool settleKey(OrderKey &key, const QString &differences, QString *error) override;
    std::optional<WrittenLicence> writtenLicence(const QString &serial, QString *error) override;
    std::optional<Progress> progress(const Order &order, QString *error) override;
    RecordedWrites recordedWrites(const keyaccess::KeyFactory &inner, const Order &order) override;

private:
    // What taking a serial came to, in the claim's transaction.
    struct Taking
    {
        enum class Result { Taken, Full, NoSerialLeft, Error };
        Result result = Result::Error;
        qint64 verified = 0;
        qint64 inFlight = 0;
        OrderKey key;
    };

    Claim claim(const Order &order, const QString &station, bool hold);
    // The program's own statements (SQLite), or the server's function that stamps the operator
    // and the time itself (PostgreSQL).
    Taking take(const Order &order, const QString &station, QString *error);
    Taking takeOnServer(const Order &order, const QString &station, QString *error);
    bool insertOrder(
        Order &order, const std::vector<keyaccess::LicenceRecord> &records, QString *error);
    bool createOnServer(
        Order &order, const std::vector<keyaccess::LicenceRecord> &records, QString *error);
    // The record of an imported order at `sequence`; `found` is false when there is none.
    bool readRecord(const Order &order, std::int64_t sequence, keyaccess::LicenceRecord *record,
        bool *found, QString *error);
    // Commits a claim still held; nullopt when there is none or it committed. A claim that fails
    // to commit is remembered as lost.
    ledger::Status commitClaim();
    // Commits a held claim, connects and begins a transaction; nullptr and the message when any
    // of that fails.
    std::unique_ptr<ledger::Transaction> begin(QString *error);
    bool commit(ledger::Transaction &transaction, QString *error);
    // Whether this login may finish the key as `key` says (SQLite; the server's function checks
    // the same); otherwise the refusal in `error`.
    bool checkFinish(const OrderKey &key, QString *error);
    // The statement of settleInterrupted, run in the caller's transaction.
    bool markInterrupted(const Order &order, QString *error);
    bool opened(QString *error);
    QString failed(const QSqlQuery &query);

    // A claim whose commit failed: its serial was never taken, so finishing its key says why
    // rather than that the key was settled already.
    struct LostClaim
    {
        std::int64_t keyId = 0;
        QString error;
    };

    ledger::Session &m_session;
    std::unique_ptr<ledger::Transaction> m_heldClaim;
    std::int64_t m_heldKeyId = 0;
    std::optional<LostClaim> m_lostClaim;
    LedgerLink m_ledger;
};

} // namespace production
