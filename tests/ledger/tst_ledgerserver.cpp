/*
 * Runs the ledger and production store against a real PostgreSQL server and checks what only a
 * server enforces. Each test gets a fresh TestStore and fake key script from init(). Tests usually
 * run the administrators' setup SQL through psql, then create throwaway operator roles that
 * cleanup() drops. checkRefused chains setup, a new operator, a fixture of entries, orders and
 * keys, and a before/after snapshot of every table, so a refused statement must also leave no
 * trace. OwnServer runs a private server through a shell script so halting or stopping it disturbs
 * no other test, and AfterWrite injects a server halt right after a key write.
 */
#include "fakekey.h"
#include "fakeoperator.h"
#include "ledgertest.h"
#include "programrun.h"

#include "keyaccess/keyerror.h"
#include "ledger/ledger.h"
#include "ledger/moves.h"
#include "ledger/recording.h"
#include "ledger/standby.h"
#include "production/engine.h"
#include "production/ledgerstore.h"
#include "production/order.h"

#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

using keyaccess::KeyError;
using keyaccess::Property;
using ledger::Outcome;

namespace {

// Runs `then` after each WriteKey of the component it wraps.
class AfterWrite final : public keyaccess::KeyComponent
{
public:
    // Takes ownership of the wrapped component; `then` is kept and invoked after every inner
    // WriteKey that returns normally.
    AfterWrite(std::unique_ptr<keyaccess::KeyComponent> inner, std::function<void()> then)
        : m_inner(std::move(inner))
        , m_then(std::move(then))
    { }
    // Every call except WriteKey is forwarded unchanged, so the wrapped component sees exactly the
    // calls it would get without the wrapper.
    keyaccess::Value get(keyaccess::Property p) override { return m_inner->get(p); }
    void put(keyaccess::Property p, const keyaccess::Value &v) override { m_inner->put(p, v); }
    void SetDataPath(const std::string &path) override { m_inner->SetDataPath(path); }
    void ReadKey() override { m_inner->ReadKey(); }
    // The inner write comes first, so `then` observes a key that is already written; if the inner
    // WriteKey throws, the exception propagates and `then` does not run.
    void WriteKey() override
    {
        m_inner->WriteKey();
        m_then();
    }

private:
    // Owned for the wrapper's whole life; destroyed with it.
    std::unique_ptr<keyaccess::KeyComponent> m_inner;
    // Called with no arguments; tests use it to halt a server at the one moment between a key
    // write and the saving of its outcome.
    std::function<void()> m_then;
};

// Makes a fresh component from `factory`, fills only SerNo and NetUserCount (3), and writes it.
// KeyError thrown by WriteKey is not caught here, so tests that expect a refusal wrap this call in
// try/catch. With a recording factory the write also goes through the ledger; with the plain fake
// factory it only touches the fake key.
void writeRecord(const keyaccess::KeyFactory &factory, const std::string &serial)
{
    auto key = keyaccess::createKeyComponent(factory);
    key->put(Property::SerNo, serial);
    key->put(Property::NetUserCount, std::int16_t{3});
    key->WriteKey();
}

// True once the fake script has logged any WriteKey call; tests clear `calls` between steps so
// that a later check sees only the newest attempt.
bool wroteKey(const FakeKeyScript &key)
{
    return std::find(key.calls.begin(), key.calls.end(), "WriteKey") != key.calls.end();
}

// Runs a program and returns its exit code; its output goes to the test's log.
int runProgram(const QString &program, const QStringList &arguments)
{
    // Only the exit code is handed back; every caller treats 0 as success.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    return testsupport::runProgram(process, program, arguments, 60000).exitCode;
}

// A PostgreSQL server of one test's own, so that stopping it disturbs no other test. It is
// stopped and removed when the test ends, whatever happened in it.
class OwnServer final
{
public:
    // The folder gets eight hex digits of a new UUID so that servers never share a data folder.
    // The port is the suite server's port plus `portOffset`, and each test here uses its own
    // offset (1 to 4), so two private servers never ask for the same port.
    explicit OwnServer(int portOffset)
        : m_folder(QStringLiteral("/tmp/lanyao-pgown-")
            + QUuid::createUuid().toString(QUuid::Id128).left(8))
        , m_port(QString::number(TestStore::port() + portOffset))
    { }
    // Stops only a server that started and was not stopped since, so a failed start or an explicit
    // stop() leaves nothing for the destructor to do.
    ~OwnServer()
    {
        if (m_running)
            stop();
    }
    // Not copyable, so exactly one object is responsible for stopping a given server.
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;

    // The script's success is stored in m_running, which is what the destructor relies on.
    bool start() { return m_running = pgserver({QStringLiteral("start"), m_folder, m_port}); }
    // Over TCP the server takes TLS connections only, from its next start on.
    bool requireTls() const
    {
        // The rules are only read and rewritten here; callers halt the server first and resume it
        // afterwards so that the new rules take effect.
        QFile rules(m_folder + QStringLiteral("/data/pg_hba.conf"));
        if (!rules.open(QIODevice::ReadOnly))
            return false;
        QByteArray text = rules.readAll();
        rules.close();
        // Turning every `host` rule into `hostssl` keeps each TCP rule's other fields but demands
        // TLS for it; Unix-socket (`local`) rules are untouched, so ledger() still connects.
        text.replace("\nhost ", "\nhostssl ");
        // Reopening with Truncate replaces the whole file; a short write counts as failure.
        return rules.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && rules.write(text) == text.size();
    }
    QString port() const { return m_port; }
    // halt() leaves m_running true, so a halted server is still stopped by the destructor;
    // resume() needs the port again to come back on the same one.
    bool halt() { return pgserver({QStringLiteral("halt"), m_folder}); }
    bool resume() { return pgserver({QStringLiteral("resume"), m_folder, m_port}); }
    // m_running is cleared before the script runs, so the destructor never retries even when this
    // stop fails.
    bool stop()
    {
        m_running = false;
        return pgserver({QStringLiteral("stop"), m_folder});
    }
    // A ledger on the server's own database, as its owner.
    std::shared_ptr<ledger::Ledger> ledger() const
    {
        // The `host` parameter is the server's folder, so the connection goes over its Unix socket
        // as the owner, to the postgres database.
        return std::make_shared<ledger::Ledger>(ledger::locationFrom(
            QStringLiteral("postgresql:///postgres?host=%1&port=%2&user=lanyao")
                .arg(m_folder, m_port),
            {}));
    }

private:
    // Every server action is one run of the PGSERVER_SH script, and it succeeds only on exit code
    // 0.
    static bool pgserver(const QStringList &arguments)
    {
        return runProgram(QStringLiteral(PGSERVER_SH), arguments) == 0;
    }

    QString m_folder;
    QString m_port;
    bool m_running = false;
};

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
    void operatorCannotWriteTables_data();
    void operatorCannotWriteTables();
    void functionsRefuseIllegalMoves_data();
    void functionsRefuseIllegalMoves();
    void refusalIsToldInChinese();
    void serverKeepsTheProgramsRules_data();
    void serverKeepsTheProgramsRules();
    void operatorProducesThroughTheFunctions();
    void operatorReadsTheServersStandby();
    void earlierSetupLosesItsWriteGrants();
    void ownersProgramGrantsAsTheSetupFileDoes();
    void ledgerInAnotherSchemaWorks();
    void chainTakesTheMovesFunctionsOnly();
    void documentedAdministratorSetupWorks();
    void operatorCannotCreateTheSchema();
    void wrongPasswordIsRefused();
    void serverThatWantsTlsSaysSo();
    void refusedOptionsAreToldInTheServersWords_data();
    void refusedOptionsAreToldInTheServersWords();
    void driverVersionWarningIsKeptFromTheOperator();
    void stoppedServerStopsTheWrite();
    void restartedServerServesProductionAgain();
    void keyWrittenWhileTheServerWentIsRecordedFirst();

private:
    QString roleSetting(const QString &role) const;
    // Runs the administrators' setup file on this test's database, as its owner.
    int applySetup();
    // A login in lanyao_operator, dropped again in cleanup().
    QString makeOperator();
    std::shared_ptr<ledger::Ledger> operatorLedger(const QString &role) const;
    // Entries, orders and keys in every state a refused change could touch, made through the
    // program by the operator (and one entry and key by the owner); their ids by name.
    QHash<QString, qint64> makeFixture(const QString &role);
    // Every row of the ledger's tables, as text: what a refused change leaves as it was.
    QString snapshot();
    // Runs `statement` ({name}s replaced by the fixture's ids) as the operator; it must fail with
    // the SQLSTATE `state` and change nothing.
    void checkRefused(const QString &statement, const QString &state);
    // The server's clock, as entries store it.
    QDateTime serverTime();

