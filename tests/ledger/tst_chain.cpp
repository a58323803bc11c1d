/*
 * Tests a hash-chained event log kept over the ledger's tables, on either a SQLite file or a
 * PostgreSQL server. Each test gets a fresh store from init, and most then fill it through
 * populate, which records the ids of named rows and two chain heads. A test then changes the store
 * outside the program with tamper, which runs sqlite3 or psql on SQL whose {name} placeholders
 * expand fills in. Finally verify opens a new ledger and checks the chain, alone or against a head
 * written down earlier. In the data-driven tests each row holds one script per store, and an empty
 * script means the case does not apply to that store.
 */
#include "ledgertest.h"
#include "programrun.h"

#include "ledger/chain.h"
#include "ledger/chainseal.h"
#include "ledger/ledger.h"
#include "ledger/session.h"
#include "ledger/witness.h"
#include "production/ledgerstore.h"
#include "production/productionstore.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

using keyaccess::Property;

// The event chain against each store: an untouched ledger verifies, and each change made without
// the program, with the store's own tools (sqlite3, psql as the owner), is found and named.
class TestChain final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void untouchedLedgerVerifies();
    void tamperIsNamed_data();
    void tamperIsNamed();
    void probeIsRefusedOrNamed_data();
    void probeIsRefusedOrNamed();
    void existingLedgerStartsFromItsRows();
    void verifyCommand();
    void ownerCannotChangeTablesDirectly();
    void operatorsCannotWriteTheChain();

private:
    std::shared_ptr<ledger::Ledger> openLedger() const;
    // Entries, a pattern order with a failed and a claimed key, an imported order.
    bool populate();
    // Runs SQL with sqlite3 on the file, or with psql as the owner; its exit code.
    int tamper(const QString &sql, QByteArray *errors = nullptr) const;
    QString expand(QString text) const;
    ledger::ChainCheck verify(const std::optional<ledger::ChainHead> &earlier = {}) const;
    // Appends an event that makes the failed key k1 verified, hashed as the chain hashes, with
    // the key's row changed to match; on the server the owner first tries it with the chain's
    // guard in place, which must refuse it.
    bool forgeKeyVerified();

    // Replaced in init for every test and reset in cleanup only after the roles are dropped,
    // because dropping them goes through this store's side connection.
    std::unique_ptr<TestStore> m_store;
    // Row ids under the names k1, e1, e2 and e3, read by expand; cleared in init so that no test
    // expands ids left over from another.
    QHash<QString, qint64> m_ids;
    // The head after the third entry was finished, which is the head most checks pass to verify.
    ledger::ChainHead m_head;
    // The head before the last entry was written.
    ledger::ChainHead m_headBefore;
    // Server roles created during a test; cleanup drops them so that none outlives the test.
    QStringList m_roles;
};

void TestChain::init()
{
    m_store = std::make_unique<TestStore>();
    m_ids.clear();
}

void TestChain::cleanup()
{
    // DROP OWNED BY comes first because PostgreSQL will not drop a role that still owns objects or
    // holds privileges.
    for (const QString &role : std::as_const(m_roles)) {
        execute(m_store->side(), QStringLiteral("DROP OWNED BY %1").arg(role));
        execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role));
    }
    m_roles.clear();
    m_store.reset();
}

// Every call builds a new ledger on the same store and adds the production schema, so that the
// production tables are opened along with the ledger's own.
std::shared_ptr<ledger::Ledger> TestChain::openLedger() const
{
    auto book = m_store->open();
    production::addProductionSchema(*book);
    return book;
}

