#include "fakekey.h"
#include "ledgertest.h"

#include "keyaccess/keyerror.h"
#include "ledger/ledger.h"
#include "production/ledgerstore.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

using keyaccess::KeyError;
using keyaccess::Property;

namespace {

void writeRecord(const keyaccess::KeyFactory &factory, const std::string &serial)
{
    auto key = keyaccess::createKeyComponent(factory);
    key->put(Property::SerNo, serial);
    key->put(Property::NetUserCount, std::int16_t{3});
    key->WriteKey();
}

bool wroteKey(const FakeKeyScript &key)
{
    return std::find(key.calls.begin(), key.calls.end(), "WriteKey") != key.calls.end();
}

// Runs a program and returns its exit code; its output goes to the test's log.
int runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

} // namespace

// What only a PostgreSQL server has: roles and passwords, the administrators' setup file, and a
// server that goes away.
class TestLedgerServer final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void setupFileMakesAppendOnlyOperators();
    void documentedAdministratorSetupWorks();
    void operatorCannotCreateTheSchema();
    void wrongPasswordIsRefused();
    void stoppedServerStopsTheWrite();
    void restartedServerServesProductionAgain();

private:
    QString roleSetting(const QString &role) const;

    std::unique_ptr<TestStore> m_store;
    FakeKeyScript m_key;
};

void TestLedgerServer::init()
{
    if (!TestStore::postgres())
        QSKIP("needs the suite's PostgreSQL server (LANYAO_TEST_POSTGRES)");
    m_store = std::make_unique<TestStore>();
    m_key = FakeKeyScript();
}

void TestLedgerServer::cleanup()
{
    m_store.reset();
}

QString TestLedgerServer::roleSetting(const QString &role) const
{
    QString setting = m_store->setting();
    return setting.replace(QStringLiteral("user=lanyao"), QStringLiteral("user=") + role);
}

void TestLedgerServer::setupFileMakesAppendOnlyOperators()
{
    const QString database = m_store->setting().section(u'?', 0, 0).section(u'/', -1);
    const QStringList psql{QStringLiteral("-q"), QStringLiteral("-h"), TestStore::socketFolder(),
        QStringLiteral("-p"), QString::number(TestStore::port()), QStringLiteral("-U"),
        QStringLiteral("lanyao"), QStringLiteral("-d"), database, QStringLiteral("-f"),
        QStringLiteral(SETUP_SQL)};
    QCOMPARE(runProgram(QStringLiteral(PSQL_EXE), psql), 0);
    QCOMPARE(runProgram(QStringLiteral(PSQL_EXE), psql), 0); // again: nothing breaks

    const QString role = QStringLiteral("op_") + QUuid::createUuid().toString(QUuid::Id128);
    QVERIFY(execute(
        m_store->side(), QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE lanyao_operator").arg(role)));
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(roleSetting(role), {}));
    const auto version = book->schemaVersion();
    QVERIFY2(version.ok(), version.ok() ? "" : qPrintable(version.failure().text));
    QCOMPARE(version.value(), ledger::Ledger::knownSchemaVersion());

    // An operator writes keys; the entry is added and finished.
    writeRecord(ledger::recordingKeyFactory(m_key.factory(), book, QStringLiteral("main")), "OP-1");
    const auto entry = book->newestForSerial(QStringLiteral("OP-1"));
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->outcome, ledger::Outcome::Succeeded);

    // …but cannot delete or rewrite it.
    QSqlQuery q(book->database());
    QVERIFY(!q.exec(QStringLiteral("DELETE FROM entries")));
    QVERIFY(q.lastError().text().contains(QStringLiteral("permission denied")));
    QVERIFY(!q.exec(QStringLiteral("UPDATE entries SET serial = 'X'")));
    QVERIFY(!q.exec(QStringLiteral("UPDATE entries SET outcome = 'failed'")));
    QVERIFY(!q.exec(QStringLiteral("TRUNCATE entries")));
    q = QSqlQuery();
    book.reset();
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP OWNED BY %1").arg(role)));
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role)));
}