    // Created in init() and reset in cleanup(), after the roles are dropped through its side
    // connection.
    std::unique_ptr<TestStore> m_store;
    // Replaced in init() so no call log, key contents or counters carry over between tests; its
    // factory backs every key component the tests create.
    FakeKeyScript m_key;
    // Only roles made through makeOperator() that were actually created; roles made inline are
    // dropped by their own tests.
    QStringList m_roles;
};

// Every test needs the suite's server, so each one is skipped when it is not configured.
void TestLedgerServer::init()
{
    if (!TestStore::postgres())
        QSKIP("needs the suite's PostgreSQL server (LANYAO_TEST_POSTGRES)");
    m_store = std::make_unique<TestStore>();
    m_key = FakeKeyScript();
}

void TestLedgerServer::cleanup()
{
    // DROP OWNED BY comes first because PostgreSQL refuses to drop a role that still owns objects
    // or holds privileges. Results are ignored so that one failing drop does not keep the other
    // roles from being dropped.
    for (const QString &role : std::as_const(m_roles)) {
        execute(m_store->side(), QStringLiteral("DROP OWNED BY %1").arg(role));
        execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role));
    }
    m_roles.clear();
    m_store.reset();
}

int TestLedgerServer::applySetup()
{
    const QString database = m_store->setting().section(u'?', 0, 0).section(u'/', -1);
    // psql connects over the suite's socket folder as the owner and runs the SETUP_SQL file
    // quietly; its exit code is returned unchanged.
    return runProgram(QStringLiteral(PSQL_EXE),
        {QStringLiteral("-q"), QStringLiteral("-h"), TestStore::socketFolder(),
            QStringLiteral("-p"), QString::number(TestStore::port()), QStringLiteral("-U"),
            QStringLiteral("lanyao"), QStringLiteral("-d"), database, QStringLiteral("-f"),
            QStringLiteral(SETUP_SQL)});
}

QString TestLedgerServer::makeOperator()
{
    // "op_" plus 32 hex digits of a new UUID, so every call yields a role name that no other test
    // uses.
    const QString role = QStringLiteral("op_") + QUuid::createUuid().toString(QUuid::Id128);
    // The role is remembered for cleanup only if it was created; the name is returned either way,
    // so a failed creation shows up later as a failed login.
    if (execute(m_store->side(),
            QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE lanyao_operator").arg(role)))
        m_roles << role;
    return role;
}

// Each call builds a new Ledger on the role's setting; nothing is opened here.
std::shared_ptr<ledger::Ledger> TestLedgerServer::operatorLedger(const QString &role) const
{
    return std::make_shared<ledger::Ledger>(ledger::locationFrom(roleSetting(role), {}));
}

QHash<QString, qint64> TestLedgerServer::makeFixture(const QString &role)
{
    // An empty hash means the fixture could not be built; checkRefused verifies that it is not
    // empty.
    QHash<QString, qint64> ids;
    // `boss` writes as the owner and `book` as the operator, so the fixture holds rows of both and
    // ownership checks have something to refuse.
    auto boss = m_store->open();
    auto book = operatorLedger(role);
    QString error;
    const auto bossStore = production::openProductionStore(boss, &error);
    const auto store = production::openProductionStore(book, &error);
    if (!bossStore || !store) {
        qWarning("%s", qPrintable(error));
        return {};
    }
    // Returns 0 when adding fails; the sweep at the end turns any 0 into an empty result.
    const auto entry = [](ledger::Ledger &on, const std::string &serial, const QString &source,
                           const QString &order) {
        const auto added = on.addEntry({{{Property::SerNo, serial}}, source, order});
        return added.ok() ? added.value() : 0;
    };
    // The owner's entry is left in its writing state, so an operator finishing or verifying it
    // tests ownership rather than state.
    ids[u"ownerWriting"_qs] = entry(*boss, "BOSS-1", u"main"_qs, {});
    ids[u"writing"_qs] = entry(*book, "E-1", u"main"_qs, {});
    ids[u"failed"_qs] = entry(*book, "F-1", u"main"_qs, {});
    ids[u"verified"_qs] = entry(*book, "V-1", u"main"_qs, {});
    // A Status converts to true only when it holds a failure, so any true result here abandons the
    // fixture. "failed" ends as Failed with code 1005, and "verified" is finished as Succeeded and
    // then verified.
    if (book->finish(ids[u"failed"_qs], Outcome::Failed, 1005, u"写入加密狗失败。"_qs)
        || book->finish(ids[u"verified"_qs], Outcome::Succeeded)
        || book->setVerification(ids[u"verified"_qs], true))
        return {};

    // An imported order of two records, IMP-1 and IMP-2, and a pattern order of five keys;
    // SerialPattern{"QC-", 1, 4} yields QC-0001, QC-0002 and so on.
    production::Order imported;
    imported.number = u"IMP"_qs;
    imported.quantity = 2;
    keyaccess::LicenceRecord record;
    record.SerNo = "IMP-1";
    keyaccess::LicenceRecord second = record;
    second.SerNo = "IMP-2";
    production::Order pattern;
    pattern.number = u"PAT"_qs;
    pattern.quantity = 5;
    pattern.pattern = production::SerialPattern{u"QC-"_qs, 1, 4};
    if (!store->createOrder(imported, {record, second}, &error)
        || !store->createOrder(pattern, {}, &error))
        return {};
    ids[u"imported"_qs] = imported.id;
    ids[u"pattern"_qs] = pattern.id;
    // A copy of the imported order under its own number, owned by the owner, so an operator adding
    // a record to it is refused for ownership and not for the order's state.
    production::Order bossImported = imported;
    bossImported.number = u"BOSS-IMP"_qs;
    bossImported.quantity = 1;
    if (!bossStore->createOrder(bossImported, {record}, &error))
        return {};
    ids[u"bossImported"_qs] = bossImported.id;

    // Claiming for write takes the first record's serial and opens its ledger entry, whose id is
    // kept as verifiedKeyEntry. Claiming on the imported order also means serials were taken,
    // which the "record added after serials were taken" row relies on.
    production::OrderKey verifiedKey = store->claimForWrite(imported, u"站一"_qs, {}).key;
    verifiedKey.state = production::KeyState::Verified;
    production::OrderKey failedKey = store->claimNext(pattern, u"站一"_qs, {}).key;
    failedKey.state = production::KeyState::Failed;
    if (!store->finishKey(verifiedKey, &error) || !store->finishKey(failedKey, &error))
        return {};
    ids[u"verifiedKey"_qs] = verifiedKey.id;
    ids[u"verifiedKeyEntry"_qs] = *verifiedKey.entryId;
    ids[u"failedKey"_qs] = failedKey.id;
    // This key is claimed and never finished, so it stays in flight.
    ids[u"claimedKey"_qs] = store->claimNext(pattern, u"站一"_qs, {}).key.id;
    // A key on the operator's pattern order claimed by the owner at another station, so the
    // operator finishing it is refused for ownership.
    ids[u"ownersKey"_qs] = bossStore->claimNext(pattern, u"站二"_qs, {}).key.id;
    // Every id must be positive, which catches an entry the lambda reported as 0.
    for (const qint64 id : std::as_const(ids))
        if (id <= 0)
            return {};
    return ids;
}

QString TestLedgerServer::snapshot()
{
    QString all;
    // Each table is read through the owner's side connection, so the operator's read rights do not
    // matter here.
    for (const QString &table : {u"entries"_qs, u"orders"_qs, u"order_records"_qs, u"order_keys"_qs,
             u"ledger_schema"_qs, u"production_schema"_qs, u"ledger_events"_qs}) {
        QSqlQuery q(m_store->side());
        // Every row is cast to text and the rows are sorted before joining with '|', so two
        // snapshots are equal exactly when the tables hold the same rows, whatever their physical
        // order. An empty table gives NULL, which becomes an empty string.
        if (!q.exec(QStringLiteral("SELECT string_agg(t::text, '|' ORDER BY t::text) FROM %1 t")
                        .arg(table))
            || !q.next())
            return q.lastError().text();
        all += table + u':' + q.value(0).toString() + u'\n';
    }
    return all;
}

void TestLedgerServer::checkRefused(const QString &statement, const QString &state)
{
    // Each data row sets everything up from scratch: setup, a new operator and a new fixture.
    QCOMPARE(applySetup(), 0);
    const QString role = makeOperator();
    const QHash<QString, qint64> ids = makeFixture(role);
    QVERIFY(!ids.isEmpty());
    QString sql = statement;
    // Each "{name}" becomes its id, braces included, so "{verified}" never matches inside
    // "{verifiedKey}". For example, with failed = 3, "WHERE id = {failed}" becomes "WHERE id = 3".
    for (auto it = ids.begin(); it != ids.end(); ++it)
        sql.replace(u'{' + it.key() + u'}', QString::number(it.value()));
    const QString before = snapshot();

    auto book = operatorLedger(role);
    // open() returns a Status that is false on success, so the operator must get in before its
    // statement is tried.
    QVERIFY(!book->open());
    QSqlQuery q(book->database());
    QVERIFY2(!q.exec(sql), qPrintable(sql));
    // The server's own SQLSTATE is compared, so each row checks the specific refusal and not just
    // any error.
    QCOMPARE(q.lastError().nativeErrorCode(), state);
    // Taken after the refusal with the same query as before it, so any row changed by the
    // statement, or left behind by a function that failed partway, breaks the equality.
    QCOMPARE(snapshot(), before);
}

QDateTime TestLedgerServer::serverTime()
{
    QSqlQuery q(m_store->side());
    // The server's clock is used, not the test machine's, so entry and key times can be bracketed
    // by values from the same source. The format is UTC with milliseconds and a Z suffix.
    if (!q.exec(QStringLiteral("SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', "
                               "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"))
        || !q.next())
        return {};
    // A failed query gives a default-constructed, invalid QDateTime.
    return QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
}

QString TestLedgerServer::roleSetting(const QString &role) const
{
    // Only the owner's `user=` parameter is swapped for the role; a setting without that exact
    // text is returned unchanged.
    QString setting = m_store->setting();
    return setting.replace(QStringLiteral("user=lanyao"), QStringLiteral("user=") + role);
}

void TestLedgerServer::setupFileMakesAppendOnlyOperators()
{
    QCOMPARE(applySetup(), 0);
    QCOMPARE(applySetup(), 0); // again: nothing breaks

    // This role is made inline rather than through makeOperator(), so it is not in m_roles and
    // this test drops it itself at the end.
    const QString role = QStringLiteral("op_") + QUuid::createUuid().toString(QUuid::Id128);
    QVERIFY(execute(
        m_store->side(), QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE lanyao_operator").arg(role)));
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(roleSetting(role), {}));
    // Read as the operator, the schema version must equal the one the program expects for
    // PostgreSQL, so the setup file alone brings the schema to the program's version.
    const auto version = book->schemaVersion();
    QVERIFY2(version.ok(), version.ok() ? "" : qPrintable(version.failure().text));
    QCOMPARE(version.value(), ledger::Ledger::knownSchemaVersion(ledger::StoreKind::PostgreSQL));

    // An operator writes keys; the entry is added and finished.
    writeRecord(ledger::recordingKeyFactory(m_key.factory(), book, QStringLiteral("main")), "OP-1");
    const auto entry = book->newestForSerial(QStringLiteral("OP-1"));
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->outcome, ledger::Outcome::Succeeded);

    // …but cannot delete or rewrite it.
    QSqlQuery q(book->database());
    QVERIFY(!q.exec(QStringLiteral("DELETE FROM entries")));
    // Refused by privilege, not by any other error; the following statements need only fail.
    QVERIFY(q.lastError().text().contains(QStringLiteral("permission denied")));
    QVERIFY(!q.exec(QStringLiteral("UPDATE entries SET serial = 'X'")));
    QVERIFY(!q.exec(QStringLiteral("UPDATE entries SET outcome = 'failed'")));
    QVERIFY(!q.exec(QStringLiteral("TRUNCATE entries")));
    q = QSqlQuery();
    book.reset();
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP OWNED BY %1").arg(role)));
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role)));
}