bool TestChain::populate()
{
    auto book = openLedger();
    QString error;
    // On failure the store is null and error holds the reason, which is logged.
    const auto store = production::openProductionStore(book, &error);
    if (!store) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    production::Order order;
    order.number = u"CH-1"_qs;
    order.customer = u"泉城超市"_qs;
    order.quantity = 3;
    // With this pattern the first key claimed gets the serial CH-0001, which is the value the
    // serial-change case expects to find in the chain.
    order.pattern = production::SerialPattern{u"CH-"_qs, 1, 4};
    order.licence.NetUserCount = 9;
    if (!store->createOrder(order, {}, &error))
        return false;
    // The first claim becomes k1. It is finished as failed with a detail, so the chain holds a
    // failed key that the forged-event and laundering cases later try to turn into a verified one.
    production::Claim claim
        = store->claimNext(order, ledger::stationName(), ledger::operatorName());
    if (claim.status != production::Claim::Status::Taken)
        return false;
    claim.key.state = production::KeyState::Failed;
    claim.key.detail = u"加密狗没有插好"_qs;
    if (!store->finishKey(claim.key, &error))
        return false;
    m_ids[u"k1"_qs] = claim.key.id;
    // The second claim is taken but never finished, so a claimed key also stays in the chain.
    if (store->claimNext(order, ledger::stationName(), ledger::operatorName()).status
        != production::Claim::Status::Taken)
        return false;

    // This order is created from an imported record rather than a pattern, which gives the
    // order_records table rows of its own.
    production::Order imported;
    imported.number = u"CH-IMP"_qs;
    imported.quantity = 1;
    keyaccess::LicenceRecord record;
    record.SerNo = "济南-1";
    record.NetUserCount = 4;
    if (!store->createOrder(imported, {record}, &error))
        return false;

    // Adds an entry and finishes it as succeeded, returning null if either step fails; a true
    // result from finish is treated as a failure.
    const auto write = [&](const char *serial) -> std::optional<qint64> {
        const auto id = book->addEntry(
            {{{Property::SerNo, std::string(serial)}, {Property::NetUserCount, std::int16_t(5)}},
                u"main"_qs, {}});
        if (!id.ok() || book->finish(id.value(), ledger::Outcome::Succeeded))
            return std::nullopt;
        return id.value();
    };
    for (const auto &[name, serial] : {std::pair{"e1", "C-1"}, std::pair{"e2", "C-2"}}) {
        const auto id = write(serial);
        if (!id)
            return false;
        m_ids[QString::fromLatin1(name)] = *id;
    }
    // Taken before the third entry, so its count is the last sequence number before e3's events;
    // {cut} deletes every event after it.
    const auto before = ledger::chainHead(*book);
    if (!before.ok())
        return false;
    m_headBefore = before.value();
    const auto last = write("C-3");
    if (!last)
        return false;
    m_ids[u"e3"_qs] = *last;
    // Taken after e3 is finished, so the head's last event is e3's outcome update, which
    // untouchedLedgerVerifies reads back.
    const auto head = ledger::chainHead(*book);
    if (!head.ok())
        return false;
    m_head = head.value();
    return true;
}

// Replaces each {name} with the id recorded for it, {cut} with the earlier head's count and {head}
// with the later head's text; with e2 = 2, "WHERE id = {e2}" becomes "WHERE id = 2". Braced words
// that match none of these, such as the jsonb path '{serial}', are left as they are.
QString TestChain::expand(QString text) const
{
    for (auto it = m_ids.constBegin(); it != m_ids.constEnd(); ++it)
        text.replace(u'{' + it.key() + u'}', QString::number(it.value()));
    text.replace(u"{cut}"_qs, QString::number(m_headBefore.count));
    text.replace(u"{head}"_qs, m_head.text());
    return text;
}

// The SQL goes to the tool on standard input. ON_ERROR_STOP=1 for psql and -bail for sqlite3 both
// stop at the first failing statement with a non-zero exit, so an exit code of 0 means every
// statement ran.
int TestChain::tamper(const QString &sql, QByteArray *errors) const
{
    QProcess process;
    if (TestStore::postgres()) {
        // The database name is the part of the setting before '?' and after the last '/'; a
        // setting ending in ".../ledgertest?user=x" gives "ledgertest".
        const QString database = m_store->setting().section(u'?', 0, 0).section(u'/', -1);
        process.start(QStringLiteral(PSQL_EXE),
            {u"-q"_qs, u"-v"_qs, u"ON_ERROR_STOP=1"_qs, u"-h"_qs, TestStore::socketFolder(),
                u"-p"_qs, QString::number(TestStore::port()), u"-U"_qs, u"lanyao"_qs, u"-d"_qs,
                database});
    } else {
        process.start(QStringLiteral(SQLITE3_EXE), {u"-bail"_qs, m_store->setting()});
    }
    // If the tool does not start, nothing is written and finishProgram's result supplies the exit
    // code.
    if (process.waitForStarted()) {
        process.write(sql.toUtf8());
        process.closeWriteChannel();
    }
    const testsupport::ProgramRun ran = testsupport::finishProgram(process, 60000);
    // When the caller asks for the errors it gets them and nothing is logged; otherwise standard
    // error is logged only if the tool ran to an exit.
    if (errors)
        *errors = ran.err;
    else if (ran.exited() && !ran.err.isEmpty())
        qWarning("%s", ran.err.constData());
    return ran.exitCode;
}

// Without an earlier head only the chain's internal consistency is checked. If verifyChain cannot
// run at all, the problem becomes "verify failed", so tests expecting a clean chain and tests
// expecting particular words both fail.
ledger::ChainCheck TestChain::verify(const std::optional<ledger::ChainHead> &earlier) const
{
    auto book = openLedger();
    const auto check = ledger::verifyChain(*book, earlier);
    if (!check.ok()) {
        qWarning("%s", qPrintable(check.failure().text));
        return {u"verify failed"_qs, {}, {}, false};
    }
    return check.value();
}

