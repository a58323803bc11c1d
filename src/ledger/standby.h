#pragma once

#include "ledger.h"

#include <QString>

#include <optional>

// Whether a shared ledger's server keeps a synchronous standby, the one arrangement under which
// the loss of the server loses no committed record (docs/ledger.md, "A standby server").
namespace ledger {

// What the server says of its standbys (ledger_standby_status()).
struct StandbyState
{
    // The server's synchronous_standby_names and synchronous_commit.
    QString standbyNames;
    QString commitLevel;
    // Standbys the primary waits for at each commit now, those it does not wait for, and those
    // whose state the ledger's owner may not read (without pg_read_all_stats).
    int synchronous = 0;
    int asynchronous = 0;
    int unknown = 0;
    // The connection reached a standby, which takes no writes.
    bool inRecovery = false;
    // "127.0.0.1:5433", the server reached; empty over a local socket.
    QString serverAddress;
};

// The state of the ledger's server; nullopt where the ledger is a file, which has no standby.
Result<std::optional<StandbyState>> standbyState(Ledger &ledger);

// What the state means for the records, in Chinese, with a warning when committed records could
// be lost with the server (or the floor would stop), and what to do.
struct StandbyVerdict
{
    QString text;
    bool warning = false;
};
StandbyVerdict judgeStandby(const StandbyState &state);

} // namespace ledger
