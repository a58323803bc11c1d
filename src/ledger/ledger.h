#pragma once

#include "entry.h"
#include "failure.h"
#include "labels.h"
#include "location.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The licence ledger: every key write recorded before it reaches the key. What the windows and
// tools may ask of it is in this header and the ones beside it (failure.h, labels.h, location.h,
// entry.h, export.h, recording.h, summary.h, chain.h); everything else in src/ledger/ is its own
// business.
class QSqlDatabase;

namespace ledger {

class Session;

// One ledger, opened at its first use and kept open. Not thread-safe: use it on the thread
// that made it. Every call reports failure by its result, with a Chinese text.
class Ledger final
{
public:
    // The ledger locate() finds, looked for at first use.
    Ledger();
    explicit Ledger(Location location);
    ~Ledger();
    Ledger(const Ledger &) = delete;
    Ledger &operator=(const Ledger &) = delete;

    const Location &location();
    bool isOff();

    // Connects, creates or migrates the schema, and marks entries of this station whose writer
    // has ended as "结果未知". Every other call does this first; calling it again is cheap.
    Status open();
    // The schema version the database has, and the newest this program knows for a store.
    Result<int> schemaVersion();
    static int knownSchemaVersion(StoreKind kind);

    // Commits a new "写入中" entry with the time, station and operator; returns its id.
    // Also settles the outcomes that earlier calls could not commit.
    Result<qint64> addEntry(const NewEntry &entry);
    // Commits the outcome of WriteKey for an entry still "写入中".
    Status finish(qint64 id, Outcome outcome, std::optional<int> errorNumber = {},
        const QString &errorDescription = {});
    // Marks an entry whose outcome could not be committed, to be settled at the next change.
    void settleLater(qint64 id, Outcome outcome, std::optional<int> errorNumber = {},
        const QString &errorDescription = {});
    // A read-back of a written key: "成功，已校验", or "校验失败" with the differences. The entry
    // is "成功" (verified by its writer or its settler), or still "写入中" when its writer
    // records the outcome with the read-back.
    Status setVerification(qint64 id, bool verified, const QString &differences = {});
    // Resolves a "结果未知" entry by the read-back of its key (any operator, stamped as its
    // settler; a "写入中" one only by its writer): the store compares the read-back with what
    // was written itself, Succeeded when nothing differs, otherwise Failed with the differences.
    // Nothing is settled without a read-back.
    Status resolve(qint64 id, const keyaccess::LicenceRecord &readBack);
    // Gives up an entry still "写入中" as "结果未知": its writer (the station's sweep at start),
    // or another operator once it has been writing for ten minutes, stamped as its settler.
    Status markAbandoned(qint64 id);

    // Newest first; afterId > 0 continues after that entry.
    Result<QList<Entry>> entries(const Filter &filter, int limit, qint64 afterId = 0);
    Result<qint64> count(const Filter &filter);
    Result<std::optional<Entry>> entry(qint64 id);
    Result<std::optional<Entry>> newestForSerial(const QString &serial);
    // The newest entry of the serial whose write succeeded ("成功" or "成功，已校验"): the licence
    // the key holds as far as the ledger knows, from any window, tool or order.
    Result<std::optional<Entry>> newestWritten(const QString &serial);
    // The station's last write when it was cut off ("结果未知": its writer ended before the
    // outcome); what a key that holds no licence of the ledger was last being written with.
    Result<std::optional<Entry>> interruptedLastWrite(const QString &station);

    // The open connection, for the subsystems that keep tables of their own in the ledger
    // (created by their migrations). Valid after open() succeeded.
    QSqlDatabase database();
    StoreKind kind();
    // The SQL session the subsystems share (session.h): they add their migrations to it and run
    // their statements and transactions through it.
    Session &session();

private:
    class Store;
    std::unique_ptr<Store> m_store;
};

} // namespace ledger
