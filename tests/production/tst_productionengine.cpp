/*
 * Drives ProductionEngine one key at a time against three fakes: a scripted key, an operator that
 * logs its prompts and replays set answers, and an in-memory ledger store. Each produceOne first
 * reads the key in the slot as a guard. It then claims the next serial, writes the order's
 * licence, reads it back and records the outcome, returning a Step. The tests compare the exact
 * key commands, the operator's prompts, the stored key states and the progress counts. They cover
 * recovery after failed writes, unsaved results and an interrupted station. init resets all three
 * fakes before every test, so nothing carries over.
 */
#include "production/engine.h"

#include "fakekey.h"
#include "fakeoperator.h"
#include "memorystore.h"

#include <QtTest>

using keyaccess::KeyError;
using keyaccess::Property;
using Step = production::ProductionEngine::Step;
using Calls = std::vector<std::string>;

namespace {

// Every read session of the fake key starts by setting this data path, while the write session
// does not.
const std::string kSetDataPath = R"(SetDataPath E:\DuVude\vididozuzov\Test\)";

// Builds the order that every engine test produces, with serials from HD2026-0001 upward. Its
// licence holds exactly the values that keyCalls expects to be written and read back.
production::Order patternOrder(int quantity)
{
    production::Order order;
    order.number = u"SO-2026-001"_qs;
    order.customer = u"济南分店"_qs;
    order.quantity = quantity;
    order.pattern = production::SerialPattern{u"HD2026-"_qs, 1, 4};
    order.licence.NetUserCount = 5;
    order.licence.NetUserCount_Server = 2;
    order.licence.NetUserCount_Pos = 3;
    order.licence.Version = 1;
    order.licence.RegisterTimeLimit = 365;
    order.licence.IsRegister = 1;
    order.licence.IsPrintBar = true;
    order.licence.VerMobile = true;
    return order;
}

// The three commands of one key: the guard's read, the write and the read-back.
Calls keyCalls(const std::string &serial)
{
    // IsRemote and IsTillraDataTrans are not set in patternOrder but are still written as false.
    // So the write sends the whole record and the read-back asks for every field again. Each of
    // the three sessions ends with release.
    return {"create", kSetDataPath, "ReadKey", "get SerNo", "release", //
        "create", "put SerNo=" + serial, "put NetUserCount=5", "put NetUserCount_Server=2",
        "put NetUserCount_Pos=3", "put Version=1", "put RegisterTimeLimit=365", "put IsRegister=1",
        "put IsRemote=false", "put IsPrintBar=true", "put IsTillraDataTrans=false",
        "put VerMobile=true", "WriteKey", "release", //
        "create", kSetDataPath, "ReadKey", "get SerNo", "get NetUserCount",
        "get NetUserCount_Server", "get NetUserCount_Pos", "get Version", "get RegisterTimeLimit",
        "get IsRegister", "get IsRemote", "get IsPrintBar", "get IsTillraDataTrans",
        "get VerMobile", "release"};
}

} // namespace

class tst_ProductionEngine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test slot, so logged calls, queued answers and stored keys
    // start empty every time.
    void init();

    void twentyKeysInOrder();
    void swapGuardRefusesAWrittenKey_data();
    void swapGuardRefusesAWrittenKey();
    void guardAsksBeforeOverwritingAWrittenLicence_data();
    void guardAsksBeforeOverwritingAWrittenLicence();
    void differingReadBackStops();
    void restartResumesAtTheNextSerial();
    void failedWriteBurnsItsSerial_data();
    void failedWriteBurnsItsSerial();
    void cancelStops();
    void unsavedKeyIsRecordedWhenProductionGoesOn();
    void unsavedFailureIsRecordedWhenProductionGoesOn();
    void interruptedKeyIsSettledByReadingItBack_data();
    void interruptedKeyIsSettledByReadingItBack();
    void runsTheWholeOrderThroughTheEventLoop();

