/*
 * Exercises the SQL production store and the production engine on top of it: order creation and
 * lookup, serial claims bounded by quantity and pattern width, imported records, ledger recording,
 * licence lookups across the whole ledger, several worker processes sharing one ledger, and
 * recovery after a write is cut off, a station is killed or the disk is full. Each test gets a
 * fresh TestStore, ledger and store from init. cleanup drops them in the reverse order. Most tests
 * create an order with makeOrder, drive a ProductionEngine with a scripted fake key and a fake
 * operator, then check order keys, progress and ledger entries. The multi-process tests pass the
 * ledger setting in LANYAO_LEDGER, wait for each worker's "ready" line and then send "go".
 */
#include "production/ledgerstore.h"

#include "fakekey.h"
#include "fakeoperator.h"
#include "fulldevice.h"
#include "ledgertest.h"
#include "programrun.h"

#include "production/engine.h"

#include "ledger/recording.h"

#include "keyaccess/activation.h"
#include "keyaccess/backends/defaultkeyfactory.h"
#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/backends/emulated/keyimagefile.h"
#include "keyaccess/keyerror.h"

#include <QProcess>
#include <QSet>
#include <QtTest>

using production::Claim;
using production::KeyState;

// Lets QTest::addColumn and QFETCH carry ledger::Outcome in the rows of the data-driven kill test.
Q_DECLARE_METATYPE(ledger::Outcome)

namespace {

// The component's host process ends inside WriteKey while `cut` is set: before the key is
// touched, or after the key took the whole write.
class CutOffKey final : public keyaccess::KeyComponent
{
public:
    // Keeps a reference to the test's flag rather than a copy, so the test can clear it between
    // steps; the flag must outlive every component made from it.
    CutOffKey(std::unique_ptr<keyaccess::KeyComponent> inner, const bool &cut, bool afterWrite)
        : m_inner(std::move(inner))
        , m_cut(cut)
        , m_afterWrite(afterWrite)
    { }
    // Everything but WriteKey passes straight to the wrapped component.
    keyaccess::Value get(keyaccess::Property p) override { return m_inner->get(p); }
    void put(keyaccess::Property p, const keyaccess::Value &v) override { m_inner->put(p, v); }
    void SetDataPath(const std::string &path) override { m_inner->SetDataPath(path); }
    void ReadKey() override { m_inner->ReadKey(); }
    // With cut and afterWrite, the inner key is written and then the error is thrown. With cut
    // alone, the error is thrown before the inner key is touched. With cut cleared, it is a plain
    // write.
    void WriteKey() override
    {
        if (m_cut && m_afterWrite)
            m_inner->WriteKey();
        if (m_cut)
            throw keyaccess::componentProcessEndedError(true);
        m_inner->WriteKey();
    }

private:
    std::unique_ptr<keyaccess::KeyComponent> m_inner;
    // Read at each WriteKey call, so setting the test's flag to false lets the next write through.
    const bool &m_cut;
    bool m_afterWrite;
};

} // namespace

// QtTest runs each slot between init and cleanup, so no test sees another's orders or ledger
// entries.
class tst_SqlProductionStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void duplicateOrderNumberIsRefused();
    void claimsStopAtQuantityAndWidth();
    void importedOrderHandsOutItsRecords();
    void windowRecordingContextRecordsEachWriteOnce();
    void writtenLicenceIsLookedUpInTheWholeLedger();
    void twoStationsShareOneOrder();
    void orderCreatedWhileAnotherStationProduces();
    void writeCutOffByTheComponentsProcessIsReadBack_data();
    void writeCutOffByTheComponentsProcessIsReadBack();
    void killedStationLeavesNothingShortOrDoubled_data();
    void killedStationLeavesNothingShortOrDoubled();
    void fullDiskIsToldAsAFullDisk();

private:
    // Creates the order in the store and returns it; qFatal ends the whole run if creation fails.
    // The customer and licence fields are fixed, and later tests compare against them.
    production::Order makeOrder(const QString &number, int quantity, std::int64_t first, int width);
    // Takes the key by value, so the state and entry id set here do not change the caller's claim.
    void finish(const production::Order &order, production::OrderKey key, KeyState state);

    // Owns the database behind the ledger; it is reset last in cleanup, after the store and ledger
    // that use it.
    std::unique_ptr<TestStore> m_testStore;
    // Shared with the store, and reopened by tests that need a new connection.
    std::shared_ptr<ledger::Ledger> m_ledger;
    std::unique_ptr<production::ProductionStore> m_store;
};

