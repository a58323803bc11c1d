#pragma once

#include "keyaccess/keycomponent.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace ledger {
class Ledger;
struct RecordingContext;
} // namespace ledger

namespace frame {

class MessageService;

// What a window is given instead of reaching for globals: how to create the key component,
// how to ask the operator, and what time it is.
struct Services
{
    keyaccess::KeyFactory keys;
    MessageService *messages = nullptr;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // The ledger every write through keys is recorded in (opened at the first write), and what
    // the recording knows: the source, an order reference, the entry of the last write.
    std::shared_ptr<ledger::Ledger> ledger = {};
    std::shared_ptr<ledger::RecordingContext> recording = {};
    // The production order named on the command line (--order), for the window that produces it.
    QString order = {};
};

} // namespace frame
