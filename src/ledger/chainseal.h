#pragma once

#include "chain.h"
#include "ledger.h"
#include "moves.h"
#include "session.h"

// The sealing of a SQLite transaction's changes into the event chain (chain.cpp), called by the
// session's Transaction; the chain's public side is chain.h.
namespace ledger {

namespace detail {

// The last change the triggers noted before a transaction (0 when there is no chain yet):
// Transaction notes it at its start where the program seals events.
Result<qint64> chainEnd(Session &session, Area area);
// Seals the changes noted after `after` into the chain, in order, before the transaction commits:
// the row as it now is, the time and the system user, and the hash. Changes noted before it,
// made without the program, are left as they are, for verifyChain() to report. A migration's
// changes are sealed as "migration", every other as "program". `sealed`, when given, is set to
// the new head if any event was sealed.
Status sealChain(Session &session, qint64 after, Area area, bool migration = false,
    std::optional<ChainHead> *sealed = nullptr);
// Appends one event that changes no row (a restore) in the open transaction, sealed as the
// program seals; the new head.
Result<ChainHead> appendEvent(Session &session, const QByteArray &via, const QByteArray &change,
    const QByteArray &table, const QByteArray &key, const QByteArray &row);
// An event's hash over the previous one's, in lower-case hex: the server's chain_event_hash().
QByteArray eventHash(const QByteArray &previous, const ChainEvent &event);

} // namespace detail

} // namespace ledger
