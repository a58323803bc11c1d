#pragma once

#include "production/productionstore.h"

#include "keyaccess/keycomponent.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace frame {
class MessageService;
}

// Produces the keys of one order: for each key it asks for the key, reads it (the swap guard),
// takes the next serial, writes it through the ledger and reads it back to compare. Every key
// command uses a fresh component instance; every question goes through the message service.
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
        Produced, // written and verified
        Failed, // the write failed; the operator put the key aside
        Retry, // the write failed; the operator wants the same key written with a new serial
        Refused, // the key could not be read or was already written; ask again
        Cancelled, // the operator cancelled the question for the next key
        Finished, // the order has all its keys
        Halted, // a verification failed or the ledger could not be reached
    };

    ProductionEngine(production::ProductionStore &store, keyaccess::KeyFactory keys,
        frame::MessageService &messages, Identity identity, QWidget *dialogParent = nullptr);

    void setOrder(const production::Order &order);
    const production::Order &order() const { return m_order; }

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
    production::Progress progress() const { return m_progress; }
    // Keys produced per minute by this station since start().
    double keysPerMinute() const;
    // Refreshes the counts from the store; false (and a message) when the store fails.
    bool refreshProgress(QString *error);

signals:
    void progressChanged();
    void keyFinished(const production::OrderKey &key);
    void finished(Step last);

private:
    void next();
    Step writeAndVerify(production::OrderKey &key, int position);
    std::optional<QString> readBackDifferences(const keyaccess::LicenceRecord &written);

    production::ProductionStore &m_store;
    keyaccess::KeyFactory m_keys;
    frame::MessageService &m_messages;
    Identity m_identity;
    QWidget *m_parent;
    production::Order m_order;
    production::Progress m_progress;
    QString m_lastWritten;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_retry = false;
    int m_sessionProduced = 0;
    QElapsedTimer m_sessionClock;
};
