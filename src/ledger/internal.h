#pragma once

#include "ledger.h"
#include "session.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <memory>

// What the ledger's own files share; nothing outside src/ledger/ includes this.
namespace ledger::detail {

class EntryWriter;

// This process, as an entry records it.
qint64 processId();
// Whether a process of this machine with that id is still running.
bool processAlive(qint64 pid);

// A migration file split into its statements: a statement ends with ";" at the end of a line,
// except inside a trigger's BEGIN … END; or a $$-quoted function body.
QStringList splitStatements(const QString &script);

// The connection settings a postgresql:// URI gives Qt's PostgreSQL driver.
struct PostgresTarget
{
    QString host;
    int port = -1;
    QString database;
    QString user;
    // key=value pairs for libpq, separated by ";" as the driver wants them.
    QString options;
};
// An empty problem means the URI can be used; otherwise it says what is wrong, in Chinese.
PostgresTarget parsePostgresUri(const QString &uri, QString *problem);

// The ledger's own schema (entries), applied by the session's migration runner.
MigrationSet ledgerMigrations();

// The WHERE clause of a filter (" WHERE …", or empty) on the entries' own columns, its values
// appended in order.
QString filterSql(const Filter &filter, Session &session, QVariantList *values);

// Entries as stored: the columns read, one row mapped back, the properties as JSON.
extern const QString kEntryColumns;
Entry entryFrom(const QSqlQuery &query);
QString propertiesJson(const std::vector<std::pair<keyaccess::Property, keyaccess::Value>> &props);
QString serialOf(const std::vector<std::pair<keyaccess::Property, keyaccess::Value>> &props);

// How long an entry may stay "写入中" before another operator may mark it abandoned; the
// server's functions keep the same limit (ledger_abandon_after()).
inline constexpr int kAbandonAfterSeconds = 10 * 60;

// An outcome whose commit failed, committed at the ledger's next change.
struct Pending
{
    qint64 id;
    Outcome outcome;
    std::optional<int> errorNumber;
    QString errorDescription;
};
// A nullable error number as bound.
QVariant errorNumberValue(std::optional<int> number);

} // namespace ledger::detail

namespace ledger {

// What a Ledger holds: the session, its form of the entry writes, and the outcomes still to
// settle.
class Ledger::Store final
{
public:
    explicit Store(std::optional<Location> location);
    ~Store();

    // Opens the session; after each new connection marks this station's abandoned entries.
    Status open();
    // Valid after open() succeeded.
    detail::EntryWriter &writer() { return *m_writer; }
    // Crash recovery (recovery.cpp).
    void sweepAbandoned();
    void settlePending();

    Session m_session;
    std::unique_ptr<detail::EntryWriter> m_writer;
    std::vector<detail::Pending> m_pending;
    int m_swept = 0;
};

} // namespace ledger
