#pragma once

#include "ledger.h"

#include <QSqlError>
#include <QString>
#include <QStringList>

// What the ledger's own files share; nothing outside src/ledger/ includes this.
namespace ledger::detail {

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

// A Chinese text for a failed database call, saying what to do; detail is the driver's own.
Failure failureFrom(const QSqlError &error, StoreKind kind, const QString &where);

QString timeText(const QDateTime &utc);
QDateTime timeFromText(const QString &text);

} // namespace ledger::detail