void tst_SqlProductionStore::init()
{
    m_testStore = std::make_unique<TestStore>();
    m_ledger = m_testStore->open();
    QString error;
    m_store = production::openProductionStore(m_ledger, &error);
    // A failure here fails the test function before its body runs.
    QVERIFY2(m_store, qPrintable(error));
}

void tst_SqlProductionStore::cleanup()
{
    // Released in the reverse order of creation: the store holds the ledger, and the ledger lives
    // in the test store.
    m_store.reset();
    m_ledger.reset();
    m_testStore.reset();
}

production::Order tst_SqlProductionStore::makeOrder(
    const QString &number, int quantity, std::int64_t first, int width)
{
    production::Order order;
    order.number = number;
    order.customer = u"泉城超市"_qs;
    order.quantity = quantity;
    // Prefix, first number and width. For example, first 1 and width 4 give "QC-0001" for the
    // first key, and first 98 and width 2 give "QC-98".
    order.pattern = production::SerialPattern{u"QC-"_qs, first, width};
    order.licence.NetUserCount = 9;
    order.licence.VerMobile = true;
    QString error;
    if (!m_store->createOrder(order, {}, &error))
        qFatal("%s", qPrintable(error));
    return order;
}

void tst_SqlProductionStore::finish(
    const production::Order &order, production::OrderKey key, KeyState state)
{
    key.state = state;
    // A key read back names its write's ledger entry, as the engine's keys do; a write of
    // exactly the key's record, as every production write is.
    if (state != KeyState::Failed && !key.entryId) {
        ledger::NewEntry write{{}, u"production"_qs, order.number};
        for (keyaccess::Property p : production::writtenProperties())
            write.properties.emplace_back(p, key.record.get(p));
        // A failed QVERIFY2 here returns only from finish, not from the calling test.
        const auto entry = m_ledger->addEntry(write);
        QVERIFY2(entry.ok(), qPrintable(entry.ok() ? QString() : entry.failure().text));
        key.entryId = entry.value();
    }
    QString error;
    // Failed keys reach finishKey with no entry id.
    QVERIFY2(m_store->finishKey(key, &error), qPrintable(error));
}

void tst_SqlProductionStore::duplicateOrderNumberIsRefused()
{
    const production::Order first = makeOrder(u"SO-1"_qs, 3, 1, 4);
    production::Order again = first;
    QString error;
    // The second create is given a copy of the first order, so only its number can clash.
    QVERIFY(!m_store->createOrder(again, {}, &error));
    QCOMPARE(error, u"生产单号 SO-1 已经有了，请换一个单号，或从列表中选这个生产单。"_qs);
    // The stored order keeps the first order's fields.
    const auto found = m_store->findOrder(u"SO-1"_qs, &error);
    QVERIFY(found);
    QCOMPARE(found->customer, u"泉城超市"_qs);
    QCOMPARE(found->pattern, first.pattern);
    QCOMPARE(found->licence, first.licence);
    // A missing order comes back empty with an empty error, which tells "not found" apart from a
    // failure.
    QVERIFY(!m_store->findOrder(u"SO-2"_qs, &error));
    QVERIFY(error.isEmpty());
}

void tst_SqlProductionStore::claimsStopAtQuantityAndWidth()
{
    // Quantity 2, first number 98, width 2: the claims get QC-98 and QC-99. The next serial, 100,
    // does not fit in two digits.
    const production::Order order = makeOrder(u"SO-1"_qs, 2, 98, 2);
    // Each write begun with its claim, as production does: a login holds no two claims of an
    // order that it has not begun to write.
    const Claim a = m_store->claimForWrite(order, u"站一"_qs, u"小王"_qs);
    const Claim b = m_store->claimForWrite(order, u"站一"_qs, u"小王"_qs);
    QCOMPARE(a.status, Claim::Status::Taken);
    QCOMPARE(b.status, Claim::Status::Taken);
    QCOMPARE(a.key.record.SerNo, std::string("QC-98"));
    QCOMPARE(b.key.record.SerNo, std::string("QC-99"));
    QCOMPARE(a.key.record.NetUserCount, 9);
    // Two keys under way are the whole order, but it is not complete until they are verified.
    const Claim busy = m_store->claimNext(order, u"站一"_qs, u"小王"_qs);
    QCOMPARE(busy.status, Claim::Status::InFlight);
    QVERIFY(busy.error.contains(u"正在写入"_qs));

    // A failed key frees a place in the order but never its serial, and the width is used up.
    finish(order, a.key, KeyState::Failed);
    const Claim c = m_store->claimNext(order, u"站一"_qs, u"小王"_qs);
    QCOMPARE(c.status, Claim::Status::NoSerialLeft);
    QVERIFY(c.error.contains(u"序号已经用完"_qs));

    QString error;
    const auto taken = m_store->findOrderKey(order, u"QC-98"_qs, &error);
    QVERIFY(taken);
    QCOMPARE(taken->state, KeyState::Failed);
    // A serial that was never claimed is not found, and the error stays empty.
    QVERIFY(!m_store->findOrderKey(order, u"QC-97"_qs, &error));
    QVERIFY(error.isEmpty());
    // a is failed and b is still under way, so nothing is produced yet.
    const auto progress = m_store->progress(order, &error);
    QCOMPARE(progress->failed, 1);
    QCOMPARE(progress->inFlight, 1);
    QCOMPARE(progress->produced, 0);
}

