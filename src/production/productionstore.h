#pragma once

#include "order.h"

#include "keyaccess/keycomponent.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace production {

// Where a key of an order stands. Stored as the text of `stateName`.
enum class KeyState {
    Claimed, // serial taken; the write has not finished (or its station stopped)
    Verified, // written, read back and equal
    Failed, // the write failed or never reached the key; the serial stays burnt
    Mismatch, // written, but the key read back differs
    // its writer ended before the outcome was known (a crash, a lost ledger): the serial is
    // burnt unless a read-back of the key settles it as verified or failed
    Interrupted,
};

QString stateName(KeyState state);
std::optional<KeyState> stateFromName(const QString &name);
// The outcome as the operator reads it in the window and the reports.
QString stateText(KeyState state);

// One serial taken from an order.
struct OrderKey
{
    std::int64_t id = 0;
    std::int64_t sequence = 0; // counter of a pattern order, row index of an imported one
    keyaccess::LicenceRecord record; // what is written
    KeyState state = KeyState::Claimed;
    QString detail; // the error or the differences
    QDateTime time; // UTC, when the serial was taken
    QString station;
    QString operatorName;
    std::optional<std::int64_t> entryId; // the ledger entry of the write
};

struct Progress
{
    int quantity = 0;
    int produced = 0;
    int failed = 0;
    int inFlight = 0;

    int remaining() const { return std::max(0, quantity - produced); }
};

struct Claim
{
    // OrderComplete: the order has all its verified keys. InFlight: every key it still needs is
    // being written (by another station, or by one that stopped and has not been settled).
    enum class Status { Taken, OrderComplete, InFlight, NoSerialLeft, Error };
    Status status = Status::Error;
    OrderKey key;
    QString error;
};

// A licence the ledger records as written to a key (its write succeeded or was verified), in any
// order or from any window.
struct WrittenLicence
{
    QString serial;
    QString orderNumber; // empty for a write from a window or a tool
    QString customer; // the order's; empty without one
    QString source; // where it was written, as the operator knows it ("主窗口", "批量写狗" …)
};

// Orders and their serials, shared by every station. Each call commits on its own; failures come
// back as an operator's message.
class ProductionStore
{
public:
    virtual ~ProductionStore() = default;

    // Records a new order; for an imported order `records` holds one record per key. Sets the
    // order's id and creation time. Refused when the number is taken.
    virtual bool createOrder(
        Order &order, const std::vector<keyaccess::LicenceRecord> &records, QString *error)
        = 0;
    // nullopt with an empty error when there is no such order.
    virtual std::optional<Order> findOrder(const QString &number, QString *error) = 0;
    virtual std::optional<std::vector<Order>> orders(QString *error) = 0;
    // Every serial taken from the order, in the order they were taken.
    virtual std::optional<std::vector<OrderKey>> orderKeys(const Order &order, QString *error) = 0;
    // At most `limit` of them, newest first, taken before the key `beforeId` (0: the newest).
    virtual std::optional<std::vector<OrderKey>> orderKeysPage(
        const Order &order, int limit, std::int64_t beforeId, QString *error)
    {
        auto all = orderKeys(order, error);
        if (!all)
            return all;
        std::vector<OrderKey> page;
        for (auto it = all->rbegin(); it != all->rend() && int(page.size()) < limit; ++it)
            if (beforeId == 0 || it->id < beforeId)
                page.push_back(*it);
        return page;
    }

    // Takes the order's next serial atomically: no two callers, in any process on any station,
    // ever get the same one, and a serial once taken is never handed out again. Settles the
    // order's interrupted keys first (settleInterrupted), so that a crash never makes it short.
    virtual Claim claimNext(const Order &order, const QString &station, const QString &operatorName)
        = 0;
    // The same for a key about to be written, as one unit of work with its ledger entry: the
    // serial is taken and the write's "写入中" entry begun (key.entryId) in one commit, before
    // WriteKey. Write exactly the key's record then, through a factory that does not record it
    // again; finishKey() or writeFailed() records how it ended.
    virtual Claim claimForWrite(
        const Order &order, const QString &station, const QString &operatorName)
        = 0;
    // WriteKey of a key taken by claimForWrite() threw: its ledger entry becomes "失败" with the
    // error, or "结果未知" without a number (the component's process ended; the key may hold
    // the write). What cannot be committed now is committed at the ledger's next change.
    virtual void writeFailed(
        const OrderKey &key, std::optional<int> errorNumber, const QString &errorDescription)
        = 0;
    // Records what became of the key. For a key that was written and read back (verified or
    // mismatch) it also sets its ledger entry's verification, in the same commit.
    virtual bool finishKey(const OrderKey &key, QString *error) = 0;
    // The key of this order with that serial, whatever became of its write; nullopt with an
    // empty error when the serial was never taken from the order.
    virtual std::optional<OrderKey> findOrderKey(
        const Order &order, const QString &serial, QString *error)
        = 0;
    // Marks the order's keys whose writer ended before their outcome was known (their ledger
    // entry is "结果未知") as Interrupted: no longer in flight, the serial burnt.
    virtual bool settleInterrupted(const Order &order, QString *error) = 0;
    // Settles an Interrupted (or abandoned Claimed) key by the read-back of it: the store itself
    // compares what the key holds with the key's own write (with the order's terms for a key
    // never written); when nothing differs the key and its ledger entry become verified,
    // otherwise failed with the differences. One commit; false with a message when the key was
    // settled already. Without a read-back a key is never settled.
    virtual bool settleKey(OrderKey &key, const keyaccess::LicenceRecord &readBack, QString *error)
        = 0;
    // Releases a claimed key whose write was never begun, taken more than two minutes ago by the
    // store's clock, as Interrupted (its serial burnt), so that no login holds an order up: any
    // operator may. False with a message while the claim is younger, or once its write began.
    // claimForWrite() does this itself for the order's stale claims when they are all it lacks.
    virtual bool releaseClaim(const OrderKey &key, QString *error) = 0;
    // The newest licence with this serial that the ledger records as written, in any order or
    // window; nullopt with an empty error when there is none.
    virtual std::optional<WrittenLicence> writtenLicence(const QString &serial, QString *error) = 0;
    virtual std::optional<Progress> progress(const Order &order, QString *error) = 0;

    // Asked before each production run: false, with why, when production must not start (the
    // ledger no longer leads through the head this station last witnessed).
    virtual bool readyToRun(QString *error)
    {
        (void)error;
        return true;
    }
    // Told after a run that produced keys: the ledger's automatic backup, where one is set up.
    // What the status line says of it; empty when nothing was done.
    virtual QString runEnded() { return {}; }
};

} // namespace production