void TestLedgerServer::operatorCannotWriteTables_data()
{
    // Every row is a direct write to a table, or a call to a function that is for the owner only;
    // each is run as the operator with its {name}s filled from the fixture.
    QTest::addColumn<QString>("statement");

    QTest::newRow("invented verified entry")
        << u"INSERT INTO entries (written_at, serial, properties, station, operator, source, "
           "outcome) VALUES ('2026-01-01T00:00:00.000Z', 'FORGED-1', '{\"SerNo\":\"FORGED-1\"}', "
           "'s', 'boss', 'main', 'verified')"_qs;
    QTest::newRow("failed entry made verified")
        << u"UPDATE entries SET outcome = 'verified' WHERE id = {failed}"_qs;
    QTest::newRow("entry's operator")
        << u"UPDATE entries SET operator = 'boss' WHERE id = {verified}"_qs;
    QTest::newRow("entries deleted") << u"DELETE FROM entries"_qs;
    QTest::newRow("entries truncated") << u"TRUNCATE entries"_qs;
    QTest::newRow("invented order")
        << u"INSERT INTO orders (number, customer, quantity) VALUES ('X', '', 1)"_qs;
    QTest::newRow("counter moved back") << u"UPDATE orders SET next_sequence = -5"_qs;
    QTest::newRow("orders deleted") << u"DELETE FROM orders"_qs;
    QTest::newRow("invented record")
        << u"INSERT INTO order_records (order_id, sequence, serial) VALUES ({imported}, 9, 'X')"_qs;
    QTest::newRow("record rewritten") << u"UPDATE order_records SET serial = 'X'"_qs;
    QTest::newRow("records deleted") << u"DELETE FROM order_records"_qs;
    QTest::newRow("failed key made verified")
        << u"UPDATE order_keys SET state = 'verified' WHERE id = {failedKey}"_qs;
    QTest::newRow("invented order key")
        << u"INSERT INTO order_keys (order_id, sequence, serial, state, taken_utc, station, "
           "operator) VALUES ({pattern}, 99, 'QC-0099', 'verified', '2026-01-01T00:00:00.000Z', "
           "'s', 'boss')"_qs;
    QTest::newRow("keys deleted") << u"DELETE FROM order_keys"_qs;
    QTest::newRow("production truncated") << u"TRUNCATE order_keys, order_records, orders"_qs;
    QTest::newRow("schema version") << u"UPDATE ledger_schema SET version = 99"_qs;
    QTest::newRow("production version") << u"INSERT INTO production_schema VALUES (9, 'x', 'x')"_qs;
    // A desk's ledger is moved in by the owner only.
    QTest::newRow("desk moved in")
        << u"SELECT * FROM ledger_move('1:0123456789abcdef', 's')"_qs;
    QTest::newRow("move's conflicts") << u"SELECT * FROM ledger_move_conflicts('1:0123456789abcdef')"_qs;
}

void TestLedgerServer::operatorCannotWriteTables()
{
    QFETCH(QString, statement);
    // 42501 is PostgreSQL's insufficient_privilege SQLSTATE, the same for every row.
    checkRefused(statement, u"42501"_qs);
}