private:
    // A fresh blank key, as when the operator swaps keys.
    void insertBlankKey() { m_key.key = keyaccess::LicenceRecord(); }
    std::unique_ptr<production::ProductionEngine> makeEngine(int quantity);

    // Its key is the record in the slot and its calls are the commands the engine sent, in order.
    // factory() is what the engine is given to reach it.
    FakeKeyScript m_key;
    // The engine's questions and notices, typed; the window's words for them are
    // tst_windowoperator's.
    FakeOperator m_operator;
    // An in-memory ledger. Its keys, verifications and failedWrites show what the engine recorded,
    // and failingFinishes makes saves of a key's result fail.
    MemoryStore m_store;
    // The order as created in the store, so that engines built by hand later can be given the same
    // order.
    production::Order m_order;
};

void tst_ProductionEngine::init()
{
    m_key = FakeKeyScript();
    m_operator = FakeOperator();
    m_store = MemoryStore();
}

std::unique_ptr<production::ProductionEngine> tst_ProductionEngine::makeEngine(int quantity)
{
    // The order is created in the store only on the first call of a test. A later call reuses
    // m_order, so every engine of that test draws from the same serials.
    if (m_store.orderList.empty()) {
        m_order = patternOrder(quantity);
        QString error;
        if (!m_store.createOrder(m_order, {}, &error))
            qFatal("order not created");
    }
    // The station and operator given here are what each recorded key carries.
    auto engine = std::make_unique<production::ProductionEngine>(m_store, m_key.factory(),
        m_operator, production::ProductionEngine::Identity{u"站一"_qs, u"小王"_qs});
    engine->setOrder(m_order);
    return engine;
}

void tst_ProductionEngine::twentyKeysInOrder()
{
    auto engine = makeEngine(20);
    // Each of the twenty blank keys gets the next serial, with i padded to four digits: the fifth
    // key gets HD2026-0005. The logs are cleared so that each pass sees only its own calls.
    for (int i = 1; i <= 20; ++i) {
        insertBlankKey();
        m_key.calls.clear();
        m_operator.calls.clear();
        QCOMPARE(engine->produceOne(), Step::Produced);

        const std::string serial
            = QStringLiteral(u"HD2026-%1").arg(i, 4, 10, QLatin1Char('0')).toStdString();
        QCOMPARE(m_key.calls, keyCalls(serial));
        QCOMPARE(m_key.alive, 0);
        QCOMPARE(m_key.key.SerNo, serial);
        // The only prompt per key asks for it to be inserted, numbered by its position out of the
        // quantity.
        QCOMPARE(m_operator.calls, QStringList{QStringLiteral("insertKey %1/20").arg(i)});
        QCOMPARE(engine->progress().produced, i);
        QCOMPARE(engine->progress().remaining(), 20 - i);
    }
    // Every key is saved as Verified, with its station and operator, and with a ledger entry whose
    // verification succeeded.
    QCOMPARE(m_store.keys.size(), std::size_t(20));
    for (const auto &key : m_store.keys) {
        QCOMPARE(key.state, production::KeyState::Verified);
        QCOMPARE(key.station, u"站一"_qs);
        QCOMPARE(key.operatorName, u"小王"_qs);
        QVERIFY(key.entryId);
        QVERIFY(m_store.verifications.at(*key.entryId).ok);
    }
    m_key.calls.clear();
    m_operator.calls.clear();
    // Once the quantity is reached, produceOne touches neither key nor operator and returns
    // Finished.
    QCOMPARE(engine->produceOne(), Step::Finished);
    QVERIFY(m_key.calls.empty());
    QVERIFY(m_operator.calls.isEmpty());
}

void tst_ProductionEngine::swapGuardRefusesAWrittenKey_data()
{
    QTest::addColumn<QString>("onKey");
    QTest::newRow("the key just written") << u"HD2026-0002"_qs;
    QTest::newRow("an earlier key of the order") << u"HD2026-0001"_qs;
}

