#pragma once

#include "ledger.h"

#include "keyaccess/keycomponent.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The recording key factory: windows' and tools' key writes recorded in the ledger
// (recording.cpp).
namespace ledger {

// What a recording factory is told and tells back, shared with the code that set it up.
struct RecordingContext
{
    // "main", "extended", a tool's name or "production".
    QString source;
    QString orderReference;
    // Told when a key was written but its outcome could not be recorded.
    std::function<void(const QString &message)> notRecorded;
    // The entry the last WriteKey was recorded under.
    std::optional<qint64> lastEntryId;
    // Set where the writes through the factory are recorded by their caller: production begins
    // each write's entry in the commit that takes its serial, and records its outcome with the
    // read-back. Instances are then handed out as they are, and record nothing.
    bool callerRecords = false;
    // The station's witness was checked at the first write (witness.h); what it found is told
    // through notRecorded, once.
    bool witnessChecked = false;
};

// The same factory, but each instance records its puts and its WriteKey in the ledger: a
// "写入中" entry committed before the inner WriteKey, its outcome after. When the entry cannot
// be committed, WriteKey throws a KeyError of errc before the inner WriteKey is called. Makes no
// call of its own to the component. With the ledger off, instances are handed out unwrapped.
keyaccess::KeyFactory recordingKeyFactory(keyaccess::KeyFactory inner,
    std::shared_ptr<Ledger> ledger, std::shared_ptr<RecordingContext> context);
keyaccess::KeyFactory recordingKeyFactory(keyaccess::KeyFactory inner,
    std::shared_ptr<Ledger> ledger, const QString &source, const QString &orderReference = {},
    std::function<void(const QString &message)> notRecorded = {});

} // namespace ledger