// lanyao-ledger status on an operator's desk: the standby's state comes through the server's
// function, as operators cannot read pg_stat_replication; the suite's server has no standby.
void TestLedgerServer::operatorReadsTheServersStandby()
{
    QCOMPARE(applySetup(), 0);
    auto book = operatorLedger(makeOperator());
    // Read as the operator; the result must succeed and hold a state.
    const auto state = ledger::standbyState(*book);
    QVERIFY2(state.ok(), qPrintable(state.ok() ? QString() : state.failure().text));
    QVERIFY(state.value());
    // The suite's server has no standby of any kind, counted as synchronous, asynchronous or
    // unknown.
    QCOMPARE(state.value()->synchronous + state.value()->asynchronous + state.value()->unknown, 0);
    // The server being read is a primary, not a standby itself.
    QVERIFY(!state.value()->inRecovery);
    const ledger::StandbyVerdict verdict = ledger::judgeStandby(*state.value());
    // With no standby, the verdict must be a warning whose text begins with the expected sentence.
    QVERIFY(verdict.warning);
    QVERIFY2(verdict.text.startsWith(u"警告：台账服务器没有备用服务器"_qs), qPrintable(verdict.text));
}

void TestLedgerServer::functionsRefuseIllegalMoves_data()
{
    QTest::addColumn<QString>("statement");
    // The SQLSTATE the server function must raise; the LY codes come from the server functions and
    // differ by rule, so each row pins one of them.
    QTest::addColumn<QString>("state");

    QTest::newRow("another operator's entry finished")
        << u"SELECT ledger_finish_write({ownerWriting}, 'succeeded', NULL, '')"_qs << u"LY002"_qs;
    QTest::newRow("failed entry finished again")
        << u"SELECT ledger_finish_write({failed}, 'succeeded', NULL, '')"_qs << u"LY001"_qs;
    QTest::newRow("write finished as verified")
        << u"SELECT ledger_finish_write({writing}, 'verified', NULL, '')"_qs << u"LY005"_qs;
    QTest::newRow("failed entry verified")
        << u"SELECT ledger_verify({failed}, 'verified', '')"_qs << u"LY001"_qs;
    QTest::newRow("another operator's write verified")
        << u"SELECT ledger_verify({ownerWriting}, 'verified', '')"_qs << u"LY002"_qs;
    QTest::newRow("verified entry resolved")
        << u"SELECT ledger_resolve({verified}, '{\"SerNo\":\"V-1\"}')"_qs << u"LY001"_qs;
    QTest::newRow("finished entry marked abandoned")
        << u"SELECT ledger_mark_abandoned({verified})"_qs << u"LY001"_qs;
    QTest::newRow("serial not the one written")
        << u"SELECT ledger_begin_write('s', 'main', '', 1, 'X-1', '{\"SerNo\":\"X-2\"}')"_qs
        << u"LY005"_qs;
    QTest::newRow("verified key finished again")
        << u"SELECT production_finish_key({verifiedKey}, 'failed', '', NULL)"_qs << u"LY001"_qs;
    QTest::newRow("failed key verified")
        << u"SELECT production_finish_key({failedKey}, 'verified', '', {verifiedKeyEntry})"_qs
        << u"LY001"_qs;
    QTest::newRow("key verified by another write")
        << u"SELECT production_finish_key({claimedKey}, 'verified', '', {verified})"_qs
        << u"LY003"_qs;
    QTest::newRow("key verified without a write")
        << u"SELECT production_finish_key({claimedKey}, 'verified', '', NULL)"_qs << u"LY003"_qs;
    QTest::newRow("another operator's key finished")
        << u"SELECT production_finish_key({ownersKey}, 'failed', '', NULL)"_qs << u"LY002"_qs;
    QTest::newRow("verified key settled")
        << u"SELECT * FROM production_settle_key({verifiedKey}, '{}', 'x', 'y')"_qs << u"LY001"_qs;
    QTest::newRow("key in flight settled")
        << u"SELECT * FROM production_settle_key({claimedKey}, '{}', 'x', 'y')"_qs << u"LY001"_qs;
    QTest::newRow("record added after serials were taken")
        << u"SELECT production_add_record({imported}, 'X', 1, 1, 1, 1, 1, 0, 0, 0, 0, 0)"_qs
        << u"LY004"_qs;
    QTest::newRow("record added to a pattern order")
        << u"SELECT production_add_record({pattern}, 'X', 1, 1, 1, 1, 1, 0, 0, 0, 0, 0)"_qs
        << u"LY004"_qs;
    QTest::newRow("record added to another's imported order")
        << u"SELECT production_add_record({bossImported}, 'X', 1, 1, 1, 1, 1, 0, 0, 0, 0, 0)"_qs
        << u"LY002"_qs;
    QTest::newRow("properties larger than a record")
        << u"SELECT ledger_begin_write('s', 'main', '', 1, '', repeat(' ', 50000000))"_qs
        << u"LY005"_qs;
    QTest::newRow("properties not of the record")
        << u"SELECT ledger_begin_write('s', 'main', '', 1, 'X', '{\"SerNo\":\"X\",\"Evil\":1}')"_qs
        << u"LY005"_qs;
    QTest::newRow("property of the wrong type")
        << u"SELECT ledger_begin_write('s', 'main', '', 1, 'X', '{\"SerNo\":\"X\",\"IsRemote\":2}')"_qs
        << u"LY005"_qs;
    QTest::newRow("no station")
        << u"SELECT ledger_begin_write('', 'main', '', 1, 'X', '{\"SerNo\":\"X\"}')"_qs
        << u"LY005"_qs;
    QTest::newRow("station with a line feed")
        << u"SELECT ledger_begin_write(E'a\\nb', 'main', '', 1, 'X', '{\"SerNo\":\"X\"}')"_qs
        << u"LY005"_qs;
    QTest::newRow("source not a window's name")
        << u"SELECT ledger_begin_write('s', 'main; --', '', 1, 'X', '{\"SerNo\":\"X\"}')"_qs
        << u"LY005"_qs;
    QTest::newRow("order number on a window's write")
        << u"SELECT ledger_begin_write('s', 'main', 'IMP', 1, 'X', '{\"SerNo\":\"X\"}')"_qs
        << u"LY005"_qs;
    QTest::newRow("order of no keys")
        << u"SELECT * FROM production_create_order('NEG', '', -5, NULL, NULL, NULL, 1, 1, 1, "
           "1, 1, 0, 0, 0, 0, 0)"_qs
        << u"LY005"_qs;
    // Operators may run the text check, and through it the report's table (an emoji is not in it).
    QTest::newRow("text the report cannot print")
        << u"SELECT ledger_check_text('客户', '泉城' || chr(128512))"_qs << u"LY005"_qs;
}

void TestLedgerServer::functionsRefuseIllegalMoves()
{
    QFETCH(QString, statement);
    QFETCH(QString, state);
    checkRefused(statement, state);
}

void TestLedgerServer::serverKeepsTheProgramsRules_data()
{
    // One table for the program and the server: an order as an operator could hand it to
    // production_create_order with psql, and what the program says of the same order (its
    // own check where its types can hold the value; otherwise the words the server must use).
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("netUserCount");
    QTest::addColumn<int>("netUserCountServer");
    QTest::addColumn<int>("isRemote");
    QTest::addColumn<QString>("message"); // empty: the order is made

    // The program's own verdict on the same values: the order gets pattern prefix "R-", first
    // number 1, the row's width and NetUserCount, and checkOrder's text is kept; an empty text
    // means the order is acceptable.
    const auto program = [](const QString &number, const QString &customer, int quantity, int width,
                             int netUserCount) {
        production::Order order;
        order.number = number;
        order.customer = customer;
        order.quantity = quantity;
        order.pattern = production::SerialPattern{u"R-"_qs, 1, width};
        // An int16 holds every value the rows pass here, -5 included; values that int16 cannot
        // hold use the hand-written rows below.
        order.licence.NetUserCount = std::int16_t(netUserCount);
        return production::checkOrder(order, {});
    };
    // netUserCountServer (2) and isRemote (0) are in range for every row built this way, so only
    // the columns the program checks decide the outcome.
    const auto row = [&](const char *name, const QString &number, const QString &customer,
                         int quantity, int width, int netUserCount) {
        QTest::newRow(name) << number << customer << quantity << width << netUserCount << 2 << 0
                            << program(number, customer, quantity, width, netUserCount);
    };
    row("acceptable order", u"R-1"_qs, u"泉城超市"_qs, 10, 4, 5);
    row("order number with a line feed", u"R\n1"_qs, QString(), 1, 4, 5);
    row("customer with a tab", u"R-1"_qs, u"泉城\t超市"_qs, 1, 4, 5);
    row("customer reversed by U+202E", u"R-1"_qs, u"泉城\u202E超市"_qs, 1, 4, 5);
    row("no order number", u" "_qs, QString(), 1, 4, 5);
    row("order number too long", QString(256, u'R'), QString(), 1, 4, 5);
    row("quantity of no keys", u"R-1"_qs, QString(), 0, 4, 5);
    // 2147483647 is the largest int, well beyond any order's limit.
    row("quantity beyond the limit", u"R-1"_qs, QString(), 2147483647, 4, 5);
    row("width beyond the limit", u"R-1"_qs, QString(), 1, 19, 5);
    // A width of 2 starting at 1 reaches R-99 at most, so 100 keys cannot all get serials.
    row("serials beyond the width", u"R-1"_qs, QString(), 100, 2, 5);
    row("negative station count", u"R-1"_qs, QString(), 1, 4, -5);
    // 99999 does not fit NetUserCount_Server's 16-bit range, and the program's types cannot hold
    // it, so the server's wording is written out here.
    QTest::newRow("station count beyond its type")
        << u"R-1"_qs << QString() << 1 << 4 << 5 << 99999 << 0
        << u"NetUserCount_Server 的值 99999 超出范围，应在 0 到 32767 之间。"_qs;
    QTest::newRow("flag neither 0 nor 1")
        << u"R-1"_qs << QString() << 1 << 4 << 5 << 2 << 2 << u"IsRemote 的值“2”不是 0 或 1。"_qs;
}