void TestLedgerServer::documentedAdministratorSetupWorks()
{
    // docs/ledger.md: createuser --createrole lanyao_admin; createdb -O lanyao_admin …; the setup
    // file run by that administrator; an operator login made by the administrator.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString admin = QStringLiteral("adm_") + tag;
    const QString database = QStringLiteral("db_") + tag;
    QVERIFY(execute(m_store->side(), QStringLiteral("CREATE ROLE %1 LOGIN CREATEROLE").arg(admin)));
    QVERIFY(execute(
        m_store->side(), QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, admin)));
    const QStringList asAdmin{QStringLiteral("-q"), QStringLiteral("-v"),
        QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), TestStore::socketFolder(),
        QStringLiteral("-p"), QString::number(TestStore::port()), QStringLiteral("-U"), admin,
        QStringLiteral("-d"), database};
    QCOMPARE(runProgram(QStringLiteral(PSQL_EXE),
                 asAdmin + QStringList{QStringLiteral("-f"), QStringLiteral(SETUP_SQL)}),
        0);
    const QString role = QStringLiteral("wang_") + tag;
    QCOMPARE(runProgram(QStringLiteral(PSQL_EXE),
                 asAdmin
                     + QStringList{QStringLiteral("-c"),
                         QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE lanyao_operator").arg(role)}),
        0);
    {
        auto book = std::make_shared<ledger::Ledger>(
            ledger::locationFrom(QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
                                     .arg(database, TestStore::socketFolder())
                                     .arg(TestStore::port())
                                     .arg(role),
                {}));
        writeRecord(
            ledger::recordingKeyFactory(m_key.factory(), book, QStringLiteral("main")), "ADM-1");
        const auto entry = book->newestForSerial(QStringLiteral("ADM-1"));
        QVERIFY(entry.ok() && entry.value());
        QCOMPARE(entry.value()->outcome, ledger::Outcome::Succeeded);
    }
    QVERIFY(
        execute(m_store->side(), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(database)));
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role)));
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(admin)));
}

void TestLedgerServer::operatorCannotCreateTheSchema()
{
    const QString role = QStringLiteral("op_") + QUuid::createUuid().toString(QUuid::Id128);
    QVERIFY(execute(m_store->side(), QStringLiteral("CREATE ROLE %1 LOGIN CREATEROLE").arg(role)));
    {
        auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(roleSetting(role), {}));
        const auto factory
            = ledger::recordingKeyFactory(m_key.factory(), book, QStringLiteral("main"));
        try {
            writeRecord(factory, "OP-2");
            QFAIL("an operator may not create the schema");
        } catch (const KeyError &e) {
            QVERIFY2(QString::fromStdString(e.description())
                         .contains(QStringLiteral("lanyao-ledger init")),
                e.what());
        }
        QVERIFY(!wroteKey(m_key));
    }
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role)));
}

void TestLedgerServer::wrongPasswordIsRefused()
{
    qputenv("PGPASSWORD", "wrong");
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(
        QStringLiteral("postgresql://station@127.0.0.1:%1/postgres").arg(TestStore::port()), {}));
    const ledger::Status opened = book->open();
    qunsetenv("PGPASSWORD");
    QVERIFY(opened);
    QVERIFY2(opened->text.contains(QStringLiteral("PGPASSWORD"))
            && opened->text.contains(QStringLiteral(u"密码")),
        qPrintable(opened->text));

    // The right one, through libpq's own means, gets in.
    qputenv("PGPASSWORD", "right");
    auto right = std::make_shared<ledger::Ledger>(ledger::locationFrom(
        QStringLiteral("postgresql://station@127.0.0.1:%1/postgres?sslmode=disable")
            .arg(TestStore::port()),
        {}));
    const ledger::Status rightOpened = right->open();
    qunsetenv("PGPASSWORD");
    // "station" may not create tables in postgres; getting that far means the password passed.
    QVERIFY(rightOpened);
    QVERIFY2(!rightOpened->text.contains(QStringLiteral(u"密码")), qPrintable(rightOpened->text));
}