void TestChain::untouchedLedgerVerifies()
{
    QVERIFY(populate());
    const ledger::ChainCheck check = verify(m_head);
    QVERIFY2(check.problem.isEmpty(), qPrintable(check.problem));
    QCOMPARE(check.head.text(), m_head.text());
    QCOMPARE(check.head.hash, m_head.hash);
    // The chain was begun on an empty ledger by the program itself, not taken over from rows that
    // were already there.
    QVERIFY(!check.startedFromRows);
    QVERIFY(check.since.isValid());
    // The head is the last change: the outcome of the last entry, as the program wrote it.
    QSqlQuery q(m_store->side());
    QVERIFY(q.exec(u"SELECT table_name, row_key, change, via, login FROM ledger_events "
                   "WHERE seq = %1"_qs.arg(m_head.count)));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), u"entries"_qs);
    QCOMPARE(q.value(1).toLongLong(), m_ids.value(u"e3"_qs));
    QCOMPARE(q.value(2).toString(), u"update"_qs);
    // On the server the event is recorded by the write function under the connecting login, which
    // is the owner role; on SQLite it is recorded as "program" under the operator's name.
    QCOMPARE(
        q.value(3).toString(), TestStore::postgres() ? u"ledger_finish_write"_qs : u"program"_qs);
    QCOMPARE(q.value(4).toString(), TestStore::postgres() ? u"lanyao"_qs : ledger::operatorName());

    // The head written down before e3 must still be found in the chain.
    QVERIFY(verify(m_headBefore).problem.isEmpty());

    auto book = openLedger();
    QCOMPARE(ledger::chainHeadText(*book), u"台账链头 "_qs + m_head.text());
}

