#pragma once

#include <QString>

namespace production {

struct WrittenLicence;

// What production asks of the operator and tells them, typed: the production window answers
// through its message boxes, a test or a worker process through a fake. Progress and the end of
// a run are the engine's signals.
class Operator
{
public:
    virtual ~Operator() = default;

    // Asks for blank key `position` of `quantity`; false when the operator cancels.
    virtual bool insertKey(int position, int quantity) = 0;
    // The key in the slot could not be read; `reason` says why.
    virtual void keyUnreadable(const QString &reason) = 0;
    // The key in the slot already holds a serial of this order (or the one just written).
    virtual void keyAlreadyWritten(const QString &serial) = 0;
    // The key in the slot holds a serial of this order whose write was cut off (a crash, a lost
    // ledger), now settled by reading it back: counted as produced when `differences` is empty,
    // its serial burnt otherwise.
    virtual void interruptedKeySettled(const QString &serial, const QString &differences) = 0;
    // The key in the slot holds a licence written before (another order, or a window): true only
    // when the operator chose to overwrite it, which voids that licence.
    virtual bool overwriteWrittenKey(const WrittenLicence &onKey) = 0;
    // The write of key `position` failed: true to write the same key again with a new serial,
    // false to put it aside and take the next one.
    virtual bool retryAfterFailure(int position, const QString &serial, const QString &reason) = 0;
    // Key `position` was written but what became of it could not be saved: production stops.
    virtual void notSaved(int position, const QString &serial, const QString &reason) = 0;
    // Key `position` read back different: production stops.
    virtual void verificationFailed(int position, const QString &serial, const QString &differences)
        = 0;
    // The order cannot go on (the ledger failed, no serial left): production stops.
    virtual void stopped(const QString &reason) = 0;
};

} // namespace production