void TestLedgerServer::serverKeepsTheProgramsRules()
{
    QFETCH(QString, number);
    QFETCH(QString, customer);
    QFETCH(int, quantity);
    QFETCH(int, width);
    QFETCH(int, netUserCount);
    QFETCH(int, netUserCountServer);
    QFETCH(int, isRemote);
    QFETCH(QString, message);
    QCOMPARE(applySetup(), 0);
    auto book = operatorLedger(makeOperator());
    QVERIFY(!book->open());
    QSqlQuery q(book->database());
    // The seven placeholders take, in order: number, customer, quantity, width, netUserCount,
    // netUserCountServer and isRemote; the prefix 'R-' and the first number 1 are fixed, as in the
    // program's lambda.
    QVERIFY(q.prepare(u"SELECT * FROM production_create_order(?, ?, ?, 'R-', 1, ?, ?, ?, 1, 0, "
                      "0, 0, ?, 0, 0, 0)"_qs));
    for (const QVariant &value :
        {QVariant(number), QVariant(customer), QVariant(quantity), QVariant(width),
            QVariant(netUserCount), QVariant(netUserCountServer), QVariant(isRemote)})
        q.addBindValue(value);
    const bool made = q.exec();
    // An empty message means both sides must accept the order.
    if (message.isEmpty()) {
        QVERIFY2(made, qPrintable(q.lastError().text()));
        return;
    }
    QVERIFY(!made);
    QCOMPARE(q.lastError().nativeErrorCode(), u"LY005"_qs);
    // Only the first line of the server's text is compared, trimmed.
    QString said = q.lastError().databaseText().section(u'\n', 0, 0).trimmed();
    // Whatever precedes the first colon followed by two spaces, such as a severity label, is
    // dropped, so only the message itself is compared.
    if (const qsizetype colon = said.indexOf(u":  "_qs); colon >= 0)
        said = said.mid(colon + 3);
    QCOMPARE(said, message);
}

void TestLedgerServer::refusalIsToldInChinese()
{
    QCOMPARE(applySetup(), 0);
    const QString role = makeOperator();
    auto boss = m_store->open();
    // The entry is the owner's and is left unfinished.
    const auto owners
        = boss->addEntry({{{Property::SerNo, std::string("BOSS-1")}}, u"main"_qs, {}});
    QVERIFY(owners.ok());
    auto book = operatorLedger(role);
    // The operator tries to finish another role's entry; a true Status means refusal.
    const ledger::Status refused = book->finish(owners.value(), Outcome::Succeeded);
    QVERIFY(refused);
    QCOMPARE(refused->number, ledger::errc::NotRecorded);
    // The message names the entry's id and the refused operator role; for entry 7 and role op_x,
    // %1 becomes 7 and %2 becomes op_x.
    QCOMPARE(refused->text,
        QStringLiteral(
            u"台账拒绝了这次改动：只有写这条记录（或取这个序列号、建这个生产单）的"
            u"操作员能这样改它。请用原来的账户继续，或者请管理员核对。\n（第 %1 条记录是 "
            u"lanyao 写的，%2 不能记下它的结果）")
            .arg(owners.value())
            .arg(role));
    // The owner's entry is still Writing, so the refused finish changed nothing.
    const auto entry = boss->entry(owners.value());
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->outcome, Outcome::Writing);
}

void TestLedgerServer::operatorProducesThroughTheFunctions()
{
    QCOMPARE(applySetup(), 0);
    const QString role = makeOperator();
    auto book = operatorLedger(role);
    QString error;
    const auto store = production::openProductionStore(book, &error);
    QVERIFY2(store, qPrintable(error));
    // The bracket's lower end: every time written below must be at or after this.
    const QDateTime before = serverTime();

    production::Order order;
    order.number = u"OP-ORDER"_qs;
    order.customer = u"泉城超市"_qs;
    order.quantity = 3;
    // SerialPattern{"OP-", 7, 3} yields OP-007, OP-008 and OP-009 for the three keys.
    order.pattern = production::SerialPattern{u"OP-"_qs, 7, 3};
    QVERIFY2(store->createOrder(order, {}, &error), qPrintable(error));
    FakeOperator person;
    production::ProductionEngine engine(*store, m_key.factory(), person, {u"站一"_qs, u"小王"_qs});
    engine.setOrder(order);
    for (int i = 0; i < 2; ++i) {
        // Before each key the fake key is given an empty record, so the engine finds a key to
        // write.
        m_key.key = keyaccess::LicenceRecord();
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    }
    // The third key's writer is cut off after its write: settled by reading it back.
    const production::Claim cut = store->claimForWrite(order, u"站一"_qs, {});
    QCOMPARE(cut.status, production::Claim::Status::Taken);
    writeRecord(m_key.factory(), cut.key.record.SerNo);
    QVERIFY(cut.key.entryId);
    QSqlQuery abandon(book->database());
    // Marking the entry abandoned through the server function stands in for a writer that
    // vanished; settleInterrupted then moves the key to Interrupted.
    QVERIFY(abandon.exec(u"SELECT ledger_mark_abandoned(%1)"_qs.arg(*cut.key.entryId)));
    abandon = QSqlQuery();
    QVERIFY2(store->settleInterrupted(order, &error), qPrintable(error));
    auto interrupted = store->findOrderKey(order, u"OP-009"_qs, &error);
    QVERIFY2(
        interrupted && interrupted->state == production::KeyState::Interrupted, qPrintable(error));
    // Settling with the record as it reads back verifies the key and keeps the very entry the
    // claim opened.
    QVERIFY2(store->settleKey(*interrupted, interrupted->record, &error), qPrintable(error));
    QCOMPARE(interrupted->state, production::KeyState::Verified);
    QCOMPARE(interrupted->entryId, cut.key.entryId);

    writeRecord(ledger::recordingKeyFactory(m_key.factory(), book, u"main"_qs), "MAIN-1");
    const QDateTime after = serverTime();

    // Newest first: MAIN-1, then OP-009, OP-008 and OP-007, all written by the operator role.
    const auto entries = book->entries({}, 10);
    QVERIFY(entries.ok());
    QCOMPARE(entries.value().size(), 4);
    const QList<std::pair<QString, Outcome>> expected{{u"MAIN-1"_qs, Outcome::Succeeded},
        {u"OP-009"_qs, Outcome::Verified}, {u"OP-008"_qs, Outcome::Verified},
        {u"OP-007"_qs, Outcome::Verified}};
    for (qsizetype i = 0; i < entries.value().size(); ++i) {
        const ledger::Entry &e = entries.value().at(i);
        QCOMPARE(e.serial, expected.at(i).first);
        QCOMPARE(e.outcome, expected.at(i).second);
        QCOMPARE(e.operatorName, role);
        // Start and finish times of each entry must lie in order within the server-clock bracket,
        // so the server stamps them and not the desk.
        QVERIFY2(before <= e.time && e.time <= e.finished && e.finished <= after,
            qPrintable(e.time.toString(Qt::ISODateWithMs)));
    }
    const auto keys = store->orderKeys(order, &error);
    QVERIFY2(keys, qPrintable(error));
    // Exactly three keys for the three-key order, each verified, taken at 站一 by the operator.
    QCOMPARE(keys->size(), std::size_t(3));
    for (const production::OrderKey &key : *keys) {
        QCOMPARE(key.state, production::KeyState::Verified);
        QCOMPARE(key.operatorName, role);
        QCOMPARE(key.station, u"站一"_qs);
        QVERIFY(before <= key.time && key.time <= after);
    }
    const auto found = store->findOrder(order.number, &error);
    QVERIFY(found && before <= found->created && found->created <= after);
    // With all three keys made, the engine reports the order finished.
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Finished);
}

