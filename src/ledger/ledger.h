#pragma once

#include "keyaccess/keycomponent.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// The licence ledger: every key write recorded before it reaches the key. What the windows and
// tools may ask of it is in this header; everything else in src/ledger/ is its own business.
namespace ledger {

class Session;

// Error numbers of the ledger, as KeyError numbers and in Failure. 2001–2099 are the ledger's;
// production keeps its own range from 2101.
namespace errc {
inline constexpr int Unavailable = 2001; // cannot be opened or reached
inline constexpr int NotRecorded = 2002; // a change could not be committed
inline constexpr int NewerSchema = 2003; // written by a newer lanyao
inline constexpr int BadLocation = 2004; // LANYAO_LEDGER or [ledger] url= cannot be used
inline constexpr int Corrupt = 2005; // the SQLite file is not a sound database
// Production reports the same kinds of failure of its own tables as these plus this offset
// (2101 its tables cannot be reached, 2102 a change not committed …).
inline constexpr int ProductionOffset = 100;
} // namespace errc

// Why something the ledger was asked to do did not happen: a number of errc and a Chinese text
// that says what to do.
struct Failure
{
    int number = errc::Unavailable;
    QString text;
};

// Empty when it worked.
using Status = std::optional<Failure>;

template <typename T> class Result
{
public:
    Result(T value)
        : m_value(std::move(value))
    { }
    Result(Failure failure)
        : m_value(std::move(failure))
    { }

    bool ok() const { return m_value.index() == 0; }
    const T &value() const { return std::get<0>(m_value); }
    T &value() { return std::get<0>(m_value); }
    const Failure &failure() const { return std::get<1>(m_value); }

private:
    std::variant<T, Failure> m_value;
};

enum class Outcome {
    Writing, // "写入中": recorded, WriteKey not finished
    Succeeded, // "成功"
    Failed, // "失败", with the error's number and description
    Unknown, // "结果未知": the writer ended or lost the ledger before recording the outcome
    Verified, // "成功，已校验": production read the key back and it matched
    VerificationFailed, // "校验失败", with the differences
};

// What the database stores ("writing", "verified" …) and what people read ("写入中",
// "成功，已校验" …): one table in labels.cpp. Rewording a label never touches stored entries.
QString outcomeCode(Outcome outcome);
std::optional<Outcome> outcomeFromCode(const QString &code);
QString outcomeText(Outcome outcome);
std::optional<Outcome> outcomeFromText(const QString &text);
QList<Outcome> allOutcomes();

// The window or program an entry was written from, as the operator knows it: "主窗口" for the
// stored "main", "批量写狗" for "production" …; a source without a label as it is stored.
QString sourceText(const QString &source);
// A Version value with the edition it stands for, "100（乙版）"; a number without one as it is.
QString versionText(std::int16_t version);

enum class StoreKind { Off, SQLite, PostgreSQL };

// Where the ledger is, and where that was decided.
struct Location
{
    StoreKind kind = StoreKind::SQLite;
    // The SQLite file, or the PostgreSQL connection URI as given.
    QString target;
    // "LANYAO_LEDGER", the settings file that names it, or empty for the default.
    QString origin;
    // Set when the setting cannot be used (a malformed URL, …): what is wrong, in Chinese.
    QString problem;
};

// LANYAO_LEDGER if set, else [ledger] url= of the user's, then the system's lanyao.ini,
// else ledger.sqlite beside the key image. Reads the environment and the settings files only.
Location locate();
// One setting's value: "off", a postgresql:// or postgres:// URI, or a file path.
Location locationFrom(const QString &setting, const QString &origin);
// ledger.sqlite in the key image's folder.
QString defaultPath();
// The location for people: the file, or the URI; names where it was set.
QString describe(const Location &location);
// The location alone, as `lanyao-ledger path` prints it: "off", the file, or the URI.
QString pathText(const Location &location);

// A property's value as text: text as is, integers in decimal, flags as "1"/"0".
QString valueText(const keyaccess::Value &value);

// The station and the operator an entry records: the host name and the system user name.
QString stationName();
QString operatorName();

struct Entry
{
    qint64 id = 0;
    QDateTime time; // UTC
    QString serial;
    // The properties put, in the component's interface order.
    std::vector<std::pair<keyaccess::Property, keyaccess::Value>> properties;
    QString station;
    QString operatorName;
    QString source;
    QString orderReference;
    Outcome outcome = Outcome::Writing;
    std::optional<int> errorNumber;
    QString errorDescription;
    QString differences;
    QDateTime finished; // UTC; invalid while writing
};

// What a writer knows before WriteKey.
struct NewEntry
{
    std::vector<std::pair<keyaccess::Property, keyaccess::Value>> properties;
    QString source;
    QString orderReference;
};

struct Filter
{
    QString serialPrefix;
    QDateTime since; // UTC, inclusive; invalid for no bound
    QDateTime until; // UTC, exclusive
    std::optional<Outcome> outcome;
    QString orderReference;
};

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
    // Resolves a "结果未知" entry after the key was read (any operator, stamped as its settler;
    // a "写入中" one only by its writer): Succeeded or Failed, with the differences found.
    Status resolve(qint64 id, Outcome outcome, const QString &differences = {});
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

// Times as people read them, "yyyy-MM-dd HH:mm:ss" in local time. Asking the system for the local
// offset of each of many entries is slow, so it is asked once per hour of time and kept here.
class LocalTimes final
{
public:
    QString text(const QDateTime &utc);

private:
    QHash<qint64, int> m_offsets;
};

// Entries for spreadsheets and scripts. Times in local time for CSV, UTC ISO 8601 in JSON.
// The CSV is UTF-8; a file of it starts with csvBom() so that Chinese spreadsheet programs read
// it as UTF-8. One column per property of the record, after the entry's own columns.
QByteArray csvBom();
// One field of a CSV line, quoted when it holds a comma, a quote or a line end. Every CSV lanyao
// writes goes through it: a field that a spreadsheet would run as a formula (it starts with =, +,
// -, @, TAB or CR; a plain negative number such as -5 excepted) gets a leading ', as does a field
// that starts with ' itself.
QString csvField(const QString &text);
// The text of a field read from CSV, with the ' that csvField() put before it taken off again.
QString csvUnprotect(const QString &field);
QString csvHeader();
QString csvLine(const Entry &entry);
QString csvLine(const Entry &entry, LocalTimes &times);
QString jsonLine(const Entry &entry); // one compact JSON object
// The differences between what an entry recorded and a record read from a key, one line per
// property ("NetUserCount：台账 12，加密狗 11"); empty when they agree.
QString differences(const Entry &entry, const keyaccess::LicenceRecord &key);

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