// An imported order has no pattern; its keys take the given records in the order they were passed,
// SerNo included.
void tst_SqlProductionStore::importedOrderHandsOutItsRecords()
{
    production::Order order;
    order.number = u"IMP-1"_qs;
    order.quantity = 2;
    keyaccess::LicenceRecord r1;
    r1.SerNo = "济南-1";
    r1.Version = -3;
    r1.IsRemote = true;
    keyaccess::LicenceRecord r2 = r1;
    r2.SerNo = "济南-2";
    r2.RegisterTimeLimit = 30;
    QString error;
    // The records differ in SerNo and RegisterTimeLimit, so the comparisons below show which
    // record went to which claim.
    QVERIFY(m_store->createOrder(order, {r1, r2}, &error));

    const auto found = m_store->findOrder(u"IMP-1"_qs, &error);
    QVERIFY(found && found->imported());
    const Claim a = m_store->claimForWrite(*found, u"站一"_qs, u"小王"_qs);
    const Claim b = m_store->claimForWrite(*found, u"站一"_qs, u"小王"_qs);
    QCOMPARE(a.key.record, r1);
    QCOMPARE(b.key.record, r2);
    // Verified and Mismatch both use up the order's records, so no claim is left after these two.
    finish(*found, a.key, KeyState::Verified);
    finish(*found, b.key, KeyState::Mismatch);
    QCOMPARE(
        m_store->claimNext(*found, u"站一"_qs, u"小王"_qs).status, Claim::Status::NoSerialLeft);

    // Keys come back in claim order: index 0 is a's key, and index 1 is b's Mismatch key with r2.
    const auto keys = m_store->orderKeys(*found, &error);
    QCOMPARE(keys->size(), std::size_t(2));
    QCOMPARE((*keys)[1].record, r2);
    QCOMPARE((*keys)[1].state, KeyState::Mismatch);
    QCOMPARE((*keys)[0].station, u"站一"_qs);
}

void tst_SqlProductionStore::windowRecordingContextRecordsEachWriteOnce()
{
    // As a window is given it: a factory that already records through a shared context.
    auto recording = std::make_shared<ledger::RecordingContext>();
    recording->source = u"production"_qs;
    QString error;
    // The store is opened with the same recording context that the key factory below records
    // through.
    auto store = production::openProductionStore(m_ledger, recording, &error);
    QVERIFY2(store, qPrintable(error));
    const production::Order order = makeOrder(u"SO-W"_qs, 2, 1, 4);
    FakeKeyScript key;
    FakeOperator person;
    production::ProductionEngine engine(*store,
        ledger::recordingKeyFactory(key.factory(), m_ledger, recording), person,
        {u"站一"_qs, u"小王"_qs});
    engine.setOrder(order);
    for (int i = 0; i < 2; ++i) {
        // Each write starts from a blank key, as a fresh key would be.
        key.key = keyaccess::LicenceRecord();
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    }
    // Only two entries exist, so each write was recorded once even though the store and the
    // factory share one context.
    const auto entries = m_ledger->entries({}, 10);
    QVERIFY(entries.ok());
    QCOMPARE(entries.value().size(), 2);
    for (const ledger::Entry &entry : entries.value()) {
        QCOMPARE(entry.orderReference, u"SO-W"_qs);
        QCOMPARE(entry.outcome, ledger::Outcome::Verified);
    }
    const auto keys = store->orderKeys(order, &error);
    QCOMPARE(keys->size(), std::size_t(2));
    // The check relies on the newest entry coming first, so the second key's entry is entries[0].
    QCOMPARE((*keys)[1].entryId, std::optional<std::int64_t>(entries.value()[0].id));
}

