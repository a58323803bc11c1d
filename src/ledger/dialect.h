#pragma once

#include "ledger.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class QSqlDatabase;

// Every place where SQLite and PostgreSQL need different SQL or handling: the ledger, production
// and the tools ask which store they talk to only here. The other code that reads a StoreKind
// only decides it from the setting and names it (location.cpp: locationFrom(), describe()) or
// hands it on (Ledger::kind(), Session::kind()).
namespace ledger::dialect {

// Whether the ledger is switched off (LANYAO_LEDGER=off): there is no store at all.
bool isOff(StoreKind kind);
// Whether the store is a server that can go away between two calls (PostgreSQL): a connection
// idle for a moment is asked whether it still answers, and one that was lost is made again. Its
// errors are SQLSTATEs; a file's (SQLite) are SQLite's result codes and name the file.
bool isServer(StoreKind kind);
// The file that holds the database (SQLite); empty for a server.
QString databaseFile(const Location &location);
// What the database file's name ends with in the files that hold it: itself and its journals.
QStringList databaseFileSuffixes();

// The Qt driver, and the Debian package that has it.
QString driverName(StoreKind kind);
QString driverPackage(StoreKind kind);
// Sets `db` (of driverName()) up to reach `location`. A SQLite file that does not exist yet is
// made first, readable by its owner only; the failure says why it could not be.
Status configure(QSqlDatabase &db, const Location &location, int busyTimeoutMs);
// Opens the connection configured; false with db.lastError() set when it could not be opened.
bool open(QSqlDatabase &db, StoreKind kind);
// Settings made once per connection; failures are left for the first real statement to report.
QStringList connectionSettings(StoreKind kind, int busyTimeoutMs);

// The folder of a subsystem's migration files for this store.
QString migrationFolder(StoreKind kind);
// SELECT of one row and column, true when the table named by the one bound value exists.
QString tableExists(StoreKind kind);
// SELECT of one row and column: how many tables of its own the database has, where a store
// without lanyao's schema may be another program's (SQLite); empty where that is not asked.
QString ownTables(StoreKind kind);
// Starts a transaction that holds the write lock from its first statement (SQLite takes it only
// at the first write otherwise, and a read-then-write transaction then fails at once when another
// connection committed in between, whatever the busy timeout).
QString begin(StoreKind kind);
// Serialises migrations of several programs inside the transaction; empty where begin() does.
QString migrationLock(StoreKind kind, int key);
// The script run after a subsystem's steps were applied (a Qt resource): the operators' rights
// on every table and function of the schema, in one place for every step and for the
// administrators' setup file. Empty where the store has no roles (SQLite).
QString operatorRights(StoreKind kind);
// Whether the program writes through the schema's functions instead of its own statements.
// PostgreSQL: operators hold no right to write a table; the functions (ledger step 4, production
// step 2) allow only the legal moves and stamp the operator and the time from the server. SQLite
// has no roles: the program's statements write the tables and stamp both themselves.
bool writesThroughFunctions(StoreKind kind);
// Whether the program seals the event chain's new events before each commit (SQLite, which has
// no SHA-256), or the server's triggers seal each as it is appended (PostgreSQL, ledger step 8).
bool programSealsEvents(StoreKind kind);
// A row of a chained table (named t in the query) as the chain holds it, one JSON text:
// PostgreSQL's own form of the row; on SQLite an object of `columns`, in their order.
QString chainedRow(StoreKind kind, const QStringList &columns);
// A text column or expression as the UTF-8 bytes the chain hashes: SQLite hands its stored bytes
// over as they are, where reading the text would convert it to UTF-16 and back.
QString textBytes(StoreKind kind, const QString &expression);
// Whether a write function refused the change (its SQLSTATEs are of class LY): for good, unlike a
// server that could not be reached.
bool refusedByFunction(const QSqlError &error);
// A move the schema refused: the code of class LY ("LY001") and the first line of the reason,
// which names the entry or key. The server's functions raise the code as the SQLSTATE; a trigger
// of the SQLite schema, which has no codes of its own to raise, puts it at the start of its
// message ("LY001 …"). Nothing for any other error.
struct SchemaRefusal
{
    QString code;
    QString detail;
};
std::optional<SchemaRefusal> schemaRefusal(const QSqlError &error, StoreKind kind);
// Appended to an INSERT whose new id insertedId() then reads.
QString returningId(StoreKind kind);
std::optional<qint64> insertedId(QSqlQuery &query, StoreKind kind);
// A condition on `column` for values starting with `prefix`, its values appended in order.
QString prefixTerm(
    StoreKind kind, const QString &column, const QString &prefix, QVariantList *values);
// The integer under `name` in the JSON object that `column` holds as text; NULL where the
// object has none. `name` is a property's name from the program, never the operator's input.
QString jsonInteger(StoreKind kind, const QString &column, const QString &name);

// SELECT of the server's standby (ledger_standby_status(), ledger step 11); empty where the store
// is a file, which has no standby.
QString standbyQuery(StoreKind kind);
// Whether the store can take a desk's ledger moved into it (lanyao-ledger move).
bool takesMoves(StoreKind kind);
// Folds a file's journal into it, so that it can be read without write rights (a desk's ledger
// kept read-only after its move); empty where the store is no file.
QString singleFileMode(StoreKind kind);

} // namespace ledger::dialect
