#include "sqlproductionstore.h"

#include "storeinternal.h"

#include "ledger/export.h"
#include "ledger/textrule.h"

// What became of a key: its write's outcome, its end in the order with the verification of its
// write, and the settling of keys whose writer ended.
namespace production {

void SqlProductionStore::writeFailed(
    const OrderKey &key, std::optional<int> errorNumber, const QString &errorDescription)
{
    if (!key.entryId)
        return;
    // The operator already sees the write's own error; an outcome that cannot be committed now
    // is committed at the ledger's next change. One without an error is unknown: the key may
    // hold the write, and only a read-back can tell.
    const ledger::Outcome outcome
        = errorNumber ? ledger::Outcome::Failed : ledger::Outcome::Unknown;
    if (m_ledger->finish(*key.entryId, outcome, errorNumber, errorDescription))
        m_ledger->settleLater(*key.entryId, outcome, errorNumber, errorDescription);
}

bool SqlProductionStore::finishKey(const OrderKey &key, QString *error)
{
    // The key's state and its ledger entry's verification in one commit: one sync, and never
    // one without the other.
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    // The detail carries the component's and the read-back's words: made fit to store.
    OrderKey stored = key;
    stored.detail = ledger::storableText(key.detail);
    if (!m_writer->finishKey(stored, error))
        return false;
    return commit(*transaction, error);
}

bool SqlProductionStore::settleInterrupted(const Order &order, QString *error)
{
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    if (!m_writer->markInterrupted(order, error))
        return false;
    return commit(*transaction, error);
}

bool SqlProductionStore::settleKey(
    OrderKey &key, const keyaccess::LicenceRecord &readBack, QString *error)
{
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    // Verified when the key reads back whole, unless its recorder saw the write fail: that
    // stays failed, whatever the key holds now. The writer compares the read-back itself; these
    // are only the words the key is told.
    ledger::Entry written;
    for (keyaccess::Property p : writtenProperties())
        written.properties.emplace_back(p, key.record.get(p));
    const QString differences = ledger::differences(written, readBack);
    const detail::SettleTexts texts{QStringLiteral(u"写入中断后读回核对一致"),
        ledger::storableText(differences.isEmpty()
                ? QStringLiteral(u"写入中断，台账记录这次写入失败")
                : QStringLiteral(u"写入中断，读回核对不一致：%1").arg(differences))};
    OrderKey settled = key;
    if (!m_writer->settleKey(settled, readBack, texts, error))
        return false;
    if (!commit(*transaction, error))
        return false;
    key = settled;
    return true;
}

bool SqlProductionStore::releaseClaim(const OrderKey &key, QString *error)
{
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    if (!m_writer->releaseClaim(key, error))
        return false;
    return commit(*transaction, error);
}

} // namespace production