// writtenLicence searches every ledger entry, whether from production or from the main window. It
// reports order and customer only for production writes and names the source: "批量写狗" for
// production, "主窗口" for the main window.
void tst_SqlProductionStore::writtenLicenceIsLookedUpInTheWholeLedger()
{
    FakeKeyScript key;
    FakeOperator person;
    const production::Order first = makeOrder(u"SO-A"_qs, 1, 1, 4);
    production::ProductionEngine engine(*m_store, key.factory(), person, {u"站一"_qs, u"小王"_qs});
    engine.setOrder(first);
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    // A main-window write of W-1, and a write of F-1 that failed.
    const auto window = ledger::recordingKeyFactory(key.factory(), m_ledger, u"main"_qs);
    // F-1 is scripted to fail at WriteKey; the catch accepts a KeyError only for that serial.
    for (const std::string serial : {"W-1", "F-1"}) {
        key.key = keyaccess::LicenceRecord();
        if (serial == "F-1")
            key.failAt("WriteKey", keyaccess::KeyError(1005, "写入加密狗失败。"));
        try {
            const auto component = keyaccess::createKeyComponent(window);
            component->put(keyaccess::Property::SerNo, serial);
            component->WriteKey();
        } catch (const keyaccess::KeyError &) {
            QCOMPARE(serial, std::string("F-1"));
        }
    }

    QString error;
    const auto produced = m_store->writtenLicence(u"QC-0001"_qs, &error);
    QVERIFY2(produced, qPrintable(error));
    QCOMPARE(produced->orderNumber, u"SO-A"_qs);
    QCOMPARE(produced->customer, u"泉城超市"_qs);
    QCOMPARE(produced->source, u"批量写狗"_qs);
    const auto fromWindow = m_store->writtenLicence(u"W-1"_qs, &error);
    QVERIFY2(fromWindow, qPrintable(error));
    QCOMPARE(fromWindow->serial, u"W-1"_qs);
    QCOMPARE(fromWindow->orderNumber, QString());
    QCOMPARE(fromWindow->customer, QString());
    QCOMPARE(fromWindow->source, u"主窗口"_qs);
    // A failed write and a serial never written both come back empty with an empty error.
    for (const QString &notWritten : {u"F-1"_qs, u"QC-9999"_qs}) {
        QVERIFY(!m_store->writtenLicence(notWritten, &error));
        QCOMPARE(error, QString());
    }

    // Another order overwrites QC-0001 only when told to, and its ledger entry says what it
    // replaced.
    const production::Order second = makeOrder(u"SO-B"_qs, 1, 500, 4);
    engine.setOrder(second);
    // A fresh script holds the first order's record for QC-0001, so the key in the slot looks
    // already written. The operator answers yes to both questions, which lets the overwrite go
    // ahead.
    key = FakeKeyScript();
    key.key = production::recordFor(first, u"QC-0001"_qs);
    person.answers = {true, true};
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    QVERIFY(person.calls.contains(u"overwriteWrittenKey QC-0001 SO-A 泉城超市"_qs));
    // The key now carries the new order's serial, and the ledger entry of that write names the
    // serial, order and customer it replaced.
    QCOMPARE(key.key.SerNo, std::string("QC-0500"));
    const auto entry = m_ledger->newestForSerial(u"QC-0500"_qs);
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->outcome, ledger::Outcome::Verified);
    QCOMPARE(entry.value()->differences, u"替换了序列号 QC-0001（生产单 SO-A，客户 泉城超市）"_qs);
}

