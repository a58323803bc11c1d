#pragma once

#include "production/productionstore.h"

#include <QStringList>

#include <map>

// Orders and serials in memory, for driving the production engine and window without a
// database. Every key claimed for a write gets the next ledger entry number.
class MemoryStore final : public production::ProductionStore
{
public:
    bool createOrder(production::Order &order, const std::vector<keyaccess::LicenceRecord> &records,
        QString *error) override;
    std::optional<production::Order> findOrder(const QString &number, QString *error) override;
    std::optional<std::vector<production::Order>> orders(QString *error) override;
    std::optional<std::vector<production::OrderKey>> orderKeys(
        const production::Order &order, QString *error) override;
    // Counts the pages read, to show what the window reads.
    std::optional<std::vector<production::OrderKey>> orderKeysPage(
        const production::Order &order, int limit, std::int64_t beforeId, QString *error) override;
    production::Claim claimNext(const production::Order &order, const QString &station,
        const QString &operatorName) override;
    production::Claim claimForWrite(const production::Order &order, const QString &station,
        const QString &operatorName) override;
    // Kept in failedWrites.
    void writeFailed(const production::OrderKey &key, std::optional<int> errorNumber,
        const QString &errorDescription) override;
    bool finishKey(const production::OrderKey &key, QString *error) override;
    std::optional<production::OrderKey> findOrderKey(
        const production::Order &order, const QString &serial, QString *error) override;
    bool settleInterrupted(const production::Order &order, QString *error) override;
    bool settleKey(production::OrderKey &key, const keyaccess::LicenceRecord &readBack,
        QString *error) override;
    bool releaseClaim(const production::OrderKey &key, QString *error) override;
    // The newest verified key of any order, else a serial of windowWrites.
    std::optional<production::WrittenLicence> writtenLicence(
        const QString &serial, QString *error) override;
    std::optional<production::Progress> progress(
        const production::Order &order, QString *error) override;

    struct Verification
    {
        bool ok;
        QString differences;
    };

    std::vector<production::Order> orderList;
    std::map<std::int64_t, std::vector<keyaccess::LicenceRecord>> imported;
    std::map<std::int64_t, std::int64_t> nextSequence;
    std::vector<production::OrderKey> keys;
    std::map<std::int64_t, Verification> verifications;
    // The entries whose WriteKey threw: the error's number (none when the outcome is unknown).
    std::map<std::int64_t, std::optional<int>> failedWrites;
    std::int64_t entries = 0;
    // Serials the ledger records as written by the main window.
    QStringList windowWrites;
    QString failure; // when set, every call fails with it
    int failingFinishes = 0; // the next so many finishKey calls fail
    int pageReads = 0;
};
