#pragma once

#include "ledger.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The one SQL session of a program's ledger database, shared by the ledger and production: the
// named connection and its reopening after a lost server, transactions, prepared statements,
// the subsystems' migrations and the mapping of driver errors to numbered Chinese errors.
namespace ledger {

// Whose number range a failure is reported in: production's numbers are the ledger's plus
// errc::ProductionOffset.
enum class Area { Ledger, Production };

// One subsystem's schema: numbered files NNNN-name.sql in `folder`/sqlite and
// `folder`/postgresql (Qt resources), their versions recorded in `table`.
struct MigrationSet
{
    QString subsystem; // for people: "台账", "生产单"
    QString folder; // ":/ledger/migrations"
    QString table; // "ledger_schema"
    Area area = Area::Ledger;
};

// The newest version of a set that this program knows for a store. Each store has the steps it
// needs: a step may exist for one store only, and versions may have gaps.
int knownVersion(const MigrationSet &set, StoreKind kind);

class Session final
{
public:
    explicit Session(std::optional<Location> location);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const Location &location();
    StoreKind kind();
    // The SQLite file or the server's URI, as failures name it.
    QString where() { return location().target; }

    // Applied at every connection, in the order added, after the newer-schema check of each.
    void addMigrations(MigrationSet set);
    const std::vector<MigrationSet> &migrationSets() const { return m_sets; }
    // Connects unless connected (again after a broken server connection), refuses a schema newer
    // than this program and applies the migrations. Cheap when connected.
    Status open();
    // Counts connections made: state kept per connection compares it.
    int generation() const { return m_generation; }
    QSqlDatabase database() const;
    void close();

    // The version of a set the database has (0 before its first migration).
    Result<int> schemaVersion(const MigrationSet &set);

    QSqlQuery prepare(const QString &sql);
    // The same, prepared once per connection and kept: bind, exec, read.
    QSqlQuery &cached(const QString &sql);
    // Text made from the schema as this connection found it (a chained table's row query), kept
    // until the connection ends, as migrations run only as it begins; empty until first set.
    QString &schemaText(const QString &name) { return m_schemaTexts[name]; }
    // Runs a prepared INSERT … that was given dialect's returning clause; the new row's id.
    Result<qint64> insert(const QString &sql, const QVariantList &values, Area area = Area::Ledger);
    // Appends " RETURNING id" where the store needs it for insert().
    QString returningId();
    // Whether writes go through the schema's functions (dialect.h): call() instead of the
    // program's own statements.
    bool writesThroughFunctions();
    // Runs SELECT * FROM function(?, …) with the values bound; the one row it answers. `refused`
    // is set when the function refused the change for good (not for a server out of reach).
    Result<QVariantList> call(const QString &function, const QVariantList &values,
        Area area = Area::Ledger, bool *refused = nullptr);

    // A failed call as a Failure (a broken server connection is made again at the next open()).
    Failure failed(const QSqlQuery &query, Area area = Area::Ledger);
    Failure failed(const QSqlError &error, Area area = Area::Ledger);

    // A condition on `column` for values starting with `prefix` (see dialect.h).
    QString prefixTerm(const QString &column, const QString &prefix, QVariantList *values);

private:
    friend class Transaction;
    Status connect();
    // The version of each set the database has, or the refusal of a schema newer than this
    // program knows.
    Result<std::vector<int>> checkedVersions();
    // A database without any of lanyao's sets (versions all 0) that has tables of its own is
    // another program's: refused before anything could change it.
    Status refuseForeign(const std::vector<int> &versions);
    // Whether a server connection that was idle for a while still answers.
    bool answers();
    Status migrate(const MigrationSet &set);
    // Runs the statements of a script file (a Qt resource) in the open transaction.
    std::optional<QSqlError> runScript(const QString &path);

    std::optional<Location> m_location;
    const QString m_connection;
    bool m_open = false;
    bool m_reconnect = false;
    // A transaction is open: the connection is kept, whatever happens, until it ends.
    int m_transactions = 0;
    QElapsedTimer m_sinceCheck;
    int m_generation = 0;
    std::vector<MigrationSet> m_sets;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_cache;
    QHash<QString, QString> m_schemaTexts;
    std::unique_ptr<QSqlQuery> m_unprepared;
    // Why the last prepare failed: the exec that follows reports only its own, lesser error.
    QSqlError m_prepareError;
};

// A transaction on the session's connection that takes the write lock at once on SQLite
// (BEGIN IMMEDIATE) and is a plain one on PostgreSQL. Rolls back unless committed. Made while
// another is open, it joins that one: its commit does nothing, the outer one decides.
class Transaction final
{
public:
    explicit Transaction(Session &session, Area area = Area::Ledger);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Set when the transaction could not be begun.
    const Status &failure() const { return m_failure; }
    Status commit();

private:
    void end(const QString &statement);

    Session &m_session;
    Area m_area;
    Status m_failure;
    bool m_open = false;
    bool m_joined = false;
    // The last change the chain's triggers noted before this transaction, where the program seals
    // the chain (SQLite): the changes after it are this transaction's.
    qint64 m_chainEnd = 0;
};

// The one map from the drivers' errors to numbered Chinese failures (errors.cpp).
//
// A failed database call as a Chinese text that says what to do, with the driver's reason;
// `where` is the SQLite file or the server's URI.
Failure failureFrom(
    const QSqlError &error, StoreKind kind, const QString &where, Area area = Area::Ledger);
// A failed migration step of `subsystem` (to `version`): an account without the right to make
// tables is told to ask the administrator; anything else as failureFrom().
Failure migrationFailure(const QSqlError &error, StoreKind kind, const QString &where,
    const QString &subsystem, int version, Area area);
// A database whose schema of `subsystem` is at `found`, newer than the `known` of this program.
Failure newerSchema(
    const QString &where, const QString &subsystem, int found, int known, Area area);
// A failure of the ledger's range in the area's: production's numbers are the ledger's plus
// errc::ProductionOffset. One already in production's range stays as it is.
Failure inArea(Failure failure, Area area);
// A move that the ledger's rules do not allow (docs/ledger.md, "Who may make which move"), the
// same on both stores: the server's functions refuse with SQLSTATE LY001…LY005 in this order,
// the program on SQLite with these. `detail` names the entry or key and why.
enum class Refusal {
    NotNow, // LY001: the entry or key is not in a state that allows this move
    NotYours, // LY002: another login's write, key or order
    NotThisKeysWrite, // LY003: the entry named is not the key's own write
    OrderRefuses, // LY004: the order does not take this change
    BadValues, // LY005: the values break the program's rules
};
Failure refusal(Refusal kind, const QString &detail, Area area = Area::Ledger);
// "错误 2102：…", as production and the tools show a Failure in one line of text.
QString describe(const Failure &failure);

// Qt binds a null QString as NULL; the ledger's text columns hold empty text instead.
QString sqlText(const QString &value);
// A nullable integer column's value.
QVariant sqlNumber(std::optional<qint64> value);
// Times are stored as UTC "2026-12-12T08:30:00.123Z", so that they sort as text on both stores.
QString timeText(const QDateTime &utc);
QDateTime timeFromText(const QString &text);

} // namespace ledger