void tst_ProductionEngine::swapGuardRefusesAWrittenKey()
{
    QFETCH(QString, onKey);
    auto engine = makeEngine(20);
    for (int i = 0; i < 2; ++i) {
        insertBlankKey();
        QCOMPARE(engine->produceOne(), Step::Produced);
    }
    // Puts a serial the ledger already knows onto the key, as if the operator left a written key
    // in the slot instead of swapping it.
    m_key.key.SerNo = onKey.toStdString();
    m_key.calls.clear();
    m_operator.calls.clear();

    QCOMPARE(engine->produceOne(), Step::Refused);
    // The guard reads only SerNo and releases the key. Nothing is claimed or written, so the store
    // still holds two keys.
    QCOMPARE(m_key.calls, (Calls{"create", kSetDataPath, "ReadKey", "get SerNo", "release"}));
    QCOMPARE(
        m_operator.calls, (QStringList{u"insertKey 3/20"_qs, u"keyAlreadyWritten "_qs + onKey}));
    QCOMPARE(m_store.keys.size(), std::size_t(2));

    // Asked again, a blank key gets the next serial.
    insertBlankKey();
    // The refusal claimed no serial, so the next blank key gets 0003 and not 0004.
    QCOMPARE(engine->produceOne(), Step::Produced);
    QCOMPARE(m_key.key.SerNo, std::string("HD2026-0003"));
}

void tst_ProductionEngine::guardAsksBeforeOverwritingAWrittenLicence_data()
{
    // What the key holds: "verified" or "failed" (OA-0001 of order OA), "window" (W-1 written
    // in the main window), "unknown" (a serial the ledger never saw), "blank".
    QTest::addColumn<QString>("onKey");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("question"); // the operator is asked, with the licence on the key
    QTest::addColumn<QString>("replaced");

    // A key of another order is shown with its serial, order number and customer. A main-window
    // write has no order, so the two trailing fields are empty, which gives the double space.
    const QString ofOrder = u"overwriteWrittenKey OA-0001 OA 青岛总店"_qs;
    const QString ofWindow = u"overwriteWrittenKey W-1  "_qs;
    QTest::newRow("another order's key, cancel") << u"verified"_qs << false << ofOrder << QString();
    QTest::newRow("another order's key, overwrite")
        << u"verified"_qs << true << ofOrder
        << u"替换了序列号 OA-0001（生产单 OA，客户 青岛总店）"_qs;
    QTest::newRow("main-window key, cancel") << u"window"_qs << false << ofWindow << QString();
    QTest::newRow("main-window key, overwrite")
        << u"window"_qs << true << ofWindow << u"替换了序列号 W-1（主窗口写入）"_qs;
    // A failed write, an unknown serial and a blank key are not asked about and are written over
    // directly.
    QTest::newRow("a failed write of another order")
        << u"failed"_qs << false << QString() << QString();
    QTest::newRow("unknown serial") << u"unknown"_qs << false << QString() << QString();
    QTest::newRow("blank key") << u"blank"_qs << false << QString() << QString();
}

void tst_ProductionEngine::guardAsksBeforeOverwritingAWrittenLicence()
{
    QFETCH(QString, onKey);
    QFETCH(bool, overwrite);
    QFETCH(QString, question);
    QFETCH(QString, replaced);
    auto engine = makeEngine(20);

    // A second order with its own prefix has one key claimed and finished at another station. That
    // way the ledger knows OA-0001, and its state, before the engine reads it from the key.
    production::Order other = patternOrder(1);
    other.number = u"OA"_qs;
    other.customer = u"青岛总店"_qs;
    other.pattern = production::SerialPattern{u"OA-"_qs, 1, 4};
    other.licence.NetUserCount = 50;
    QString error;
    QVERIFY(m_store.createOrder(other, {}, &error));
    production::Claim taken = m_store.claimNext(other, u"站二"_qs, u"小李"_qs);
    QCOMPARE(taken.status, production::Claim::Status::Taken);
    taken.key.state
        = onKey == u"failed"_qs ? production::KeyState::Failed : production::KeyState::Verified;
    QVERIFY(m_store.finishKey(taken.key, &error));
    // Records W-1 as written from the main window, where it belongs to no order.
    m_store.windowWrites << u"W-1"_qs;

    insertBlankKey();
    // Puts on the key either the other order's whole record, a bare serial, or nothing at all for
    // the blank case.
    if (onKey == u"verified"_qs || onKey == u"failed"_qs)
        m_key.key = taken.key.record;
    else if (onKey == u"window"_qs)
        m_key.key.SerNo = "W-1";
    else if (onKey == u"unknown"_qs)
        m_key.key.SerNo = "X-9";
    const keyaccess::LicenceRecord before = m_key.key;
    // The first answer goes to the insert prompt, and the second to the overwrite question when
    // one is asked.
    m_operator.answers = {true, overwrite};

    const bool asked = !question.isEmpty();
    // A key is written when no question is asked or the operator agrees. For example, "main-window
    // key, cancel" asks and is refused, so the expected step is Refused.
    const bool written = !asked || overwrite;
    QCOMPARE(engine->produceOne(), written ? Step::Produced : Step::Refused);
    QCOMPARE(m_operator.calls.size(), asked ? 2 : 1);
    if (asked)
        QCOMPARE(m_operator.calls[1], question);
    const auto ours = m_store.orderKeys(m_order, &error);
    QVERIFY(ours);
    if (!written) {
        // Nothing written and no serial of the order taken.
        QCOMPARE(m_key.calls, (Calls{"create", kSetDataPath, "ReadKey", "get SerNo", "release"}));
        QCOMPARE(m_key.key.SerNo, before.SerNo);
        QCOMPARE(m_key.key.NetUserCount, before.NetUserCount);
        QVERIFY(ours->empty());
        return;
    }
    // The same calls to the key as for any key.
    QCOMPARE(m_key.calls, keyCalls("HD2026-0001"));
    QCOMPARE(ours->size(), std::size_t(1));
    const production::OrderKey &key = ours->front();
    QCOMPARE(key.state, production::KeyState::Verified);
    QCOMPARE(key.detail, replaced);
    QVERIFY(m_store.verifications.at(*key.entryId).ok);
    QCOMPARE(m_store.verifications.at(*key.entryId).differences, replaced);
}