// SQLite scripts drop the triggers that guard or record a change before making it, while server
// scripts make the change as the owner between disabling and re-enabling the table's user
// triggers.
void TestChain::tamperIsNamed_data()
{
    QTest::addColumn<QString>("sqlite");
    QTest::addColumn<QString>("postgres");
    // Found without a head, or only against the head written down before.
    QTest::addColumn<bool>("needsHead");
    QTest::addColumn<QStringList>("saying");

    // DISABLE TRIGGER USER turns off every trigger on the table except internal ones, so the
    // change is neither refused nor recorded.
    const QString off = u"ALTER TABLE %1 DISABLE TRIGGER USER;\n"_qs;
    const QString on = u"ALTER TABLE %1 ENABLE TRIGGER USER;\n"_qs;
    QTest::newRow("outcome changed, chain triggers dropped")
        << u"DROP TRIGGER entries_append_only; DROP TRIGGER entries_chain_update;\n"
           "UPDATE entries SET outcome = 'failed' WHERE id = {e2};"_qs
        << off.arg(u"entries"_qs) + u"UPDATE entries SET outcome = 'failed' WHERE id = {e2};\n"_qs
            + on.arg(u"entries"_qs)
        << false
        << QStringList{u"表 entries 中键为 {e2} 的行与事件链记下的不同"_qs,
               u"outcome：链中为 \"succeeded\"，表中为 \"failed\""_qs};
    // With the chain's update trigger kept in place, the change is caught as one that was never
    // sealed into the chain. No server script is given, so the case is skipped there.
    QTest::newRow("outcome changed, chain triggers kept")
        << u"DROP TRIGGER entries_append_only;\n"
           "UPDATE entries SET outcome = 'failed' WHERE id = {e2};"_qs
        << QString() << false
        << QStringList{u"表 entries 中键为 {e2} 的行有一次修改没有被岚钥封存进事件链"_qs};
    QTest::newRow("serial changed")
        << u"DROP TRIGGER order_keys_chain_update;\n"
           "UPDATE order_keys SET serial = 'CH-9999' WHERE id = {k1};"_qs
        << off.arg(u"order_keys"_qs)
            + u"UPDATE order_keys SET serial = 'CH-9999' WHERE id = {k1};\n"_qs
            + on.arg(u"order_keys"_qs)
        << false
        << QStringList{u"表 order_keys 中键为 {k1} 的行"_qs,
               u"serial：链中为 \"CH-0001\"，表中为 \"CH-9999\""_qs};
    QTest::newRow("row deleted")
        << u"DROP TRIGGER entries_chain_delete; DELETE FROM entries WHERE id = {e1};"_qs
        << off.arg(u"entries"_qs) + u"DELETE FROM entries WHERE id = {e1};\n"_qs
            + on.arg(u"entries"_qs)
        << false << QStringList{u"表 entries 中键为 {e1} 的行不见了"_qs};
    // The forged entry's id, 9999, is what the expected message names.
    const QString forged = u"(9999, '2026-12-01T08:00:00.000Z', 'C-9', '{\"SerNo\":\"C-9\"}', "
                           "'desk', 'wang', 'main', '', 1, 'succeeded')"_qs;
    const QString columns = u"(id, written_at, serial, properties, station, operator, source, "
                            "order_ref, process_id, outcome)"_qs;
    // On the server OVERRIDING SYSTEM VALUE lets the explicit id into an identity column that
    // would otherwise generate its own.
    QTest::newRow("row inserted") << u"DROP TRIGGER entries_chain_insert; INSERT INTO entries "_qs
            + columns + u" VALUES "_qs + forged + u';'
                                  << off.arg(u"entries"_qs) + u"INSERT INTO entries "_qs + columns
            + u" OVERRIDING SYSTEM VALUE VALUES "_qs + forged + u";\n"_qs + on.arg(u"entries"_qs)
                                  << false
                                  << QStringList{u"表 entries 中键为 9999 的行不在事件链中"_qs};
    // SQLite swaps the ids by way of their negatives so that no two rows ever share an id, while
    // the server swaps serial and properties instead. Either way the row e1 now carries C-2.
    QTest::newRow("two rows swapped")
        << u"DROP TRIGGER entries_append_only; DROP TRIGGER entries_chain_update;\n"
           "UPDATE entries SET id = -id WHERE id IN ({e1}, {e2});\n"
           "UPDATE entries SET id = {e2} WHERE id = -{e1};\n"
           "UPDATE entries SET id = {e1} WHERE id = -{e2};"_qs
        << off.arg(u"entries"_qs)
            + u"UPDATE entries e SET serial = o.serial, properties = o.properties FROM entries o "
              "WHERE (e.id, o.id) IN (({e1}, {e2}), ({e2}, {e1}));\n"_qs
            + on.arg(u"entries"_qs)
        << false
        << QStringList{
               u"表 entries 中键为 {e1} 的行"_qs, u"serial：链中为 \"C-1\"，表中为 \"C-2\""_qs};
    // Removing e3 together with every event after {cut} leaves a shorter chain that is still
    // consistent, so only the head written down before can show the loss; needsHead is therefore
    // true.
    QTest::newRow("last events cut off")
        << u"DROP TRIGGER entries_chain_delete; DROP TRIGGER ledger_events_no_delete;\n"
           "DELETE FROM entries WHERE id = {e3}; DELETE FROM ledger_events WHERE seq > {cut};"_qs
        << off.arg(u"entries"_qs) + off.arg(u"ledger_events"_qs)
            + u"DELETE FROM entries WHERE id = {e3}; DELETE FROM ledger_events WHERE seq > {cut};\n"_qs
            + on.arg(u"entries"_qs) + on.arg(u"ledger_events"_qs)
        << true << QStringList{u"先前记下的链头是第"_qs, u"{head}"_qs, u"截短"_qs};
    // The whole chain computed again over a changed row, as anyone can who reads this program.
    QTest::newRow("whole chain rewritten")
        << u"DROP TRIGGER entries_append_only; DROP TRIGGER entries_chain_update;\n"
           "UPDATE entries SET serial = 'C-X' WHERE id = {e1};\n"
           "DROP TRIGGER ledger_events_no_delete; DELETE FROM ledger_events;\n"
           "INSERT INTO ledger_changes (table_name, change, row_key)\n"
           "    SELECT 'orders', 'start', id FROM orders UNION ALL\n"
           "    SELECT 'order_records', 'start', order_id || ':' || sequence FROM order_records\n"
           "    UNION ALL SELECT 'order_keys', 'start', id FROM order_keys UNION ALL\n"
           "    SELECT 'entries', 'start', id FROM entries;"_qs
        << off.arg(u"entries"_qs) + u"UPDATE entries SET serial = 'C-X' WHERE id = {e1};\n"_qs
            + on.arg(u"entries"_qs) + off.arg(u"ledger_events"_qs) + uR"(DO $$
DECLARE
    e RECORD;
    previous TEXT := repeat('0', 64);
    changed TEXT;
BEGIN
    FOR e IN SELECT * FROM ledger_events ORDER BY seq LOOP
        changed := e.row_data;
        -- Each of the row's events changed as the row was, so that every move stays legal.
        IF e.table_name = 'entries' AND e.row_key = '{e1}' AND changed IS NOT NULL THEN
            changed := jsonb_set(changed::jsonb, '{serial}', '"C-X"')::TEXT;
        END IF;
        previous := chain_event_hash(previous, e.seq, e.stamped_at, e.login, e.via,
            e.table_name, e.change, e.row_key, changed);
        UPDATE ledger_events SET row_data = changed, hash = previous WHERE seq = e.seq;
    END LOOP;
END;
$$;
)"_qs + on.arg(u"ledger_events"_qs)
        << true << QStringList{u"先前记下的链头"_qs, u"{head}"_qs, u"整条改写"_qs};
}

