/*
 * Keeps orders, their imported records and claimed keys in plain containers, so the production
 * engine can run without a database. createOrder numbers orders 1, 2, … and sets where each
 * order's sequence starts. claimNext and claimForWrite then append keys to one shared list, giving
 * each key an id of order id times a million plus the key's position in that list. progress,
 * orderKeys and findOrderKey get a key's order back by dividing its id by a million. finishKey,
 * settleKey and releaseClaim find a key by id and rewrite it in place. The failure and
 * failingFinishes fields make calls fail on purpose.
 */
#include "memorystore.h"

using production::Claim;
using production::KeyState;

// Fills in order.id and order.created on the caller's object, so the caller sees the stored
// values.
bool MemoryStore::createOrder(
    production::Order &order, const std::vector<keyaccess::LicenceRecord> &records, QString *error)
{
    // The duplicate check runs before anything is stored, so a refused order leaves every
    // container unchanged.
    for (const auto &o : orderList)
        if (o.number == order.number) {
            *error = QStringLiteral(u"生产单号 %1 已经有了。").arg(order.number);
            return false;
        }
    // The first order gets id 1. No method here removes orders, so ids stay distinct, and imported
    // and nextSequence use them as keys.
    order.id = static_cast<std::int64_t>(orderList.size()) + 1;
    order.created = QDateTime::currentDateTimeUtc();
    orderList.push_back(order);
    imported[order.id] = records;
    // For a patterned order, the sequence is a serial number starting at pattern->first. Otherwise
    // it is an index into the imported records, starting at 0.
    nextSequence[order.id] = order.pattern ? order.pattern->first : 0;
    return true;
}

// Clears the error first, so a null result with an empty error means the order was not found, not
// that the call failed.
std::optional<production::Order> MemoryStore::findOrder(const QString &number, QString *error)
{
    error->clear();
    for (const auto &o : orderList)
        if (o.number == number)
            return o;
    return std::nullopt;
}

std::optional<std::vector<production::Order>> MemoryStore::orders(QString *)
{
    return orderList;
}

std::optional<std::vector<production::OrderKey>> MemoryStore::orderKeys(
    const production::Order &order, QString *)
{
    // Example: key id 3000007 divided by 1000000 gives 3, so the key belongs to order 3.
    std::vector<production::OrderKey> result;
    for (const auto &k : keys)
        if (k.id / 1000000 == order.id)
            result.push_back(k);
    return result;
}

std::optional<std::vector<production::OrderKey>> MemoryStore::orderKeysPage(
    const production::Order &order, int limit, std::int64_t beforeId, QString *error)
{
    ++pageReads;
    // Only counts the call; the paging itself is the base class's.
    return ProductionStore::orderKeysPage(order, limit, beforeId, error);
}

Claim MemoryStore::claimNext(
    const production::Order &order, const QString &station, const QString &operatorName)
{
    Claim claim;
    if (!failure.isEmpty()) {
        claim.error = failure;
        return claim;
    }
    QString ignored;
    // progress returns null only when failure is set, and that case returned above, so
    // dereferencing counts is valid here.
    const auto counts = progress(order, &ignored);
    // Example: with quantity 5, produced 3 and in flight 2, the status is InFlight; with produced
    // 5, it is OrderComplete. Both statuses carry the same message.
    if (counts->produced + counts->inFlight >= order.quantity) {
        claim.status = counts->produced >= order.quantity ? Claim::Status::OrderComplete
                                                          : Claim::Status::InFlight;
        claim.error = QStringLiteral(u"剩下的序列号都正在写入。");
        return claim;
    }
    // This is a reference, so the increment below is stored. operator[] starts a missing order at
    // 0.
    std::int64_t &sequence = nextSequence[order.id];
    production::OrderKey key;
    if (order.pattern) {
        // last() is the final allowed serial, so exhaustion is only when sequence goes past it.
        if (sequence > order.pattern->last()) {
            claim.status = Claim::Status::NoSerialLeft;
            claim.error = QStringLiteral(u"序号用完了。");
            return claim;
        }
        key.record = production::recordFor(order, order.pattern->serial(sequence));
    } else {
        const auto &records = imported[order.id];
        if (sequence >= static_cast<std::int64_t>(records.size())) {
            claim.status = Claim::Status::NoSerialLeft;
            claim.error = QStringLiteral(u"记录用完了。");
            return claim;
        }
        key.record = records[static_cast<std::size_t>(sequence)];
    }
    // Post-increment: the key takes the current value and the store moves on. A claim released
    // later does not give its sequence back.
    key.sequence = sequence++;
    // Example: for order 3 with 7 keys already stored for any order, the id is 3000007.
    key.id = order.id * 1000000 + static_cast<std::int64_t>(keys.size());
    key.time = QDateTime::currentDateTimeUtc();
    key.station = station;
    key.operatorName = operatorName;
    keys.push_back(key);
    claim.status = Claim::Status::Taken;
    claim.key = key;
    return claim;
}