void TestLedgerServer::earlierSetupLosesItsWriteGrants()
{
    // A ledger of schema version 2 whose operators were given the tables, as setups did then,
    // upgraded by the program of its owner.
    QVERIFY(execute(m_store->side(),
        u"DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') "
        "THEN CREATE ROLE lanyao_operator NOLOGIN; END IF; END $$"_qs));
    const QString role = makeOperator();
    // A schema-version-2 ledger from the fixture file, then a production_schema table and the
    // table grants that older setups gave operators.
    QVERIFY(m_store->restore({}, QStringLiteral(LEDGER_FIXTURES "/ledger-v2-postgresql.sql")));
    QVERIFY(execute(m_store->side(),
        u"CREATE TABLE production_schema (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
        "applied_at TEXT NOT NULL)"_qs));
    QVERIFY(execute(m_store->side(),
        u"GRANT SELECT ON ledger_schema, production_schema TO lanyao_operator"_qs));
    QVERIFY(execute(m_store->side(),
        u"GRANT SELECT, INSERT, UPDATE ON entries, orders, order_records, order_keys "
        "TO lanyao_operator"_qs));
    {
        // The owner opening a production store upgrades the ledger; the scope ends that connection
        // before the operator connects.
        auto boss = m_store->open();
        QString error;
        QVERIFY2(production::openProductionStore(boss, &error), qPrintable(error));
    }

    auto book = operatorLedger(role);
    QVERIFY(!book->open());
    QSqlQuery q(book->database());
    // Each direct write that the old grants allowed is now refused with insufficient_privilege
    // (42501), so the upgrade took those rights away.
    for (const QString &statement : {u"UPDATE entries SET outcome = 'verified'"_qs,
             u"INSERT INTO entries DEFAULT VALUES"_qs, u"UPDATE orders SET next_sequence = -5"_qs,
             u"UPDATE order_keys SET state = 'verified'"_qs}) {
        QVERIFY(!q.exec(statement));
        QCOMPARE(q.lastError().nativeErrorCode(), u"42501"_qs);
    }
    q = QSqlQuery();
    // Writing through the functions still works, and the entry is attributed to the operator role.
    writeRecord(ledger::recordingKeyFactory(m_key.factory(), book, u"main"_qs), "NEW-1");
    const auto entry = book->newestForSerial(u"NEW-1"_qs);
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->operatorName, role);
}

void TestLedgerServer::ownersProgramGrantsAsTheSetupFileDoes()
{
    // The operators' rights are one script, run by the migration runner after the steps it
    // applied and at the end of the setup file: the owner's program leaves the rights the setup
    // file gives, and the setup file run after it changes none.
    QVERIFY(execute(m_store->side(),
        u"DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') "
        "THEN CREATE ROLE lanyao_operator NOLOGIN; END IF; END $$"_qs));
    {
        auto boss = m_store->open();
        QString error;
        QVERIFY2(production::openProductionStore(boss, &error), qPrintable(error));
    }
    // One sorted line per table and per function in the current schema: its name, its ACL ('-'
    // when none) and, for functions, its settings. On a query error the list holds only the error
    // text, which cannot equal a real listing.
    const auto rights = [this] {
        QSqlQuery q(m_store->side());
        QStringList rows;
        if (!q.exec(u"SELECT c.relname || ' ' || COALESCE(c.relacl::text, '-') FROM pg_class c "
                    "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r' "
                    "UNION ALL SELECT p.oid::regprocedure::text || ' ' "
                    "|| COALESCE(p.proacl::text, '-') || ' ' || COALESCE(p.proconfig::text, '-') "
                    "FROM pg_proc p WHERE p.pronamespace = current_schema()::regnamespace "
                    "ORDER BY 1"_qs))
            return QStringList{q.lastError().text()};
        while (q.next())
            rows << q.value(0).toString();
        return rows;
    };
    const QStringList byProgram = rights();
    // The first line starting with `start`, or an empty string when none does.
    const auto row = [&](const QString &start) {
        for (const QString &line : byProgram)
            if (line.startsWith(start))
                return line;
        return QString();
    };
    // In an ACL, "r" is SELECT, so operators may read order_keys only.
    QVERIFY2(row(u"order_keys "_qs).contains(u"lanyao_operator=r/"_qs),
        qPrintable(row(u"order_keys "_qs)));
    // "X" is EXECUTE; the claim function is both callable by operators and pinned to public,
    // pg_temp.
    QVERIFY2(row(u"production_claim("_qs).contains(u"lanyao_operator=X/"_qs)
            && row(u"production_claim("_qs).contains(u"search_path=public, pg_temp"_qs),
        qPrintable(row(u"production_claim("_qs)));
    // Operators have no grant on this function at all.
    QVERIFY2(!row(u"production_check_serial("_qs).contains(u"lanyao_operator"_qs),
        qPrintable(row(u"production_check_serial("_qs)));
    QCOMPARE(applySetup(), 0);
    // Running the setup file after the owner's program must leave every table's and function's
    // rights exactly as they were.
    QCOMPARE(rights(), byProgram);
}

void TestLedgerServer::ledgerInAnotherSchemaWorks()
{
    // The functions look only in the schema they were made in, whichever that was.
    const QString database = m_store->setting().section(u'?', 0, 0).section(u'/', -1);
    QVERIFY(execute(m_store->side(), u"CREATE SCHEMA books"_qs));
    // New sessions of this database start with search_path = books, so the setup file creates the
    // ledger in that schema.
    QVERIFY(
        execute(m_store->side(), u"ALTER DATABASE %1 SET search_path = books"_qs.arg(database)));
    QCOMPARE(applySetup(), 0);
    const QString role = makeOperator();
    QSqlQuery q(m_store->side());
    QVERIFY(q.exec(u"SELECT p.proconfig FROM pg_proc p JOIN pg_namespace n "
                   "ON n.oid = p.pronamespace WHERE n.nspname = 'books' "
                   "AND p.proname = 'production_claim'"_qs)
        && q.next());
    // The function's search_path is pinned to the schema it was created in.
    QCOMPARE(q.value(0).toString(), u"{\"search_path=books, pg_temp\"}"_qs);
    q = QSqlQuery();

    auto book = operatorLedger(role);
    QString error;
    const auto store = production::openProductionStore(book, &error);
    QVERIFY2(store, qPrintable(error));
    production::Order order;
    order.number = u"BK-1"_qs;
    order.quantity = 1;
    order.pattern = production::SerialPattern{u"BK-"_qs, 1, 2};
    QVERIFY2(store->createOrder(order, {}, &error), qPrintable(error));
    FakeOperator person;
    // A one-key order with SerialPattern{"BK-", 1, 2}, so the key's serial is BK-01.
    production::ProductionEngine engine(*store, m_key.factory(), person, {u"站一"_qs, {}});
    engine.setOrder(order);
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    const auto entry = book->newestForSerial(u"BK-01"_qs);
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->outcome, Outcome::Verified);
    QCOMPARE(entry.value()->operatorName, role);
}