// needsHead rows are checked twice: once alone, where nothing may be found, and once against the
// head, where the listed words must appear.
void TestChain::tamperIsNamed()
{
    QFETCH(QString, sqlite);
    QFETCH(QString, postgres);
    QFETCH(bool, needsHead);
    QFETCH(QStringList, saying);
    const QString sql = TestStore::postgres() ? postgres : sqlite;
    if (sql.isEmpty())
        QSKIP("the server refuses this change outright (ownerCannotChangeTablesDirectly)");
    QVERIFY(populate());
    QCOMPARE(tamper(expand(sql)), 0);
    // SQLite queued a start change for every row, and the program's own sealChain from sequence 0
    // rebuilds the events inside a transaction; a false result from open, sealChain and commit
    // means success.
    if (!TestStore::postgres() && QByteArray(QTest::currentDataTag()) == "whole chain rewritten") {
        // sqlite3 has no SHA-256: the program's own sealing makes the chain again from the rows.
        auto book = openLedger();
        QVERIFY(!book->open());
        ledger::Transaction transaction(book->session());
        QVERIFY(!ledger::detail::sealChain(book->session(), 0, ledger::Area::Ledger));
        QVERIFY(!transaction.commit());
    }

    if (needsHead) {
        QVERIFY2(verify().problem.isEmpty(), "found without the head written down before");
        // No head was written down, but this station witnessed one as it wrote.
        auto book = openLedger();
        const ledger::Result<QString> witnessed = ledger::checkWitness(*book);
        QVERIFY(witnessed.ok());
        QVERIFY2(witnessed.value().contains(
                     u"台账的事件链已不再经过本工作站（%1）"_qs.arg(ledger::stationName())),
            qPrintable(witnessed.value()));
    }
    const ledger::ChainCheck check = verify(m_head);
    QVERIFY(!check.problem.isEmpty());
    for (const QString &words : std::as_const(saying))
        QVERIFY2(check.problem.contains(expand(words)), qPrintable(check.problem));
    QVERIFY2(check.problem.contains(u"请不要再改动这个台账"_qs), qPrintable(check.problem));
}

// The forged event is linked to the last real hash through eventHash, so the chain's hashes are
// all correct and verify has to catch the event by what it changes.
bool TestChain::forgeKeyVerified()
{
    const bool server = TestStore::postgres();
    QSqlDatabase side = m_store->side();
    QSqlQuery q(side);
    if (!q.exec(u"SELECT seq, hash FROM ledger_events ORDER BY seq DESC LIMIT 1"_qs) || !q.next())
        return false;
    ledger::ChainEvent e;
    e.seq = q.value(0).toLongLong() + 1;
    const QByteArray previous = q.value(1).toByteArray();
    if (!q.exec(u"SELECT row_data, login FROM ledger_events WHERE table_name = 'order_keys' "
                "AND row_key = '%1' ORDER BY seq DESC LIMIT 1"_qs.arg(m_ids.value(u"k1"_qs)))
        || !q.next())
        return false;
    e.row = q.value(0).toByteArray();
    // Both spacings are replaced so that the edit takes whichever way the store wrote the JSON.
    e.row.replace("\"state\": \"failed\"", "\"state\": \"verified\"")
        .replace("\"state\":\"failed\"", "\"state\":\"verified\"");
    e.login = q.value(1).toByteArray();
    e.stampedAt = ledger::timeText(QDateTime::currentDateTimeUtc()).toUtf8();
    e.via = server ? "production_finish_key" : "program";
    e.table = "order_keys";
    e.change = "update";
    e.key = QByteArray::number(m_ids.value(u"k1"_qs));
    // Values follow the table's column order: seq, time, login, via, table, change, key, row data
    // and hash.
    const QString insert = u"INSERT INTO ledger_events VALUES (%1, '%2', '%3', '%4', '%5', '%6', "
                           "'%7', '%8', '%9')"_qs.arg(e.seq)
                               .arg(QString::fromUtf8(e.stampedAt), QString::fromUtf8(e.login),
                                   QString::fromUtf8(e.via), QString::fromUtf8(e.table),
                                   QString::fromUtf8(e.change), QString::fromUtf8(e.key),
                                   QString::fromUtf8(e.row),
                                   QString::fromLatin1(ledger::detail::eventHash(previous, e)));
    const QString update = u"UPDATE order_keys SET state = 'verified' WHERE id = %1"_qs.arg(
        m_ids.value(u"k1"_qs));
    if (server) {
        // On the server the owner's plain INSERT must first be refused by the chain's guard with
        // its message, and only then is it forced through with user triggers disabled.
        if (q.exec(insert)) {
            qWarning("the owner's INSERT into ledger_events was taken");
            return false;
        }
        if (!q.lastError().text().contains(u"只能由岚钥的触发器追加"_qs)) {
            qWarning("%s", qPrintable(q.lastError().text()));
            return false;
        }
        return execute(side, u"ALTER TABLE ledger_events DISABLE TRIGGER USER"_qs)
            && execute(side, insert)
            && execute(side, u"ALTER TABLE ledger_events ENABLE TRIGGER USER"_qs)
            && execute(side, u"ALTER TABLE order_keys DISABLE TRIGGER USER"_qs)
            && execute(side, update)
            && execute(side, u"ALTER TABLE order_keys ENABLE TRIGGER USER"_qs);
    }
    // SQLite takes the insert as it is; the update trigger is dropped so that the key's change to
    // verified leaves no event of its own.
    return execute(side, insert) && execute(side, u"DROP TRIGGER order_keys_chain_update"_qs)
        && execute(side, update);
}

