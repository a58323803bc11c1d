#pragma once

#include "chain.h"
#include "entry.h"
#include "ledger.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Backups of a SQLite ledger and their restore (backup.cpp): lanyao-ledger backup and restore,
// and the automatic backups that [ledger] backup= asks for. A shared PostgreSQL ledger is backed
// up by its server's administrator with the server's own tools.
namespace ledger {

struct BackupMade
{
    QString file;
    // The copy's head: the live ledger's at the moment the copy was taken.
    ChainHead head;
    QDateTime at; // UTC
};

// A consistent copy of the ledger at `location` into `target`, taken while others keep writing
// (a read transaction: writers go on, readers are never held). Written to a temporary file beside
// the target, checked as lanyao-ledger verify checks, marked as lanyao's backup and only then
// renamed into place. Refuses the live ledger itself, a key image and any SQLite database that
// is not a lanyao backup, and says why; on PostgreSQL says who backs the ledger up and how.
Result<BackupMade> backupLedger(const Location &location, const QString &target);

// Whether the file is a backup lanyao made (SQLite's application id in its header says so).
bool isBackupFile(const QString &path);

// A write made on the ledger that was set aside by a restore, after the backup's head.
struct LaterWrite
{
    qint64 id = 0;
    QString serial;
    QString outcome; // as people read it
    QDateTime time;
};

struct RestoreDone
{
    ChainHead from; // the backup's head
    ChainHead recorded; // the restore's own event, where the witness starts again
    // The ledger set aside (its full path), empty when there was none.
    QString setAside;
    // The set-aside ledger leads through the backup's head: laterWrites are exactly what was
    // written after it. Otherwise they are the entries of the set-aside ledger that the backup
    // does not have at all.
    bool setAsideFollows = true;
    QList<LaterWrite> laterWrites;
};

// Puts the backup `file` in the place of the SQLite ledger at `location`: the copy is checked
// first (links, tables and the head it leads through) and refused when broken, the live ledger
// untouched; then the restore is recorded in the copy as one event ("restored from" the backup's
// head), the live ledger set aside under a name that says when, and the copy renamed into its
// place while no other program holds the ledger. The station's witness starts again from the
// restore's event. `prepare` is called with the copy before it is checked (production's tables).
Result<RestoreDone> restoreLedger(
    const Location &location, const QString &file, const std::function<void(Ledger &)> &prepare);

// The last automatic backup of a ledger, as kept beside the station's witness.
struct BackupRecord
{
    QDateTime at; // UTC
    bool ok = false;
    ChainHead head;
    QString file;
    QString why; // when it failed
};
std::optional<BackupRecord> lastBackup(const Location &location);
// "上次备份：2026-12-14 09:30:00，链头 1234:0123456789abcdef" or why it failed; empty when the
// station made none.
QString lastBackupText(const Location &location);

// An automatic backup into settings.folder, named by the time, keeping the newest settings.keep;
// recorded for lastBackup(). Never changes the live ledger.
Result<BackupMade> automaticBackup(const Location &location, const BackupSettings &settings);
// Whether the folder already holds a backup made today (local date) by automaticBackup().
bool backedUpToday(const BackupSettings &settings);

} // namespace ledger