void TestLedgerServer::chainTakesTheMovesFunctionsOnly()
{
    // The chain takes a change from the functions the table of moves names, no other; each of
    // those that exists runs with the owner's rights, and so does nothing else unfixed: every
    // definer function, the chain's trigger among them, has its search_path set.
    auto book = m_store->open();
    // The production schema is added before the ledger is opened, so the open sets up both.
    production::addProductionSchema(*book);
    QVERIFY(!book->open());
    QSet<QString> named;
    // Each move's `via` names one or more functions separated by spaces; together they are the set
    // the chain should accept.
    for (const ledger::Move &move : ledger::moves())
        for (const QString &via :
            QString::fromUtf8(move.via.data(), qsizetype(move.via.size())).split(u' '))
            named << via;
    QSqlQuery q(m_store->side());
    QVERIFY(q.exec(u"SELECT unnest(chain_write_functions())"_qs));
    QSet<QString> taken;
    while (q.next())
        taken << q.value(0).toString();
    // The chain's own list of write functions must be exactly the functions the moves name, no
    // more and no fewer.
    QCOMPARE(taken, named);
    // Every function in the schema that runs with definer rights or is named by the chain, each of
    // which must be a definer with search_path pinned.
    QVERIFY(q.exec(u"SELECT p.proname, p.prosecdef, COALESCE(p.proconfig::text, '') FROM pg_proc p "
                   "WHERE p.pronamespace = current_schema()::regnamespace "
                   "AND (p.prosecdef OR p.proname = ANY (chain_write_functions()))"_qs));
    int definers = 0;
    while (q.next()) {
        ++definers;
        QVERIFY2(q.value(1).toBool(), qPrintable(q.value(0).toString()));
        QVERIFY2(q.value(2).toString().contains(u"search_path=public, pg_temp"_qs),
            qPrintable(q.value(0).toString() + u' ' + q.value(2).toString()));
    }
    // More than ten such functions, so the loop above cannot pass on an empty result.
    QVERIFY(definers > 10);
    // The chain's trigger function must exist and be pinned as well.
    QVERIFY(q.exec(u"SELECT proconfig::text FROM pg_proc WHERE proname = 'chain_record_change'"_qs));
    QVERIFY(q.next());
    QVERIFY2(q.value(0).toString().contains(u"search_path=public, pg_temp"_qs),
        qPrintable(q.value(0).toString()));
}

void TestLedgerServer::documentedAdministratorSetupWorks()
{
    // docs/ledger.md: createuser --createrole lanyao_admin; createdb -O lanyao_admin …; the setup
    // file run by that administrator; an operator login made by the administrator.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString admin = QStringLiteral("adm_") + tag;
    const QString database = QStringLiteral("db_") + tag;
    // The administrator can create roles and owns the database, and nothing more.
    QVERIFY(execute(m_store->side(), QStringLiteral("CREATE ROLE %1 LOGIN CREATEROLE").arg(admin)));
    QVERIFY(execute(
        m_store->side(), QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, admin)));
    // ON_ERROR_STOP=1 makes psql stop and exit non-zero at the first failing statement, so exit
    // code 0 means every statement of the setup file ran.
    const QStringList asAdmin{QStringLiteral("-q"), QStringLiteral("-v"),
        QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), TestStore::socketFolder(),
        QStringLiteral("-p"), QString::number(TestStore::port()), QStringLiteral("-U"), admin,
        QStringLiteral("-d"), database};
    QCOMPARE(runProgram(QStringLiteral(PSQL_EXE),
                 asAdmin + QStringList{QStringLiteral("-f"), QStringLiteral(SETUP_SQL)}),
        0);
    const QString role = QStringLiteral("wang_") + tag;
    // The administrator, not the owner of the suite, creates the operator login in the group role.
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
    // The database is dropped first, WITH (FORCE) ending any connections left to it, because the
    // operator role still holds rights inside it; the roles can be dropped only afterwards.
    QVERIFY(
        execute(m_store->side(), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(database)));
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role)));
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(admin)));
}

void TestLedgerServer::operatorCannotCreateTheSchema()
{
    // A role outside the operator group, on a ledger that has no setup run on it, so opening it
    // would need the schema created.
    const QString role = QStringLiteral("op_") + QUuid::createUuid().toString(QUuid::Id128);
    QVERIFY(execute(m_store->side(), QStringLiteral("CREATE ROLE %1 LOGIN CREATEROLE").arg(role)));
    {
        // An address with what reads as a placeholder of the message ("%2") is shown as it is.
        const QString address = roleSetting(role) + QStringLiteral("&application_name=desk%2C1");
        auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(address, {}));
        const auto factory
            = ledger::recordingKeyFactory(m_key.factory(), book, QStringLiteral("main"));
        try {
            // The write must throw KeyError before the key is touched; reaching QFAIL means it
            // went through.
            writeRecord(factory, "OP-2");
            QFAIL("an operator may not create the schema");
        } catch (const KeyError &e) {
            const QString text = QString::fromStdString(e.description());
            // QString::arg with two arguments substitutes both in one pass, so the "%2" inside
            // `address` is not replaced by the version.
            QVERIFY2(text.contains(QStringLiteral("lanyao-ledger init"))
                    && text.contains(QStringLiteral(u"台账 %1 需要建立或升级台账结构（到版本 %2）")
                                         .arg(address,
                                             QString::number(ledger::Ledger::knownSchemaVersion(
                                                 ledger::StoreKind::PostgreSQL)))),
                e.what());
        }
        // The ledger refused before the write, so the key was never written.
        QVERIFY(!wroteKey(m_key));
    }
    QVERIFY(execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role)));
}

void TestLedgerServer::wrongPasswordIsRefused()
{
    // libpq reads PGPASSWORD from the environment at connect time; it is set only around open()
    // and unset at once, so no later test inherits it.
    qputenv("PGPASSWORD", "wrong");
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(
        QStringLiteral("postgresql://station@127.0.0.1:%1/postgres").arg(TestStore::port()), {}));
    const ledger::Status opened = book->open();
    qunsetenv("PGPASSWORD");
    QVERIFY(opened);
    // The failure must mention both the PGPASSWORD variable and the word for password.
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
    // Failing for any reason other than the password is what this check allows.
    QVERIFY2(!rightOpened->text.contains(QStringLiteral(u"密码")), qPrintable(rightOpened->text));
}

void TestLedgerServer::serverThatWantsTlsSaysSo()
{
    OwnServer server(4);
    // Start, halt, rewrite the rules and resume: the TLS-only rules apply from the resume on.
    QVERIFY(server.start());
    QVERIFY(server.halt());
    QVERIFY(server.requireTls());
    QVERIFY(server.resume());
    const auto open = [&](const QString &sslmode) {
        return std::make_shared<ledger::Ledger>(
            ledger::locationFrom(
                QStringLiteral("postgresql://lanyao@127.0.0.1:%1/postgres?sslmode=%2")
                    .arg(server.port(), sslmode),
                {}))
            ->open();
    };
    qputenv("PGPASSWORD", "lanyao-test");
    // The same server is tried without TLS and with it.
    const ledger::Status plain = open(QStringLiteral("disable"));
    const ledger::Status encrypted = open(QStringLiteral("require"));
    qunsetenv("PGPASSWORD");
    QVERIFY(plain);
    // The refusal counts as the server being unavailable, and the text names both sslmode values
    // that would work.
    QCOMPARE(plain->number, ledger::errc::Unavailable);
    QVERIFY2(plain->text.startsWith(
                 u"台账服务器只接受加密（TLS）连接，这次连接没有加密。请在台账地址中写上 "
                 u"sslmode=require 或 sslmode=verify-full"_qs),
        qPrintable(plain->text));
    // A false Status means that with sslmode=require the connection opened.
    QVERIFY2(!encrypted, qPrintable(encrypted ? encrypted->text : QString()));
    QVERIFY(server.stop());
}

void TestLedgerServer::refusedOptionsAreToldInTheServersWords_data()
{
    // Percent-encoded for the address: "%20" is a space and "%3D" is "=", so the first row passes
    // "-c no_such_setting=1".
    QTest::addColumn<QString>("options"); // as the address gives them
    QTest::addColumn<QString>("said");

    QTest::newRow("unknown setting")
        << u"-c%20no_such_setting%3D1"_qs
        << u"unrecognized configuration parameter \"no_such_setting\""_qs;
    QTest::newRow("bad value") << u"-c%20work_mem%3Dlots"_qs
                               << u"invalid value for parameter \"work_mem\": \"lots\""_qs;
    QTest::newRow("no such role") << u"-c%20role%3Dnobody_here"_qs
                                  << u"role \"nobody_here\" does not exist"_qs;
}