void TestChain::probeIsRefusedOrNamed_data()
{
    QTest::addColumn<QString>("sqlite");
    QTest::addColumn<QString>("postgres");
    // Then an event is forged; or the program writes an entry, sealing what was laundered.
    QTest::addColumn<bool>("forge");
    QTest::addColumn<bool>("write");
    // Refused by the store, with these words; otherwise named by verify with them.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("saying");

    const QStringList keyMadeVerified{
        u"把第 {k1} 号加密狗（序列号 CH-0001）从失败改成了成功，已校验：没有这样的一步"_qs};
    // Taking the advisory lock does not let the owner change the table; the server refuses, saying
    // no upgrade step was recorded.
    QTest::newRow("migration lock taken by the owner")
        << QString()
        << u"SELECT pg_advisory_lock(7428001);\n"
           "UPDATE order_keys SET state = 'verified' WHERE id = {k1};"_qs
        << false << false << true << QStringList{u"没有记下任何升级步骤"_qs};
    // A SECURITY DEFINER function whose name begins like the program's own functions is still
    // refused.
    QTest::newRow("owner function named ledger_")
        << QString()
        << u"CREATE FUNCTION ledger_tamper() RETURNS VOID LANGUAGE plpgsql SECURITY DEFINER AS $$\n"
           "BEGIN UPDATE order_keys SET state = 'verified' WHERE id = {k1}; END;\n$$;\n"
           "SELECT ledger_tamper();"_qs
        << false << false << true << QStringList{u"只能经由岚钥的函数改动"_qs};
    // No script is given for either store; forgeKeyVerified does the whole change.
    QTest::newRow("forged event appended")
        << QString() << QString() << true << false << false << keyMadeVerified;
    // The trigger makes every new entry queue an update of k1, so the program's next write seals
    // the already changed key as if it were legal. verify then has to name the step from failed to
    // verified as one no key can take.
    QTest::newRow("laundering trigger")
        << u"DROP TRIGGER order_keys_chain_update;\n"
           "UPDATE order_keys SET state = 'verified' WHERE id = {k1};\n"
           "CREATE TRIGGER launder AFTER INSERT ON entries BEGIN\n"
           "INSERT INTO ledger_changes (table_name, change, row_key) "
           "VALUES ('order_keys', 'update', '{k1}');\nEND;"_qs
        << QString() << false << true << false << keyMadeVerified;
    // A laundered change that is a legal move by the same user: the trigger itself is named.
    QTest::newRow("laundering trigger, legal move")
        << u"DROP TRIGGER entries_chain_update;\n"
           "UPDATE entries SET outcome = 'verified' WHERE id = {e2};\n"
           "CREATE TRIGGER launder AFTER INSERT ON entries BEGIN\n"
           "INSERT INTO ledger_changes (table_name, change, row_key) "
           "VALUES ('entries', 'update', '{e2}');\nEND;"_qs
        << QString() << false << true << false
        << QStringList{u"台账文件中有不是岚钥建立的触发器 launder"_qs};
}

// Rows with no script are skipped unless they forge, since the forged event needs no script.
void TestChain::probeIsRefusedOrNamed()
{
    QFETCH(QString, sqlite);
    QFETCH(QString, postgres);
    QFETCH(bool, forge);
    QFETCH(bool, write);
    QFETCH(bool, refused);
    QFETCH(QStringList, saying);
    const QString sql = TestStore::postgres() ? postgres : sqlite;
    if (sql.isEmpty() && !forge)
        QSKIP("this way does not exist on this store");
    QVERIFY(populate());
    if (!sql.isEmpty()) {
        QByteArray said;
        const int status = tamper(expand(sql), &said);
        // A non-zero exit, meaning the store refused a statement, must happen exactly when the row
        // expects a refusal.
        QCOMPARE(status != 0, refused);
        for (const QString &words : std::as_const(saying))
            if (refused)
                QVERIFY2(QString::fromUtf8(said).contains(words), said.constData());
    }
    if (forge)
        QVERIFY(forgeKeyVerified());
    if (write) {
        auto book = openLedger();
        const auto id = book->addEntry({{{Property::SerNo, std::string("C-4")}}, u"main"_qs, {}});
        QVERIFY2(id.ok(), qPrintable(id.ok() ? QString() : id.failure().text));
    }

    const ledger::ChainCheck check = verify(m_head);
    // After a refusal the chain must still end at the same head and k1's state must still be
    // failed.
    if (refused) {
        // Nothing changed: the chain still ends at the head, and the key is still failed.
        QVERIFY2(check.problem.isEmpty(), qPrintable(check.problem));
        QCOMPARE(check.head.text(), m_head.text());
        QSqlQuery q(m_store->side());
        QVERIFY(q.exec(expand(u"SELECT state FROM order_keys WHERE id = {k1}"_qs)) && q.next());
        QCOMPARE(q.value(0).toString(), u"failed"_qs);
        return;
    }
    for (const QString &words : std::as_const(saying))
        QVERIFY2(check.problem.contains(expand(words)), qPrintable(check.problem));
    QVERIFY2(check.problem.contains(u"请不要再改动这个台账"_qs), qPrintable(check.problem));
}

