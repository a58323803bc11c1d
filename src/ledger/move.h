#pragma once

#include "chain.h"
#include "ledger.h"

#include <QString>
#include <QStringList>

// A desk's SQLite ledger moved into the shared PostgreSQL ledger (lanyao-ledger move;
// docs/ledger.md, "Moving a desk's ledger to the shared ledger").
namespace ledger {

struct MoveReport
{
    enum class Kind {
        Moved,
        // The desk ledger's head was moved before: nothing was moved this time.
        AlreadyMoved,
        // Serials or order numbers of the desk are in the shared ledger: nothing was moved.
        Refused,
        // The desk's ledger holds nothing (its chain is empty): nothing to move.
        Empty,
    };
    Kind kind = Kind::Moved;
    // The desk ledger's head, which the shared chain records with the move.
    ChainHead deskHead;
    // AlreadyMoved: when that move was made, as the chain stamped it (UTC).
    QDateTime movedAt;
    // Refused: every conflict, one line each, in Chinese.
    QStringList conflicts;
    // Moved: the rows moved, and the shared ledger's head after the move.
    qint64 entries = 0;
    qint64 orders = 0;
    qint64 records = 0;
    qint64 keys = 0;
    ChainHead sharedHead;
    // Moved: why the desk's file could not be made read-only; empty when it was.
    QString readOnlyProblem;
};

// Moves the SQLite ledger `deskFile` into `shared`, a server ledger opened as its owner, in one
// transaction: every row of the ledger's and production's tables, with its times, stations,
// operators and outcomes, under new ids. The desk must hold every schema set of `shared`'s session
// (the ledger's and those added to it, production's) at this program's versions, and its chain
// must verify; nothing is written anywhere when a check fails. After the move the desk's file is
// kept, with its journal folded in, and made read-only.
Result<MoveReport> moveLedger(const QString &deskFile, Ledger &shared);

} // namespace ledger