void tst_ProductionEngine::differingReadBackStops()
{
    auto engine = makeEngine(20);
    insertBlankKey();
    // Makes the read-back of NetUserCount give 4 while 5 is written.
    m_key.answer(Property::NetUserCount, std::int16_t(4));

    // A differing read-back halts production. The key is kept as Mismatch, with the field and its
    // written and read values as detail, and it counts as failed, not produced.
    QCOMPARE(engine->produceOne(), Step::Halted);
    QCOMPARE(m_store.keys.size(), std::size_t(1));
    const production::OrderKey &key = m_store.keys[0];
    QCOMPARE(key.state, production::KeyState::Mismatch);
    QCOMPARE(key.detail, u"NetUserCount：写入 5，读出 4"_qs);
    QVERIFY(!m_store.verifications.at(*key.entryId).ok);
    QCOMPARE(m_store.verifications.at(*key.entryId).differences, key.detail);
    QCOMPARE(m_operator.calls.last(),
        u"verificationFailed 1 HD2026-0001: NetUserCount：写入 5，读出 4"_qs);
    QCOMPARE(engine->progress().produced, 0);
    QCOMPARE(engine->progress().failed, 1);
}

void tst_ProductionEngine::restartResumesAtTheNextSerial()
{
    {
        // The first engine is destroyed after three keys. The second engine, at another station
        // and given the order found by its number, prompts for key 4 of 20 and writes 0004. So
        // progress is taken from the store, not from the engine that wrote the keys.
        auto engine = makeEngine(20);
        for (int i = 0; i < 3; ++i) {
            insertBlankKey();
            QCOMPARE(engine->produceOne(), Step::Produced);
        }
    }
    QString error;
    const auto order = m_store.findOrder(u"SO-2026-001"_qs, &error);
    QVERIFY(order);
    production::ProductionEngine again(
        m_store, m_key.factory(), m_operator, {u"站二"_qs, u"小李"_qs});
    again.setOrder(*order);
    insertBlankKey();
    m_operator.calls.clear();
    QCOMPARE(again.produceOne(), Step::Produced);
    QCOMPARE(m_operator.calls[0], u"insertKey 4/20"_qs);
    QCOMPARE(m_key.key.SerNo, std::string("HD2026-0004"));
    QCOMPARE(m_store.keys.back().station, u"站二"_qs);
}

void tst_ProductionEngine::failedWriteBurnsItsSerial_data()
{
    QTest::addColumn<bool>("retry");
    QTest::newRow("retried") << true;
    QTest::newRow("skipped") << false;
}

