#pragma once

#include "ledger.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// Every place where SQLite and PostgreSQL need different SQL or handling; no other file of the
// ledger or of production asks which store it talks to.
namespace ledger::dialect {

// The Qt driver, and the Debian package that has it.
QString driverName(StoreKind kind);
QString driverPackage(StoreKind kind);
// The folder of a subsystem's migration files for this store.
QString migrationFolder(StoreKind kind);
// Settings made once per connection; failures are left for the first real statement to report.
QStringList connectionSettings(StoreKind kind, int busyTimeoutMs);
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
// Whether a write function refused the change (its SQLSTATEs are of class LY): for good, unlike a
// server that could not be reached.
bool refusedByFunction(const QSqlError &error);
// Appended to an INSERT whose new id insertedId() then reads.
QString returningId(StoreKind kind);
std::optional<qint64> insertedId(QSqlQuery &query, StoreKind kind);
// A condition on `column` for values starting with `prefix`, its values appended in order.
QString prefixTerm(
    StoreKind kind, const QString &column, const QString &prefix, QVariantList *values);

} // namespace ledger::dialect