void TestChain::existingLedgerStartsFromItsRows()
{
    // A ledger made before the chain: its rows as they are become the chain's first events.
    QVERIFY(m_store->restore(QStringLiteral(LEDGER_FIXTURES "/ledger-v2.sqlite"),
        QStringLiteral(LEDGER_FIXTURES "/ledger-v2-postgresql.sql")));
    // verify runs without an earlier head because the restored ledger has none written down.
    const ledger::ChainCheck check = verify();
    QVERIFY2(check.problem.isEmpty(), qPrintable(check.problem));
    QVERIFY(check.startedFromRows);
    QVERIFY(check.since.isValid());
    QSqlQuery q(m_store->side());
    // Each row once, and each schema step recorded (the version tables are in the chain too).
    QVERIFY(q.exec(u"SELECT (SELECT COUNT(*) FROM entries) + (SELECT COUNT(*) FROM orders) + "
                   "(SELECT COUNT(*) FROM order_records) + (SELECT COUNT(*) FROM order_keys) + "
                   "(SELECT COUNT(*) FROM ledger_schema) + (SELECT COUNT(*) FROM production_schema)"_qs));
    QVERIFY(q.next());
    QVERIFY(q.value(0).toLongLong() > 0);
    // One start event per row across the six tables, so the head's count equals their total row
    // count.
    QCOMPARE(check.head.count, q.value(0).toLongLong());

    // A change of a row that was there before the chain is found like any other.
    const QString change = TestStore::postgres()
        ? u"ALTER TABLE entries DISABLE TRIGGER USER; UPDATE entries SET serial = 'X' "
          "WHERE id = 1; ALTER TABLE entries ENABLE TRIGGER USER;"_qs
        : u"DROP TRIGGER entries_append_only; DROP TRIGGER entries_chain_update; "
          "UPDATE entries SET serial = 'X' WHERE id = 1;"_qs;
    QCOMPARE(tamper(change), 0);
    QVERIFY(verify().problem.contains(u"表 entries 中键为 1 的行与事件链记下的不同"_qs));
}

void TestChain::verifyCommand()
{
    QVERIFY(populate());
    // The ledger location reaches the command through the LANYAO_LEDGER environment variable, and
    // standard output and standard error are joined for the checks.
    auto run = [&](const QStringList &arguments, QString *out) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LANYAO_LEDGER"_qs, m_store->setting());
        process.setProcessEnvironment(env);
        const testsupport::ProgramRun ran = testsupport::runProgram(process,
            QStringLiteral(LANYAO_LEDGER_EXE), QStringList{u"verify"_qs} + arguments, 60000);
        *out = QString::fromUtf8(ran.out + ran.err);
        return ran.exitCode;
    };
    QString out;
    QCOMPARE(run({}, &out), 0);
    QVERIFY2(out.contains(u"台账的事件链完好：共 %1 条事件"_qs.arg(m_head.count)), qPrintable(out));
    QVERIFY2(out.endsWith(u"链头：%1\n"_qs.arg(m_head.text())), qPrintable(out));
    QCOMPARE(run({u"--head"_qs, m_headBefore.text()}, &out), 0);
    QVERIFY2(
        out.contains(u"先前记下的链头 %1 仍在链中"_qs.arg(m_headBefore.text())), qPrintable(out));

    // A malformed head, or --head with no value, makes the command exit with 2, apart from 1 for a
    // broken chain.
    QCOMPARE(run({u"--head"_qs, u"12:xyz"_qs}, &out), 2);
    QVERIFY2(out.contains(u"不是链头"_qs), qPrintable(out));
    QCOMPARE(run({u"--head"_qs}, &out), 2);

    const QString change = TestStore::postgres()
        ? u"ALTER TABLE entries DISABLE TRIGGER USER; DELETE FROM entries WHERE id = {e1}; "
          "ALTER TABLE entries ENABLE TRIGGER USER;"_qs
        : u"DROP TRIGGER entries_chain_delete; DELETE FROM entries WHERE id = {e1};"_qs;
    QCOMPARE(tamper(expand(change)), 0);
    QCOMPARE(run({}, &out), 1);
    QVERIFY2(out.contains(expand(u"台账的事件链核对不通过：表 entries 中键为 {e1} 的行不见了"_qs)),
        qPrintable(out));
}