// Two worker processes produce one order of 200 keys side by side. Their counts must add up to
// 200, every serial from 1 to 200 must appear exactly once and be verified, and the ledger must
// hold one verified production entry for each.
void tst_SqlProductionStore::twoStationsShareOneOrder()
{
    const production::Order order = makeOrder(u"SO-200"_qs, 200, 1, 4);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LANYAO_LEDGER"_qs, m_testStore->setting());
    QProcess one;
    QProcess two;
    for (QProcess *p : {&one, &two})
        p->setProcessEnvironment(environment);
    one.start(QStringLiteral(PRODUCTIONWORKER_PATH), {order.number, u"站一"_qs});
    two.start(QStringLiteral(PRODUCTIONWORKER_PATH), {order.number, u"站二"_qs});
    // Both start producing at the same moment, once both have their ledger open.
    for (QProcess *p : {&one, &two}) {
        // Waits up to 30 s for each chunk of output until a whole line has come in, and shows the
        // worker's stderr if none arrives.
        while (!p->canReadLine())
            QVERIFY2(p->waitForReadyRead(30000), p->readAllStandardError().constData());
        QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    // "go" is sent only after both workers are ready, so they claim from the order at the same
    // time.
    for (QProcess *p : {&one, &two})
        p->write("go\n");
    for (QProcess *p : {&one, &two})
        QVERIFY(p->waitForBytesWritten(10000));
    int produced = 0;
    for (QProcess *p : {&one, &two}) {
        const testsupport::ProgramRun ran = testsupport::finishProgram(*p, 120000);
        QVERIFY2(ran.exitCode == 0, testsupport::describe(ran).constData());
        const QByteArray said = ran.out.trimmed();
        QVERIFY2(said.startsWith("produced "), said.constData());
        // mid(9) skips "produced ", leaving the worker's count.
        produced += said.mid(9).toInt();
        qInfo("%s", said.constData());
    }
    QCOMPARE(produced, 200);

    QString error;
    const auto keys = m_store->orderKeys(order, &error);
    QVERIFY2(keys, qPrintable(error));
    QCOMPARE(keys->size(), std::size_t(200));
    QSet<QString> serials;
    for (const auto &key : *keys) {
        QCOMPARE(key.state, KeyState::Verified);
        serials << QString::fromStdString(key.record.SerNo);
    }
    QCOMPARE(serials.size(), 200);
    // The serials must be exactly the pattern's first 200.
    for (int i = 1; i <= 200; ++i)
        QVERIFY(serials.contains(order.pattern->serial(i)));

    // Every serial is in the ledger under the order, written once and verified.
    ledger::Filter filter;
    filter.orderReference = order.number;
    const auto entries = m_ledger->entries(filter, 1000);
    QVERIFY2(entries.ok(), qPrintable(entries.ok() ? QString() : entries.failure().text));
    QCOMPARE(entries.value().size(), 200);
    QSet<QString> recorded;
    for (const ledger::Entry &entry : entries.value()) {
        QCOMPARE(entry.outcome, ledger::Outcome::Verified);
        QCOMPARE(entry.source, u"production"_qs);
        recorded << entry.serial;
    }
    // The set of serials in the ledger must equal the set of serials among the order's keys.
    QCOMPARE(recorded, serials);
}

void tst_SqlProductionStore::orderCreatedWhileAnotherStationProduces()
{
    // Creating an order reads (is the number free?) and then writes; with a transaction that took
    // the write lock only at its first write, a station's commit in between failed it at once
    // with "database is locked".
    const production::Order order = makeOrder(u"SO-300"_qs, 150, 1, 4);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LANYAO_LEDGER"_qs, m_testStore->setting());
    QProcess producer;
    QProcess creator;
    for (QProcess *p : {&producer, &creator})
        p->setProcessEnvironment(environment);
    producer.start(QStringLiteral(PRODUCTIONWORKER_PATH), {order.number, u"站一"_qs});
    creator.start(QStringLiteral(PRODUCTIONWORKER_PATH), {u"--create"_qs, u"300"_qs, u"NEW-"_qs});
    for (QProcess *p : {&producer, &creator}) {
        while (!p->canReadLine())
            QVERIFY2(p->waitForReadyRead(30000), p->readAllStandardError().constData());
        QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    for (QProcess *p : {&producer, &creator}) {
        p->write("go\n");
        QVERIFY(p->waitForBytesWritten(10000));
    }
    std::vector<testsupport::ProgramRun> runs;
    for (QProcess *p : {&producer, &creator}) {
        runs.push_back(testsupport::finishProgram(*p, 120000));
        // Each worker must exit 0 and say nothing about "locked" on stderr.
        QVERIFY2(runs.back().exitCode == 0 && !runs.back().err.contains("locked"),
            testsupport::describe(runs.back()).constData());
    }
    QCOMPARE(runs.at(0).out.trimmed(), QByteArray("produced 150"));
    QCOMPARE(runs.at(1).out.trimmed(), QByteArray("created 300"));
    QString error;
    const auto orders = m_store->orders(&error);
    QVERIFY2(orders, qPrintable(error));
    // SO-300 and the 300 created orders.
    QCOMPARE(orders->size(), std::size_t(301));
}

void tst_SqlProductionStore::writeCutOffByTheComponentsProcessIsReadBack_data()
{
    // Whether the cut comes before the key is touched or after it took the write.
    QTest::addColumn<bool>("afterWrite");
    QTest::newRow("before the key was written") << false;
    QTest::newRow("after the key took the write") << true;
}

// The first write is cut off, and the engine must halt with the key marked Interrupted and a
// ledger entry whose outcome is Unknown, with no error number. The next step reads the key back:
// if it took the write, QC-0001 is settled as verified without writing again; if the key is blank,
// QC-0001 stays interrupted and QC-0002 is written.
void tst_SqlProductionStore::writeCutOffByTheComponentsProcessIsReadBack()
{
    QFETCH(bool, afterWrite);
    FakeKeyScript key;
    FakeOperator person;
    bool cut = true;
    const keyaccess::KeyFactory keys = key.factory();
    // Captures cut by reference, so clearing it below changes components made from then on; each
    // one wraps a component from the scripted factory.
    const keyaccess::KeyFactory cutting
        = [&](std::string_view id) -> std::unique_ptr<keyaccess::KeyComponent> {
        return std::make_unique<CutOffKey>(keys(id), cut, afterWrite);
    };
    const production::Order order = makeOrder(u"SO-CUT"_qs, 2, 1, 4);
    production::ProductionEngine engine(*m_store, cutting, person, {u"站一"_qs, u"小王"_qs});
    engine.setOrder(order);

    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Halted);
    QCOMPARE(person.calls.last(),
        u"stopped: 写第 1 个加密狗（序列号 QC-0001）时，加密狗部件的进程意外结束了，写入结果未知，"
        u"生产已停止。请不要拔下这个加密狗，直接点“开始生产”：会先读回它，核对后记下结果，再接着"
        u"生产。"_qs);
    const auto entry = m_ledger->newestForSerial(u"QC-0001"_qs);
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->outcome, ledger::Outcome::Unknown);
    QVERIFY(!entry.value()->errorNumber);
    QString error;
    auto orderKeys = m_store->orderKeys(order, &error);
    QVERIFY2(orderKeys, qPrintable(error));
    QCOMPARE(orderKeys->size(), std::size_t(1));
    QCOMPARE(orderKeys->at(0).state, KeyState::Interrupted);

    // Production goes on with the key still in the slot: it is read back first, never written
    // again with the same serial.
    cut = false;
    // Cleared so the WriteKey check below covers only the resumed step.
    key.calls.clear();
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    orderKeys = m_store->orderKeys(order, &error);
    QVERIFY2(orderKeys, qPrintable(error));
    if (afterWrite) {
        QCOMPARE(orderKeys->size(), std::size_t(1));
        QCOMPARE(orderKeys->at(0).state, KeyState::Verified);
        QCOMPARE(key.key.SerNo, std::string("QC-0001"));
        QVERIFY(std::find(key.calls.begin(), key.calls.end(), "WriteKey") == key.calls.end());
    } else {
        QCOMPARE(orderKeys->size(), std::size_t(2));
        QCOMPARE(orderKeys->at(0).state, KeyState::Interrupted);
        QCOMPARE(orderKeys->at(1).state, KeyState::Verified);
        QCOMPARE(key.key.SerNo, std::string("QC-0002"));
    }
    // Either way exactly one key counts as produced.
    QCOMPARE(engine.progress().produced, 1);
}

