#pragma once

#include "ledger/ledger.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The store a ledger test runs against: a fresh SQLite file in a temporary folder, or, when
// LANYAO_TEST_POSTGRES names the suite's server ("socket folder:port"), a fresh database on it,
// reached over TCP with TLS when LANYAO_TEST_POSTGRES_TLS is set.
class TestStore final
{
public:
    TestStore();
    ~TestStore();
    TestStore(const TestStore &) = delete;
    TestStore &operator=(const TestStore &) = delete;

    static bool postgres();
    // The server's socket folder and port, from LANYAO_TEST_POSTGRES.
    static QString socketFolder();
    static int port();

    // The setting that names this store, as LANYAO_LEDGER would hold it.
    QString setting() const { return m_setting; }
    // The PostgreSQL database of this store; empty on SQLite.
    QString database() const { return m_database; }
    // The same PostgreSQL database over 127.0.0.1, with these libpq parameters.
    QString tcpSetting(const QString &parameters) const;
    // The server's certificate, which is also the root that verifies it, as a path for libpq.
    static QString serverCertificate();
    ledger::Location location() const;
    std::shared_ptr<ledger::Ledger> open() const;
    // A connection of the test's own, beside the ledger's, for looking and meddling.
    QSqlDatabase side();
    // The temporary folder of this test.
    QString folder() const { return m_dir.path(); }
    // Puts a ledger made by an earlier lanyao in this store's place before it is opened: the
    // SQLite file copied (readable by its owner only, as lanyao makes it), or on the server the
    // script run on this store's database. False, with a warning, when that fails.
    bool restore(const QString &sqliteFile, const QString &postgresScript);

private:
    QTemporaryDir m_dir;
    QString m_setting;
    QString m_database;
    QString m_sideConnection;
};

// Runs one SQL statement on a connection; fails the test when it fails.
bool execute(QSqlDatabase db, const QString &sql);
