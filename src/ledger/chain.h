#pragma once

#include "ledger.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The ledger's event chain: every change of the ledger's and production's tables, appended in
// the transaction that makes it and linked to the event before it by
// hash = SHA-256(previous hash, event). Its head, a count and a hash that people write down or
// print, later proves that nothing before it was changed (docs/ledger.md, "The event chain").
namespace ledger {

struct ChainHead
{
    // The number of the last event; events are numbered from 1.
    qint64 count = 0;
    // Its hash in lower-case hex; 64 zeros for an empty chain. A head read back from a person may
    // hold only the first 16 digits or more.
    QString hash;

    // "1234:0123456789abcdef": the count and the first 16 hex digits of the hash.
    QString text() const;
};

// A head as text() writes it, with 16 to 64 hex digits; nullopt when the text is not one.
std::optional<ChainHead> parseHead(const QString &text);

// What verifyChain() found.
struct ChainCheck
{
    // Empty when every link holds and every table equals what the chain says; otherwise the first
    // event or row that does not, in Chinese, with what to do.
    QString problem;
    // The last event read: the head to write down.
    ChainHead head;
    // When the first event was sealed (UTC); invalid for an empty chain.
    QDateTime since;
    // The chain began with the rows that an existing ledger held when the chain was added.
    bool startedFromRows = false;
};

// The head of the chain as it is now.
Result<ChainHead> chainHead(Ledger &ledger);
// "台账链头 1234:0123456789abcdef" for the history window and the reports' footers; empty when
// the ledger is off or cannot be read (the head is a proof, never a guess).
QString chainHeadText(Ledger &ledger);
// Replays the chain: every link must hold and every chained table must equal what the chain says
// it is. With `earlier`, a head written down before, the chain's first earlier.count events must
// still be the ones that head was made from.
Result<ChainCheck> verifyChain(Ledger &ledger, const std::optional<ChainHead> &earlier = {});

} // namespace ledger