void tst_SqlProductionStore::killedStationLeavesNothingShortOrDoubled_data()
{
    // keyWritten: whether the station dies after the key took its write. checkFirst: whether the
    // ledger's check runs before the restart. settled: the state the cut serial ends in. entry:
    // the outcome of its newest ledger entry.
    QTest::addColumn<bool>("keyWritten");
    QTest::addColumn<bool>("checkFirst");
    QTest::addColumn<KeyState>("settled");
    QTest::addColumn<ledger::Outcome>("entry");

    // Killed before the key was touched: the blank key is taken for the next serial and the cut
    // serial stays burnt ("结果未知"), or a check of the blank key settles it as failed.
    QTest::newRow("before the write, resumed")
        << false << false << KeyState::Interrupted << ledger::Outcome::Unknown;
    QTest::newRow("before the write, checked")
        << false << true << KeyState::Failed << ledger::Outcome::Failed;
    // Killed after the key was written: its read-back, at the resumed station or by a check,
    // counts it as produced.
    QTest::newRow("after the write, resumed")
        << true << false << KeyState::Verified << ledger::Outcome::Verified;
    QTest::newRow("after the write, checked")
        << true << true << KeyState::Verified << ledger::Outcome::Verified;
}

void tst_SqlProductionStore::killedStationLeavesNothingShortOrDoubled()
{
    QFETCH(bool, keyWritten);
    QFETCH(bool, checkFirst);
    QFETCH(KeyState, settled);
    QFETCH(ledger::Outcome, entry);

    // Three keys, width 4 from 1, so the station is killed while writing QC-0002.
    const production::Order order = makeOrder(u"SO-K"_qs, 3, 1, 4);
    const QString keyPath = m_testStore->folder() + u"/key.img"_qs;
    // A blank emulated key image that the worker and the restarted engine both use.
    keyaccess::emulated::saveImage(keyPath, keyaccess::emulated::encodeImage({}));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LANYAO_LEDGER"_qs, m_testStore->setting());
    environment.insert(u"LANYAO_KEY"_qs, keyPath);
    environment.insert(u"LANYAO_BACKEND"_qs, u"emulated"_qs);
    // Removed so that a fault setting inherited from this test process does not reach the worker.
    environment.remove(u"LANYAO_KEY_FAULT"_qs);

    // A station killed at its second key, with the serial and its "写入中" entry committed.
    QProcess station;
    station.setProcessEnvironment(environment);
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(QStringLiteral(PRODUCTIONWORKER_PATH),
        {order.number, u"站一"_qs, u"--key-image"_qs, u"--hang-at"_qs, u"2"_qs,
            keyWritten ? u"after"_qs : u"before"_qs});
    station.write("go\n");
    QByteArray said;
    // Reads until the worker says "hanging" or 30 s pass with no output.
    while (!said.contains("hanging") && station.waitForReadyRead(30000))
        said += station.readAllStandardOutput();
    QVERIFY2(said.contains("hanging"), said.constData());
    station.kill();
    QVERIFY(station.waitForFinished());
    const QString cut = order.pattern->serial(2);

    if (checkFirst) {
        QProcess check;
        check.setProcessEnvironment(environment);
        const testsupport::ProgramRun ran = testsupport::runProgram(
            check, QStringLiteral(LANYAO_LEDGER_EXE), {u"check"_qs}, 30000);
        const QString out = QString::fromUtf8(ran.out);
        // check exits 0 when the key holds the write and 1 when it is blank, and says how it
        // settled the serial in SO-K.
        QVERIFY2(ran.exitCode == (keyWritten ? 0 : 1),
            qPrintable(out + QString::fromUtf8(testsupport::describe(ran))));
        QVERIFY2(out.contains(u"生产单 SO-K 中这个序列号已定为"_qs), qPrintable(out));
        if (!keyWritten)
            QVERIFY2(out.contains(u"加密狗是空的"_qs), qPrintable(out));
    }

    // The station starts again, as lanyao would, with the key of the cut write still inserted.
    qputenv("LANYAO_KEY", keyPath.toUtf8());
    qputenv("LANYAO_BACKEND", "emulated");
    auto book = m_testStore->open();
    QString error;
    const auto store = production::openProductionStore(book, &error);
    QVERIFY2(store, qPrintable(error));
    FakeOperator person;
    int asked = 0;
    // The first request to insert a key leaves the image as it is, so the cut key is still
    // inserted. Each later request writes a blank image, as if a new key had been put in.
    person.onInsertKey = [&] {
        if (asked++ > 0)
            keyaccess::emulated::saveImage(keyPath, keyaccess::emulated::encodeImage({}));
    };
    production::ProductionEngine engine(
        *store, keyaccess::defaultKeyFactory(), person, {u"站一"_qs, u"小王"_qs});
    engine.setOrder(order);
    auto step = production::ProductionEngine::Step::Produced;
    // Up to 8 steps are allowed for three keys plus the handling of the cut one.
    for (int i = 0; i < 8 && step != production::ProductionEngine::Step::Finished; ++i)
        step = engine.produceOne();
    qunsetenv("LANYAO_KEY");
    qunsetenv("LANYAO_BACKEND");
    QVERIFY2(
        step == production::ProductionEngine::Step::Finished, qPrintable(person.calls.join(u'\n')));

    const auto keys = store->orderKeys(order, &error);
    QVERIFY2(keys, qPrintable(error));
    QSet<QString> serials;
    int verified = 0;
    for (const auto &key : *keys) {
        serials << QString::fromStdString(key.record.SerNo);
        verified += key.state == KeyState::Verified;
        if (key.record.SerNo == cut.toStdString())
            QCOMPARE(key.state, settled);
    }
    // For example, in a row where QC-0002 stays Interrupted or Failed, the order ends with
    // QC-0001, QC-0002, QC-0003 and QC-0004: four keys, all different, three of them verified.
    QCOMPARE(verified, order.quantity);
    QCOMPARE(serials.size(), int(keys->size()));
    QCOMPARE(int(keys->size()), order.quantity + (settled == KeyState::Verified ? 0 : 1));
    QCOMPARE(store->progress(order, &error)->produced, order.quantity);
    const auto written = book->newestForSerial(cut);
    QVERIFY(written.ok() && written.value());
    QCOMPARE(written.value()->outcome, entry);
    // Only when the restarted station settles the written key itself is the operator told; after a
    // check, the serial is already settled.
    if (keyWritten && !checkFirst)
        QVERIFY2(person.calls.contains(u"interruptedKeySettled %1: "_qs.arg(cut)),
            qPrintable(person.calls.join(u'\n')));
}