void tst_ProductionEngine::failedWriteBurnsItsSerial()
{
    QFETCH(bool, retry);
    auto engine = makeEngine(20);
    insertBlankKey();
    // WriteKey fails with code 1005. The first answer accepts the insert prompt, and the second
    // chooses between retrying and skipping.
    m_key.failAt("WriteKey", KeyError(1005, "写入加密狗失败：磁盘已满。"));
    m_operator.answers = {true, retry};

    QCOMPARE(engine->produceOne(), retry ? Step::Retry : Step::Failed);
    QCOMPARE(m_store.keys.size(), std::size_t(1));
    // The serial is kept as Failed with the error's code and text, and the ledger entry of the
    // write records code 1005.
    QCOMPARE(m_store.keys[0].state, production::KeyState::Failed);
    QCOMPARE(m_store.keys[0].detail, u"错误 1005：写入加密狗失败：磁盘已满。"_qs);
    QCOMPARE(
        m_operator.calls.last(), u"retryAfterFailure 1 HD2026-0001: 写入加密狗失败：磁盘已满。"_qs);
    QCOMPARE(m_store.keys[0].record.SerNo, std::string("HD2026-0001"));
    // The write's ledger entry carries the error.
    QCOMPARE(m_store.failedWrites.at(*m_store.keys[0].entryId), std::optional<int>(1005));

    // The failing component is gone; the next write takes a new serial, never the burnt one.
    const keyaccess::LicenceRecord onKey = m_key.key;
    // A fresh script with the same record in the slot drops the injected failure but keeps what
    // was on the key.
    m_key = FakeKeyScript();
    m_key.key = onKey;
    m_operator.calls.clear();
    // Given !retry, a retried key goes on without a prompt while a skipped one prompts once.
    // Either way 0002 is written, because a serial whose write failed is never used again.
    QCOMPARE(engine->produceOne(!retry), Step::Produced);
    QCOMPARE(m_operator.calls.size(), retry ? 0 : 1);
    QCOMPARE(m_key.key.SerNo, std::string("HD2026-0002"));
    QCOMPARE(engine->progress().produced, 1);
    QCOMPARE(engine->progress().failed, 1);
}

void tst_ProductionEngine::unsavedKeyIsRecordedWhenProductionGoesOn()
{
    auto engine = makeEngine(3);
    insertBlankKey();
    // The save of the first key's result fails once.
    m_store.failingFinishes = 1;
    // The key is written and read back, but the store still holds it as Claimed and production
    // halts with the notSaved notice.
    QCOMPARE(engine->produceOne(), Step::Halted);
    QCOMPARE(m_operator.calls.last(), u"notSaved 1 HD2026-0001: 台账连不上。"_qs);
    QCOMPARE(m_store.keys.at(0).state, production::KeyState::Claimed);

    // The ledger is back: the key read back before is recorded first, then kept from a rewrite.
    QCOMPARE(engine->produceOne(), Step::Refused);
    QCOMPARE(m_store.keys.at(0).state, production::KeyState::Verified);
    QVERIFY(m_store.verifications.at(*m_store.keys.at(0).entryId).ok);
    QCOMPARE(engine->progress().produced, 1);
    QCOMPARE(m_operator.calls.last(), u"keyAlreadyWritten HD2026-0001"_qs);
}

void tst_ProductionEngine::unsavedFailureIsRecordedWhenProductionGoesOn()
{
    auto engine = makeEngine(3);
    insertBlankKey();
    m_key.failAt("WriteKey", KeyError(1005, "写入加密狗失败：磁盘已满。"));
    // Both the write and the save of its failure fail, so the notice is a plain stop rather than
    // notSaved with a serial.
    m_store.failingFinishes = 1;
    QCOMPARE(engine->produceOne(), Step::Halted);
    QCOMPARE(m_operator.calls.last(), u"stopped: 台账连不上。"_qs);
    QCOMPARE(m_store.keys.at(0).state, production::KeyState::Claimed);

    // The ledger is back: the failed write is recorded first, and its serial stays burnt.
    m_key = FakeKeyScript();
    insertBlankKey();
    // The pending failure is saved first and the fresh key then gets 0002, leaving one failed and
    // one produced.
    QCOMPARE(engine->produceOne(), Step::Produced);
    QCOMPARE(m_store.keys.at(0).state, production::KeyState::Failed);
    QCOMPARE(m_store.keys.at(0).detail, u"错误 1005：写入加密狗失败：磁盘已满。"_qs);
    QCOMPARE(m_key.key.SerNo, std::string("HD2026-0002"));
    QCOMPARE(engine->progress().failed, 1);
    QCOMPARE(engine->progress().produced, 1);
}

