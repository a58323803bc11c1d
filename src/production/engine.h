#pragma once

#include "operator.h"
#include "productionstore.h"

#include "keyaccess/keycomponent.h"
#include "keyaccess/keyerror.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

namespace production {

// What the ledger keeps of a licence production overwrote at the operator's word, with the key
// that replaced it: "替换了序列号 OA-0001（生产单 OA，客户 济南分店）".
QString replacementNote(const WrittenLicence &replaced);

// Produces the keys of one order: for each key it asks for the key, reads it (the swap guard),
// takes the next serial with its ledger entry begun (one commit), writes it and reads it back to
// compare; the outcome and the read-back are the second commit. Every key command uses a fresh
// component instance; every question goes to the operator, typed.
class ProductionEngine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductionEngine)

public:
    struct Identity
    {
        QString station;
        QString operatorName;
    };

    enum class Step {
        Produced, // written and verified (or a cut-off write that read back whole)
        Failed, // the write failed; the operator put the key aside
        Retry, // the write failed; the operator wants the same key written with a new serial
        Refused, // the key could not be read, was already written, or held a cut-off write
                 // that did not read back whole; ask again
        Cancelled, // the operator cancelled the question for the next key
        Finished, // the order has all its verified keys
        InFlight, // every key the order still needs is being written elsewhere (told why)
        Halted, // a verification failed or the ledger could not be reached
    };

    ProductionEngine(
        ProductionStore &store, keyaccess::KeyFactory keys, Operator &person, Identity identity);

    void setOrder(const Order &order);
    const Order &order() const { return m_order; }

    // One key, start to end. `ask` is false when the operator chose to retry the key that is
    // still inserted.
    Step produceOne(bool ask = true);

    // Runs keys one after another through the event loop until the order is done, the operator
    // cancels or a key halts production.
    void start();
    // Stops after the current key.
    void stop();
    bool isRunning() const { return m_running; }

    // The order's counts as the store last reported them (all stations).
    Progress progress() const { return m_progress; }
    // Keys produced per minute by this station since start().
    double keysPerMinute() const;
    // Refreshes the counts from the store; false (and a message) when the store fails.
    bool refreshProgress(QString *error);
    // What the automatic backup after the last run did, for the status line; empty when none.
    const QString &backupNote() const { return m_backupNote; }

signals:
    void progressChanged();
    void keyFinished(const OrderKey &key);
    void finished(Step last);

private:
    void next();
    // Records a key whose outcome could not be saved before; false and the message when that
    // still fails.
    bool recordUnsaved(QString *error);
    // Reads the key in the slot: a step to end this key with when it is refused (or settled), or
    // nothing to go on and write it, with `replaced` set when the operator chose to overwrite a
    // written licence.
    std::optional<Step> guardKey(QString *replaced);
    Step writeAndVerify(OrderKey &key, int position, const QString &replaced);
    Step settleByReadBack(OrderKey key);
    Step writeCutOff(const QString &serial, int position);
    std::optional<QString> readBackDifferences(const keyaccess::LicenceRecord &written);
    // Reads the key in the slot with the read pattern into `read`; the failure when it cannot.
    std::optional<keyaccess::KeyError> readBack(keyaccess::LicenceRecord *read);

    ProductionStore &m_store;
    keyaccess::KeyFactory m_keys;
    Operator &m_operator;
    Identity m_identity;
    Order m_order;
    Progress m_progress;
    QString m_lastWritten;
    // A key written and read back whose outcome the store could not take: recorded first when
    // production goes on.
    struct Unsaved
    {
        Order order;
        OrderKey key;
    };
    std::optional<Unsaved> m_unsaved;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_retry = false;
    int m_sessionProduced = 0;
    QString m_backupNote;
    QElapsedTimer m_sessionClock;
};

} // namespace production