production::Claim MemoryStore::claimForWrite(
    const production::Order &order, const QString &station, const QString &operatorName)
{
    production::Claim claim = claimNext(order, station, operatorName);
    if (claim.status == production::Claim::Status::Taken) {
        // Entry numbers are 1, 2, … shared across all orders. keys.back() is the key claimNext
        // just appended, so the stored copy gets the same number.
        claim.key.entryId = ++entries;
        keys.back().entryId = claim.key.entryId;
    }
    return claim;
}

void MemoryStore::writeFailed(
    const production::OrderKey &key, std::optional<int> errorNumber, const QString &)
{
    // Keys claimed without an entry number are not recorded. A missing error number is stored as
    // an unknown outcome.
    if (key.entryId)
        failedWrites[*key.entryId] = errorNumber;
}

bool MemoryStore::finishKey(const production::OrderKey &key, QString *error)
{
    // Example: with failingFinishes at 2, the next two calls fail and the third succeeds. The
    // counter also drops while failure is set, and values below zero have no effect.
    if (!failure.isEmpty() || failingFinishes > 0) {
        *error = failure.isEmpty() ? QStringLiteral(u"台账连不上。") : failure;
        --failingFinishes;
        return false;
    }
    // Replaces the whole stored key. An id with no match changes nothing, and the call still
    // returns true.
    for (auto &k : keys)
        if (k.id == key.id)
            k = key;
    // Only Verified and Mismatch keys that carry an entry number leave a verification, with ok
    // true for Verified.
    if (key.entryId && (key.state == KeyState::Verified || key.state == KeyState::Mismatch))
        verifications[*key.entryId] = {key.state == KeyState::Verified, key.detail};
    return true;
}

std::optional<production::OrderKey> MemoryStore::findOrderKey(
    const production::Order &order, const QString &serial, QString *error)
{
    error->clear();
    for (const auto &k : keys)
        if (k.id / 1000000 == order.id && QString::fromStdString(k.record.SerNo) == serial)
            return k;
    return std::nullopt;
}

// Changes no key; it only reports the injected failure.
bool MemoryStore::settleInterrupted(const production::Order &, QString *error)
{
    *error = failure;
    return failure.isEmpty();
}

bool MemoryStore::settleKey(
    production::OrderKey &key, const keyaccess::LicenceRecord &readBack, QString *error)
{
    for (auto &k : keys)
        if (k.id == key.id) {
            // Only an unsettled key (Claimed or Interrupted) may be settled; a second settle is
            // refused.
            if (k.state != KeyState::Interrupted && k.state != KeyState::Claimed) {
                *error = QStringLiteral(u"已经定了。");
                return false;
            }
            QStringList differences;
            for (keyaccess::Property p : production::writtenProperties())
                if (readBack.get(p) != k.record.get(p))
                    differences << QString::fromUtf8(keyaccess::propertyName(p));
            // Any written property that differs between the read-back and the stored record makes
            // the key Failed, with the differing property names joined in detail. The caller's key
            // is then overwritten with the stored one.
            k.state = differences.isEmpty() ? KeyState::Verified : KeyState::Failed;
            k.detail = differences.join(u'；');
            key = k;
            return true;
        }
    *error = QStringLiteral(u"没有这个加密狗。");
    return false;
}

bool MemoryStore::releaseClaim(const production::OrderKey &key, QString *error)
{
    for (auto &k : keys)
        if (k.id == key.id && k.state == KeyState::Claimed && !k.entryId) {
            k.state = KeyState::Interrupted;
            return true;
        }
    *error = QStringLiteral(u"不能作废。");
    return false;
}

std::optional<production::WrittenLicence> MemoryStore::writtenLicence(
    const QString &serial, QString *error)
{
    error->clear();
    // Searching from the end finds the newest verified key with this serial first. The main
    // window's list is checked only when no verified key matches.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
        if (k->state != KeyState::Verified || QString::fromStdString(k->record.SerNo) != serial)
            continue;
        for (const auto &order : orderList)
            if (order.id == k->id / 1000000)
                return production::WrittenLicence{
                    serial, order.number, order.customer, QStringLiteral(u"批量写狗")};
    }
    if (windowWrites.contains(serial))
        return production::WrittenLicence{serial, QString(), QString(), QStringLiteral(u"主窗口")};
    return std::nullopt;
}

std::optional<production::Progress> MemoryStore::progress(
    const production::Order &order, QString *error)
{
    if (!failure.isEmpty()) {
        *error = failure;
        return std::nullopt;
    }
    // Every key of the order lands in exactly one count, by its state.
    production::Progress p{order.quantity, 0, 0, 0};
    for (const auto &k : keys) {
        if (k.id / 1000000 != order.id)
            continue;
        switch (k.state) {
        case KeyState::Claimed: ++p.inFlight; break;
        case KeyState::Verified: ++p.produced; break;
        case KeyState::Failed:
        case KeyState::Mismatch:
        case KeyState::Interrupted: ++p.failed; break;
        }
    }
    return p;
}