void tst_SqlProductionStore::fullDiskIsToldAsAFullDisk()
{
    // The full device stands in for the disk only under SQLite.
    if (TestStore::postgres())
        QSKIP("a full disk of the station is SQLite's");
    const production::Order order = makeOrder(u"SO-F"_qs, 2, 1, 4);
    FakeKeyScript key;
    FakeOperator person;
    {
        production::ProductionEngine engine(
            *m_store, key.factory(), person, {u"站一"_qs, u"小王"_qs});
        engine.setOrder(order);
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    }
    // The last connection's close folds the write-ahead log into the file and removes it; the
    // log made again as a device that has no room takes no write, as on a full disk. (SQLite
    // does not follow a link there.)
    m_store.reset();
    m_ledger.reset();
    // The write-ahead log sits next to the database file, at the setting's path plus "-wal".
    const QString log = m_testStore->setting() + u"-wal"_qs;
    QVERIFY(!QFile::exists(log));
    // makeFullDevice puts a device node at the log's path; only root may make one, so other users
    // skip the test.
    if (!makeFullDevice(log))
        QSKIP("only root may make a device node");
    m_ledger = m_testStore->open();
    QString error;
    m_store = production::openProductionStore(m_ledger, &error);
    QVERIFY2(m_store, qPrintable(error));

    production::ProductionEngine engine(*m_store, key.factory(), person, {u"站一"_qs, u"小王"_qs});
    engine.setOrder(order);
    // A fresh script and a cleared call list, so the checks cover only the halted step.
    key = FakeKeyScript();
    person.calls.clear();
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Halted);
    // The operator is told error 2102, disk full, and that the ledger file cannot be written.
    QVERIFY2(person.calls.last().startsWith(u"stopped: 错误 2102：磁盘已满，台账文件 "_qs)
            && person.calls.last().contains(u"无法写入。请腾出磁盘空间，然后再试。"_qs),
        qPrintable(person.calls.join(u'\n')));
    // The halt comes before any write, so no key was touched.
    QVERIFY(std::find(key.calls.begin(), key.calls.end(), "WriteKey") == key.calls.end());

    // Room again (a new connection: the old one keeps the full device open): the serial whose
    // claim never reached the file is the next one taken, and the order goes on.
    QVERIFY(QFile::remove(log));
    m_ledger->database().close();
    key.key = keyaccess::LicenceRecord();
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    // QC-0002's claim never reached the file, so it is taken again rather than burnt.
    QCOMPARE(key.key.SerNo, std::string("QC-0002"));
    const auto keys = m_store->orderKeys(order, &error);
    QVERIFY2(keys, qPrintable(error));
    QCOMPARE(keys->size(), std::size_t(2));
    QCOMPARE(keys->back().state, KeyState::Verified);
    ledger::Filter filter;
    filter.orderReference = order.number;
    const auto entries = m_ledger->entries(filter, 10);
    QVERIFY(entries.ok());
    // One ledger entry for each produced key, none for the halted step.
    QCOMPARE(entries.value().size(), 2);
}

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(tst_SqlProductionStore)
#include "tst_sqlproductionstore.moc"