void TestChain::ownerCannotChangeTablesDirectly()
{
    if (!TestStore::postgres())
        QSKIP("a SQLite file has no owner apart from whoever may write it");
    QVERIFY(populate());
    for (const QString &statement : {u"UPDATE entries SET outcome = 'verified' WHERE id = {e2}"_qs,
             u"DELETE FROM order_keys WHERE id = {k1}"_qs, u"TRUNCATE order_keys CASCADE"_qs,
             u"UPDATE ledger_events SET login = 'boss'"_qs, u"DELETE FROM ledger_events"_qs,
             u"TRUNCATE ledger_events"_qs}) {
        QByteArray said;
        // Every statement is run as the owner and must be refused by the server; the accepted
        // messages are the error code LY006 or one of the listed wordings.
        QVERIFY2(tamper(expand(statement) + u';', &said) != 0, qPrintable(statement));
        QVERIFY2(said.contains("LY006") || QString::fromUtf8(said).contains(u"岚钥"_qs)
                || QString::fromUtf8(said).contains(u"只能追加"_qs)
                || QString::fromUtf8(said).contains(u"不能清空"_qs),
            said.constData());
    }
    // After all the refusals the chain must be exactly as populate left it.
    const ledger::ChainCheck check = verify(m_head);
    QVERIFY2(check.problem.isEmpty(), qPrintable(check.problem));
    QCOMPARE(check.head.text(), m_head.text());
}

void TestChain::operatorsCannotWriteTheChain()
{
    if (!TestStore::postgres())
        QSKIP("operators' rights are the server's");
    const QString database = m_store->setting().section(u'?', 0, 0).section(u'/', -1);
    QProcess setup;
    // Runs the setup script as the owner, which the operator role below depends on.
    setup.start(QStringLiteral(PSQL_EXE),
        {u"-q"_qs, u"-h"_qs, TestStore::socketFolder(), u"-p"_qs,
            QString::number(TestStore::port()), u"-U"_qs, u"lanyao"_qs, u"-d"_qs, database,
            u"-f"_qs, QStringLiteral(SETUP_SQL)});
    const testsupport::ProgramRun ran = testsupport::finishProgram(setup, 60000);
    QVERIFY2(ran.exitCode == 0, testsupport::describe(ran).constData());
    // A UUID in Id128 form is 32 hex digits, which makes a role name that is unique on each run
    // and needs no quoting.
    const QString role = u"op_"_qs + QUuid::createUuid().toString(QUuid::Id128);
    QVERIFY(execute(
        m_store->side(), QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE lanyao_operator").arg(role)));
    // The role is recorded before populate, so cleanup drops it even if a later check fails.
    m_roles << role;
    QVERIFY(populate());

    QString setting = m_store->setting();
    // Connects as the new role by swapping only the user in the owner's setting.
    setting.replace(u"user=lanyao"_qs, u"user="_qs + role);
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(setting, {}));
    production::addProductionSchema(*book);
    // An operator writes through the functions, and the chain takes the change as the login's.
    const auto id = book->addEntry({{{Property::SerNo, std::string("OP-1")}}, u"main"_qs, {}});
    QVERIFY2(id.ok(), qPrintable(id.ok() ? QString() : id.failure().text));
    const auto head = ledger::chainHead(*book);
    QVERIFY(head.ok());
    // Adding an entry without finishing it adds exactly one event, recorded under the operator's
    // login through ledger_begin_write.
    QCOMPARE(head.value().count, m_head.count + 1);
    QSqlQuery q(book->database());
    QVERIFY(q.exec(u"SELECT login, via FROM ledger_events ORDER BY seq DESC LIMIT 1"_qs));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), role);
    QCOMPARE(q.value(1).toString(), u"ledger_begin_write"_qs);

    for (const QString &statement :
        {u"INSERT INTO ledger_events VALUES (999, '', '', '', 'entries', 'insert', '1', NULL, 'x')"_qs,
            u"UPDATE ledger_events SET login = 'boss'"_qs, u"DELETE FROM ledger_events"_qs,
            u"TRUNCATE ledger_events"_qs,
            u"SELECT chain_append('ledger_begin_write', 'entries', 'insert', '1', NULL)"_qs}) {
        // Direct writes to the event table and direct calls to chain_append must all fail with
        // "permission denied" for an operator.
        QVERIFY2(!q.exec(statement), qPrintable(statement));
        QVERIFY2(q.lastError().text().contains(u"permission denied"_qs),
            qPrintable(q.lastError().text()));
    }
    // The chain must still hold the head taken after the operator's write, with no problem found.
    const auto check = ledger::verifyChain(*book, head.value());
    QVERIFY(check.ok());
    QVERIFY2(check.value().problem.isEmpty(), qPrintable(check.value().problem));
}

QTEST_MAIN(TestChain)
#include "tst_chain.moc"
