/*
 * Builds and tears down the stores declared in ledgertest.h. For PostgreSQL, one admin connection
 * to the server's postgres database, shared by every TestStore in the process, creates a uniquely
 * named database for each store and drops it with FORCE in the destructor, after the store's side
 * connection is closed. addPostgres gives the admin and side connections the same host, port, user
 * and TLS choice, and m_setting holds the connection text that locationFrom turns into the
 * ledger's Location. execute runs single statements and warns with the SQL and the driver's error
 * when one fails.
 */
#include "ledgertest.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

namespace {

// Under wine the server is reached as a desk reaches a shared ledger: over TCP with TLS, the
// password from PGPASSWORD; on Linux through its socket folder.
bool overTls()
{
    return qEnvironmentVariableIsSet("LANYAO_TEST_POSTGRES_TLS");
}

// Registers a QPSQL connection under the given name without opening it. Over TLS, the host is the
// loopback address and sslmode=require makes libpq refuse an unencrypted link. Otherwise the host
// is the socket folder, which libpq treats as a Unix-socket directory because it starts with a
// slash.
QSqlDatabase addPostgres(const QString &connection, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(overTls() ? QStringLiteral("127.0.0.1") : TestStore::socketFolder());
    db.setPort(TestStore::port());
    db.setUserName(QStringLiteral("lanyao"));
    db.setDatabaseName(database);
    if (overTls())
        db.setConnectOptions(QStringLiteral("sslmode=require"));
    return db;
}

// Added only on first use and then kept, so every store shares it. QSqlDatabase::database opens it
// on demand when it is fetched.
QString adminConnection()
{
    const QString name = QStringLiteral("test-admin");
    if (!QSqlDatabase::contains(name))
        addPostgres(name, QStringLiteral("postgres"));
    return name;
}

} // namespace

bool TestStore::postgres()
{
    return qEnvironmentVariableIsSet("LANYAO_TEST_POSTGRES");
}

QString TestStore::socketFolder()
{
    // The variable holds "folder:port", so "/tmp/pg:5433" gives the folder /tmp/pg here and the
    // port 5433 below.
    return qEnvironmentVariable("LANYAO_TEST_POSTGRES").section(u':', 0, 0);
}

int TestStore::port()
{
    // toInt yields 0 when the part after the colon is missing or is not a number.
    return qEnvironmentVariable("LANYAO_TEST_POSTGRES").section(u':', 1, 1).toInt();
}

// The side connection's name carries a UUID, so several stores in one process never share an entry
// in Qt's connection registry.
TestStore::TestStore()
    : m_sideConnection(QStringLiteral("test-side-") + QUuid::createUuid().toString(QUuid::Id128))
{
    if (!postgres()) {
        // On SQLite the setting is just the file path in the temporary folder; the file itself is
        // not created here.
        m_setting = m_dir.filePath(QStringLiteral("ledger.sqlite"));
        return;
    }
    // Id128 gives 32 hex digits with no braces or dashes, and the t_ prefix makes the name start
    // with a letter. The result can therefore go unquoted into CREATE DATABASE and DROP DATABASE.
    m_database = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128);
    QSqlDatabase admin = QSqlDatabase::database(adminConnection());
    // qFatal ends the whole test process, since no store can be made without the server.
    if (!admin.isOpen())
        qFatal("cannot reach the test server: %s", qPrintable(admin.lastError().text()));
    execute(admin, QStringLiteral("CREATE DATABASE ") + m_database);
    // The TCP form names the host and port in the URI's authority. The socket form leaves the
    // authority empty and passes the folder as host=, the way libpq names a socket directory in a
    // URI.
    m_setting = overTls() ? QStringLiteral("postgresql://lanyao@127.0.0.1:%1/%2?sslmode=require")
                                .arg(port())
                                .arg(m_database)
                          : QStringLiteral("postgresql:///%1?host=%2&port=%3&user=lanyao")
                                .arg(m_database, socketFolder())
                                .arg(port());
}

// The side connection is closed and removed first; database(..., false) fetches it without
// reopening it just to close it. WITH (FORCE) makes the server end any sessions still attached,
// such as a ledger a test left open, so the drop is not refused.
TestStore::~TestStore()
{
    if (QSqlDatabase::contains(m_sideConnection)) {
        QSqlDatabase::database(m_sideConnection, false).close();
        QSqlDatabase::removeDatabase(m_sideConnection);
    }
    if (!m_database.isEmpty())
        QSqlQuery(QSqlDatabase::database(adminConnection()))
            .exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_database));
}

QString TestStore::tcpSetting(const QString &parameters) const
{
    return QStringLiteral("postgresql://lanyao@127.0.0.1:%1/%2?%3")
        .arg(port())
        .arg(m_database, parameters);
}

QString TestStore::serverCertificate()
{
    const QString path = socketFolder() + QStringLiteral("/server.crt");
#ifdef Q_OS_WIN
    // Under wine the server's folder is on drive Z:.
    return QStringLiteral("Z:") + path;
#else
    return path;
#endif
}

ledger::Location TestStore::location() const
{
    return ledger::locationFrom(m_setting, QStringLiteral("LANYAO_LEDGER"));
}

std::shared_ptr<ledger::Ledger> TestStore::open() const
{
    return std::make_shared<ledger::Ledger>(location());
}

// Created and opened once per store, then fetched again by name. On SQLite it opens the same file
// as the ledger. A failed open only warns, so later queries on the returned connection fail
// instead.
QSqlDatabase TestStore::side()
{
    if (QSqlDatabase::contains(m_sideConnection))
        return QSqlDatabase::database(m_sideConnection);
    QSqlDatabase db;
    if (postgres()) {
        db = addPostgres(m_sideConnection, m_database);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_sideConnection);
        db.setDatabaseName(m_setting);
    }
    if (!db.open())
        qWarning("side connection: %s", qPrintable(db.lastError().text()));
    return db;
}

// Must run before the ledger file exists: QFile::copy does not overwrite an existing file, so on
// SQLite the copy fails once the store has been opened. On the server, the whole script is sent as
// one exec on the side connection.
bool TestStore::restore(const QString &sqliteFile, const QString &postgresScript)
{
    if (postgres()) {
        QFile script(postgresScript);
        if (!script.open(QIODevice::ReadOnly)) {
            qWarning("%s: %s", qPrintable(postgresScript), qPrintable(script.errorString()));
            return false;
        }
        return execute(side(), QString::fromUtf8(script.readAll()));
    }
    if (!QFile::copy(sqliteFile, m_setting)) {
        qWarning("%s could not be copied to %s", qPrintable(sqliteFile), qPrintable(m_setting));
        return false;
    }
    return QFile::setPermissions(m_setting, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The failing SQL and the driver's error text are both written to the warning, so a broken setup
// statement can be read from the test log.
bool execute(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}
