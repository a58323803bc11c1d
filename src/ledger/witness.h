#pragma once

#include "chain.h"
#include "ledger.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The station's witness of the event chain: after each change it commits, a station keeps the
// head it saw in a small file of its own, one per ledger location, and later checks that the
// ledger still leads through the last of them (docs/ledger.md, "What a witness proves"). An owner
// who rewrites or cuts the ledger, or puts an older copy of its file back, must then also reach
// every desk's file.
namespace ledger {

struct WitnessedHead
{
    QDateTime at; // UTC
    ChainHead head; // the whole 64-digit hash
    // A restore of a backup (lanyao-ledger restore) started the witness again from its recorded
    // event: the heads before this one are of the ledger that was set aside.
    bool rebased = false;
    QString note;
};

struct Witnessed
{
    // The witness file, and the ledger it witnesses as its first line names it.
    QString file;
    QString ledger;
    // Oldest first.
    QList<WitnessedHead> heads;
};

// The witness file of a ledger location: in the folder LANYAO_WITNESS names, else in lanyao's
// folder of the user's data ("witness/" beside the key image's default place), named by a hash
// of the location.
QString witnessPath(const Location &location);
// What this station witnessed of a ledger; no heads when it witnessed nothing yet.
Result<Witnessed> witnessedHeads(const Location &location);
// Empty when the ledger still leads through the last head this station witnessed since its last
// re-base (or it witnessed nothing); otherwise what no longer holds, in Chinese, with what to do.
// Until a check passes, the session of `ledger` keeps no more heads, so the station goes on
// saying so.
Result<QString> checkWitness(Ledger &ledger);
// The one explicit re-base of a witness: a restore recorded as the event whose head is `head`.
// Written through a temporary file and renamed, so that it is on disk before the restore is said
// to be done.
Status rebaseWitness(const Location &location, const ChainHead &head, const QString &note);

namespace detail {

// The witness of one session: notes heads after commits, checks at the connection's start.
class Witness final
{
public:
    // Appends the head as seen now, unless this witness found the chain broken or is off.
    void note(const Location &location, const ChainHead &head);
    // The check of checkWitness() against the chain's event `count` hash, read by `hashAt`.
    Result<QString> check(const Location &location,
        const std::function<Result<std::optional<QString>>(qint64 seq)> &hashAt);
    // No heads are kept while the chain does not lead through the last one witnessed.
    bool broken() const { return m_broken; }

private:
    bool m_broken = false;
    bool m_folderMade = false;
};

} // namespace detail

} // namespace ledger