void tst_ProductionEngine::interruptedKeyIsSettledByReadingItBack_data()
{
    QTest::addColumn<std::int16_t>("stations");
    QTest::addColumn<Step>("step");
    QTest::addColumn<production::KeyState>("settled");
    QTest::addColumn<QString>("told");

    // A NetUserCount of 5 matches the licence, so the read-back settles the key as Verified and
    // the call returns Produced. A count of 0 differs, so the key becomes Failed, the call returns
    // Refused, and the difference is reported.
    QTest::newRow("written whole")
        << std::int16_t(5) << Step::Produced << production::KeyState::Verified
        << u"interruptedKeySettled HD2026-0001: "_qs;
    QTest::newRow("cut short")
        << std::int16_t(0) << Step::Refused << production::KeyState::Failed
        << u"interruptedKeySettled HD2026-0001: NetUserCount：写入 5，读出 0"_qs;
}

void tst_ProductionEngine::interruptedKeyIsSettledByReadingItBack()
{
    QFETCH(std::int16_t, stations);
    QFETCH(Step, step);
    QFETCH(production::KeyState, settled);
    QFETCH(QString, told);

    // A station ended while writing the first key; the key in the slot holds its serial.
    auto engine = makeEngine(3);
    // Claims 0001 directly in the store and marks it Interrupted, as a station that stopped
    // mid-write would leave it. The slot holds that serial with the chosen user count.
    const production::Claim claim = m_store.claimNext(m_order, u"站一"_qs, u"小王"_qs);
    m_store.keys.at(0).state = production::KeyState::Interrupted;
    m_key.key = claim.key.record;
    m_key.key.NetUserCount = stations;
    m_key.calls.clear();

    QCOMPARE(engine->produceOne(), step);
    QCOMPARE(m_store.keys.size(), std::size_t(1));
    QCOMPARE(m_store.keys.at(0).state, settled);
    QCOMPARE(m_operator.calls.last(), told);
    // Settling only reads the key and never writes it again.
    QVERIFY(std::find(m_key.calls.begin(), m_key.calls.end(), "WriteKey") == m_key.calls.end());
    QCOMPARE(engine->progress().produced, settled == production::KeyState::Verified ? 1 : 0);
}

void tst_ProductionEngine::cancelStops()
{
    auto engine = makeEngine(20);
    m_operator.answers = {false};
    // Answering no to the first insert prompt cancels before any key session or claim.
    QCOMPARE(engine->produceOne(), Step::Cancelled);
    QVERIFY(m_key.calls.empty());
    QVERIFY(m_store.keys.empty());
}

void tst_ProductionEngine::runsTheWholeOrderThroughTheEventLoop()
{
    // Only creates the order in the store; the engine this returns is discarded.
    makeEngine(5);
    // Each question for the next key comes with a fresh key in the slot.
    FakeOperator swapping;
    // This operator puts a blank key in the slot on every insert prompt, so the loop never meets a
    // written key.
    swapping.onInsertKey = [this] { insertBlankKey(); };
    production::ProductionEngine looped(
        m_store, m_key.factory(), swapping, {u"站一"_qs, u"小王"_qs});
    looped.setOrder(m_order);
    QSignalSpy loopedFinished(&looped, &production::ProductionEngine::finished);
    QVERIFY(loopedFinished.isValid());
    looped.start();
    // start returns while production continues from the event loop. QTRY_COMPARE spins that loop
    // until finished is emitted once, carrying Finished.
    QVERIFY(looped.isRunning());
    QTRY_COMPARE(loopedFinished.size(), 1);
    QCOMPARE(loopedFinished[0][0].value<Step>(), Step::Finished);
    QCOMPARE(looped.progress().produced, 5);
    QCOMPARE(swapping.calls,
        QStringList({u"insertKey 1/5"_qs, u"insertKey 2/5"_qs, u"insertKey 3/5"_qs,
            u"insertKey 4/5"_qs, u"insertKey 5/5"_qs}));
    QVERIFY(!looped.isRunning());
    QVERIFY(looped.keysPerMinute() > 0);
}

// The engine needs an event loop but no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(tst_ProductionEngine)
#include "tst_productionengine.moc"