void TestLedgerServer::stoppedServerStopsTheWrite()
{
    // A server of this test's own, so that stopping it disturbs no other test.
    const QString folder = QStringLiteral("/tmp/lanyao-pgstop-")
        + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const int port = TestStore::port() + 1;
    QCOMPARE(runProgram(QStringLiteral(PGSERVER_SH),
                 {QStringLiteral("start"), folder, QString::number(port)}),
        0);
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(
        QStringLiteral("postgresql:///postgres?host=%1&port=%2&user=lanyao").arg(folder).arg(port),
        {}));
    const auto factory = ledger::recordingKeyFactory(m_key.factory(), book, QStringLiteral("main"));
    writeRecord(factory, "S-1");
    QVERIFY(wroteKey(m_key));
    m_key.calls.clear();

    QCOMPARE(runProgram(QStringLiteral(PGSERVER_SH), {QStringLiteral("stop"), folder}), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            writeRecord(factory, "S-2");
            QFAIL("the write should have been refused");
        } catch (const KeyError &e) {
            QCOMPARE(e.number(), ledger::errc::Unavailable);
            const QString text = QString::fromStdString(e.description());
            QVERIFY2(text.contains(QStringLiteral(u"没有写加密狗"))
                    && text.contains(QStringLiteral(u"请确认服务器正在运行")),
                qPrintable(text));
        }
        QVERIFY(!wroteKey(m_key));
        QCOMPARE(m_key.alive, 0);
    }
}

void TestLedgerServer::restartedServerServesProductionAgain()
{
    const QString folder = QStringLiteral("/tmp/lanyao-pgrestart-")
        + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString port = QString::number(TestStore::port() + 2);
    QCOMPARE(runProgram(QStringLiteral(PGSERVER_SH), {QStringLiteral("start"), folder, port}), 0);
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(
        QStringLiteral("postgresql:///postgres?host=%1&port=%2&user=lanyao").arg(folder, port),
        {}));
    QString error;
    const auto store = production::openProductionStore(book, &error);
    QVERIFY2(store, qPrintable(error));
    production::Order order;
    order.number = QStringLiteral("R-1");
    order.customer = QStringLiteral(u"泉城超市");
    order.quantity = 3;
    order.pattern = production::SerialPattern{QStringLiteral("R-"), 1, 4};
    QVERIFY2(store->createOrder(order, {}, &error), qPrintable(error));

    // One key as production makes it: the serial taken, written through the ledger, finished.
    const auto produce = [&](const QString &serial) {
        const production::Claim claim
            = store->claimNext(order, QStringLiteral("s"), QStringLiteral("o"));
        QCOMPARE(claim.status, production::Claim::Status::Taken);
        QCOMPARE(QString::fromStdString(claim.key.record.SerNo), serial);
        const production::RecordedWrites writes = store->recordedWrites(m_key.factory(), order);
        writeRecord(writes.factory, claim.key.record.SerNo);
        production::OrderKey key = claim.key;
        key.entryId = writes.lastEntry();
        QVERIFY(key.entryId);
        key.state = production::KeyState::Verified;
        QVERIFY2(store->finishKey(key, &error), qPrintable(error));
    };
    produce(QStringLiteral("R-0001"));
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(runProgram(QStringLiteral(PGSERVER_SH), {QStringLiteral("halt"), folder}), 0);
    const production::Claim down
        = store->claimNext(order, QStringLiteral("s"), QStringLiteral("o"));
    QCOMPARE(down.status, production::Claim::Status::Error);
    QVERIFY2(down.error.startsWith(QStringLiteral(u"错误 2101："))
            && down.error.contains(QStringLiteral(u"请确认服务器正在运行")),
        qPrintable(down.error));

    // Back again: the next key is produced by the same store, without opening anything anew.
    QCOMPARE(runProgram(QStringLiteral(PGSERVER_SH), {QStringLiteral("resume"), folder, port}), 0);
    produce(QStringLiteral("R-0002"));
    const auto progress = store->progress(order, &error);
    QVERIFY2(progress, qPrintable(error));
    QCOMPARE(progress->produced, 2);
    QCOMPARE(runProgram(QStringLiteral(PGSERVER_SH), {QStringLiteral("stop"), folder}), 0);
}

QTEST_GUILESS_MAIN(TestLedgerServer)
#include "tst_ledgerserver.moc"
