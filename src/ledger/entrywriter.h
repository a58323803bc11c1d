#pragma once

#include "ledger.h"

#include <memory>

namespace ledger {
class Session;
} // namespace ledger

// The ledger's writes of entries, one form per store, chosen once when the ledger first connects:
// the program's own statements on SQLite (sqliteentrywriter.cpp, where the moves of
// docs/ledger.md "Who may make which move" are checked), the schema's functions on PostgreSQL
// (serverentrywriter.cpp, where the server checks them). tests/ledger/tst_statemachine.cpp holds
// both to one table of moves.
namespace ledger::detail {

struct Pending;

class EntryWriter
{
public:
    virtual ~EntryWriter() = default;

    // A new "写入中" entry, its properties in the component's order; its id. A production write
    // is linked to the key it writes by the schema, in the caller's transaction when one is open.
    virtual Result<qint64> begin(const NewEntry &entry) = 0;
    // `gone` is set when the entry takes the outcome no more (not "写入中", or not the writer's).
    virtual Status finish(const Pending &outcome, bool *gone) = 0;
    virtual Status verify(qint64 id, Outcome outcome, const QString &differences) = 0;
    // Settles entry `id` by the read-back of its key: the store compares it with what was
    // written, Succeeded when nothing differs, otherwise Failed with the differences.
    virtual Status resolve(qint64 id, const keyaccess::LicenceRecord &readBack) = 0;
    virtual Status markAbandoned(qint64 id) = 0;
};

std::unique_ptr<EntryWriter> sqliteEntryWriter(Session &session);
std::unique_ptr<EntryWriter> serverEntryWriter(Session &session);

} // namespace ledger::detail