void TestLedgerServer::refusedOptionsAreToldInTheServersWords()
{
    QFETCH(QString, options);
    QFETCH(QString, said);
    // The row's options go into the address as they are; the rest is a normal owner connection
    // over the socket.
    const QString uri
        = QStringLiteral("postgresql:///postgres?host=%1&port=%2&user=lanyao&options=%3")
              .arg(TestStore::socketFolder())
              .arg(TestStore::port())
              .arg(options);
    const ledger::Status opened
        = std::make_shared<ledger::Ledger>(ledger::locationFrom(uri, {}))->open();
    QVERIFY(opened);
    // The refusal counts as Unavailable, and the message quotes the server's own text where %1 is.
    QCOMPARE(opened->number, ledger::errc::Unavailable);
    QVERIFY2(opened->text.startsWith(
                 u"台账服务器不接受台账地址中 options 参数给出的设置。服务器说：%1。请改正或删去"
                 u"这个 options 参数，然后再试。"_qs.arg(said)),
        qPrintable(opened->text));
}

void TestLedgerServer::driverVersionWarningIsKeptFromTheOperator()
{
    // A replication connection answers no query, so Qt's driver cannot read the server's version
    // and warns, in English, that the version is not supported.
    const QString uri
        = QStringLiteral("postgresql:///postgres?host=%1&port=%2&user=lanyao&replication=true")
              .arg(TestStore::socketFolder())
              .arg(TestStore::port());
    // Any warning matching "not supported" fails the test, so the ledger must keep the driver's
    // version warning from being logged.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("not supported")));
    // Every other warning still reaches the log: the driver's next query fails too.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("cannot execute SQL commands")));
    const ledger::Status opened
        = std::make_shared<ledger::Ledger>(ledger::locationFrom(uri, {}))->open();
    // Opening such a connection fails and reports a Status.
    QVERIFY(opened);
}

void TestLedgerServer::stoppedServerStopsTheWrite()
{
    // A private server on offset 1, because this test stops it.
    OwnServer server(1);
    QVERIFY(server.start());
    auto book = server.ledger();
    const auto factory = ledger::recordingKeyFactory(m_key.factory(), book, QStringLiteral("main"));
    // The first write, while the server runs, reaches the key; the log is then cleared so later
    // checks see only refused attempts.
    writeRecord(factory, "S-1");
    QVERIFY(wroteKey(m_key));
    m_key.calls.clear();

    QVERIFY(server.stop());
    // Two attempts, so a write refused once is refused the same way again and leaves no component
    // behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            writeRecord(factory, "S-2");
            QFAIL("the write should have been refused");
        } catch (const KeyError &e) {
            // The KeyError carries Unavailable and a text saying the key was not written and
            // asking to check that the server is running.
            QCOMPARE(e.number(), ledger::errc::Unavailable);
            const QString text = QString::fromStdString(e.description());
            QVERIFY2(text.contains(QStringLiteral(u"没有写加密狗"))
                    && text.contains(QStringLiteral(u"请确认服务器正在运行")),
                qPrintable(text));
        }
        QVERIFY(!wroteKey(m_key));
        // The fake's alive count must be back to 0 after each refused attempt.
        QCOMPARE(m_key.alive, 0);
    }
}

void TestLedgerServer::restartedServerServesProductionAgain()
{
    // A private server on offset 2, because this test halts and resumes it.
    OwnServer server(2);
    QVERIFY(server.start());
    auto book = server.ledger();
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
            = store->claimForWrite(order, QStringLiteral("s"), QStringLiteral("o"));
        QCOMPARE(claim.status, production::Claim::Status::Taken);
        QCOMPARE(QString::fromStdString(claim.key.record.SerNo), serial);
        writeRecord(m_key.factory(), claim.key.record.SerNo);
        production::OrderKey key = claim.key;
        QVERIFY(key.entryId);
        key.state = production::KeyState::Verified;
        QVERIFY2(store->finishKey(key, &error), qPrintable(error));
    };
    // With SerialPattern{"R-", 1, 4} the first serial is R-0001 and the next R-0002.
    produce(QStringLiteral("R-0001"));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(server.halt());
    // While the server is halted a claim comes back as an Error whose text begins with error 2101
    // and asks to check that the server is running.
    const production::Claim down
        = store->claimNext(order, QStringLiteral("s"), QStringLiteral("o"));
    QCOMPARE(down.status, production::Claim::Status::Error);
    QVERIFY2(down.error.startsWith(QStringLiteral(u"错误 2101："))
            && down.error.contains(QStringLiteral(u"请确认服务器正在运行")),
        qPrintable(down.error));

    // Back again: the next key is produced by the same store, without opening anything anew.
    QVERIFY(server.resume());
    // The same store, never reopened, takes the next serial after the resume; two keys produced in
    // all.
    produce(QStringLiteral("R-0002"));
    const auto progress = store->progress(order, &error);
    QVERIFY2(progress, qPrintable(error));
    QCOMPARE(progress->produced, 2);
    QVERIFY(server.stop());
}

void TestLedgerServer::keyWrittenWhileTheServerWentIsRecordedFirst()
{
    // A private server on offset 3, because this test halts it in the middle of a write.
    OwnServer server(3);
    QVERIFY(server.start());
    {
        auto book = server.ledger();
        QString error;
        const auto store = production::openProductionStore(book, &error);
        QVERIFY2(store, qPrintable(error));
        production::Order order;
        order.number = QStringLiteral("L-1");
        order.quantity = 2;
        order.pattern = production::SerialPattern{QStringLiteral("L-"), 1, 4};
        QVERIFY2(store->createOrder(order, {}, &error), qPrintable(error));

        // The server goes away right after the first key is written, before its outcome is saved.
        bool halted = false;
        const keyaccess::KeyFactory inner = m_key.factory();
        // Every component the engine makes is wrapped; after the first key write the server is
        // halted once, and `halted` keeps later writes from halting it again.
        const keyaccess::KeyFactory keys = [&](std::string_view id) {
            return std::make_unique<AfterWrite>(inner(id), [&] {
                if (!halted)
                    halted = server.halt();
            });
        };
        FakeOperator person;
        production::ProductionEngine engine(*store, keys, person, {u"站一"_qs, u"小王"_qs});
        engine.setOrder(order);
        // The engine stops with Halted and tells the operator that key 1, L-0001, was written but
        // not saved.
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Halted);
        QVERIFY(halted);
        QVERIFY2(person.calls.last().startsWith(u"notSaved 1 L-0001"_qs),
            qPrintable(person.calls.join(u'\n')));

        // Back again: that key is recorded before anything else, then kept from a second write.
        QVERIFY(server.resume());
        // After the resume, the unsaved key is recorded first; the fake key still holds L-0001, so
        // writing it again is refused.
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Refused);
        QCOMPARE(person.calls.last(), u"keyAlreadyWritten L-0001"_qs);
        // From here each newly inserted key starts blank, so the next produce writes L-0002 and
        // the one after finds the order done.
        person.onInsertKey = [this] { m_key.key = keyaccess::LicenceRecord(); };
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Finished);

        const auto keysTaken = store->orderKeys(order, &error);
        QVERIFY2(keysTaken, qPrintable(error));
        QCOMPARE(keysTaken->size(), std::size_t(2));
        for (const auto &key : *keysTaken) {
            QCOMPARE(key.state, production::KeyState::Verified);
            // A missing entry id looks up id 0, which fails the check below.
            const auto entry = book->entry(key.entryId.value_or(0));
            QVERIFY(entry.ok() && entry.value());
            QCOMPARE(entry.value()->outcome, Outcome::Verified);
        }
    }
    // The inner scope has released the store and ledger, so the server is stopped with no
    // connections left to it.
    QVERIFY(server.stop());
}

// A QCoreApplication main for the test class, with no GUI.
QTEST_GUILESS_MAIN(TestLedgerServer)
#include "tst_ledgerserver.moc"
