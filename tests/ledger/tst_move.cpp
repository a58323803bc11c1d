#include "fakekey.h"
#include "fakeoperator.h"
#include "ledgertest.h"

#include "ledger/chain.h"
#include "ledger/ledger.h"
#include "ledger/recording.h"
#include "production/engine.h"
#include "production/ledgerstore.h"
#include "production/order.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QtTest>

#include <algorithm>

using keyaccess::Property;

namespace {

struct Run
{
    int exitCode = -1;
    QString output;
};

// lanyao-ledger with LANYAO_LEDGER set to `ledger`; its standard output and error together.
Run lanyaoLedger(const QStringList &arguments, const QString &ledger)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANYAO_LEDGER"), ledger);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(LANYAO_LEDGER_EXE), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

void writeRecord(const keyaccess::KeyFactory &factory, const std::string &serial)
{
    auto key = keyaccess::createKeyComponent(factory);
    key->put(Property::SerNo, serial);
    key->put(Property::NetUserCount, std::int16_t{3});
    key->WriteKey();
}

// A ledger with an order produced whole (keys from `prefix`) and keys written outside orders.
void fill(std::shared_ptr<ledger::Ledger> book, const QString &orderNumber, const QString &prefix,
    int quantity, const std::vector<std::string> &loose)
{
    QString error;
    const auto store = production::openProductionStore(book, &error);
    QVERIFY2(store, qPrintable(error));
    production::Order order;
    order.number = orderNumber;
    order.quantity = quantity;
    order.pattern = production::SerialPattern{prefix, 1, 4};
    QVERIFY2(store->createOrder(order, {}, &error), qPrintable(error));
    FakeKeyScript key;
    FakeOperator person;
    person.onInsertKey = [&] { key.key = keyaccess::LicenceRecord(); };
    production::ProductionEngine engine(*store, key.factory(), person, {u"站一"_qs, u"小王"_qs});
    engine.setOrder(order);
    for (int i = 0; i < quantity; ++i)
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Finished);
    const auto factory = ledger::recordingKeyFactory(key.factory(), book, QStringLiteral("main"));
    for (const std::string &serial : loose)
        writeRecord(factory, serial);
}

// Every entry as people see it, oldest first: what a move must keep.
QStringList entriesOf(ledger::Ledger &book)
{
    const auto entries = book.entries({}, 1000);
    if (!entries.ok())
        return {entries.failure().text};
    QStringList lines;
    for (const ledger::Entry &e : entries.value())
        lines.prepend(QStringList{e.serial, e.time.toString(Qt::ISODateWithMs), e.station,
            e.operatorName, e.source, e.orderReference, QString::number(int(e.outcome)),
            e.finished.toString(Qt::ISODateWithMs)}
                          .join(u'|'));
    return lines;
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

bool writable(const QString &path)
{
    // As root, access() calls every file writable (and Qt's "user" bits with it): the mode's
    // bits say what the move did.
    const QFileDevice::Permissions writes
        = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return (QFile(path).permissions() & writes) != 0;
}

} // namespace

// lanyao-ledger move: a desk's SQLite ledger into the shared PostgreSQL ledger, whole or not at
// all, once; and the bad input of move and status.
class TestMove final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void deskMovesWholeAndOnce();
    void clashingDeskIsRefusedWhole();
    void badInputChangesNothing_data();
    void badInputChangesNothing();

private:
    qint64 sharedEvents();

    std::unique_ptr<TestStore> m_shared;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_desk;
};

void TestMove::init()
{
    if (!TestStore::postgres())
        QSKIP("the shared ledger is PostgreSQL");
    m_shared = std::make_unique<TestStore>();
    m_folder = std::make_unique<QTemporaryDir>();
    m_desk = m_folder->filePath(QStringLiteral("ledger.sqlite"));
}

void TestMove::cleanup()
{
    if (QFile::exists(m_desk))
        QFile(m_desk).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_folder.reset();
    m_shared.reset();
}

qint64 TestMove::sharedEvents()
{
    QSqlQuery q(m_shared->side());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM ledger_events")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

void TestMove::deskMovesWholeAndOnce()
{
    auto desk = std::make_shared<ledger::Ledger>(ledger::locationFrom(m_desk, {}));
    fill(desk, u"M-1"_qs, u"M-"_qs, 3, {"L-1", "L-2"});
    if (QTest::currentTestFailed())
        return;
    const QStringList deskEntries = entriesOf(*desk);
    const auto deskHead = ledger::chainHead(*desk);
    QVERIFY(deskHead.ok());
    QStringList stations;
    const auto deskRows = desk->entries({}, 1000);
    QVERIFY(deskRows.ok());
    for (const ledger::Entry &e : deskRows.value())
        if (!stations.contains(e.station))
            stations << e.station;
    std::sort(stations.begin(), stations.end());
    desk.reset();
    QCOMPARE(deskEntries.size(), 5);

    const Run moved = lanyaoLedger(
        {u"move"_qs, u"--from"_qs, m_desk, u"--to"_qs, m_shared->setting()}, m_desk);
    QVERIFY2(moved.exitCode == 0, qPrintable(moved.output));
    QVERIFY2(moved.output.contains(u"记录 5 条，生产单 1 个"_qs)
            && moved.output.contains(u"url="_qs + m_shared->setting())
            && moved.output.contains(u"已设为只读"_qs),
        qPrintable(moved.output));
    QVERIFY(!writable(m_desk));

    // Every entry as it was, the order with its keys, each linked to its own moved entry.
    auto shared = m_shared->open();
    QCOMPARE(entriesOf(*shared), deskEntries);
    QString error;
    const auto store = production::openProductionStore(shared, &error);
    QVERIFY2(store, qPrintable(error));
    const auto order = store->findOrder(u"M-1"_qs, &error);
    QVERIFY2(order, qPrintable(error));
    const auto keys = store->orderKeys(*order, &error);
    QVERIFY2(keys, qPrintable(error));
    QCOMPARE(keys->size(), std::size_t(3));
    for (const auto &key : *keys) {
        QCOMPARE(key.state, production::KeyState::Verified);
        const auto entry = shared->entry(key.entryId.value_or(0));
        QVERIFY(entry.ok() && entry.value());
        QCOMPARE(entry.value()->serial, QString::fromStdString(key.record.SerNo));
    }

    // In the shared chain: the move with the desk's head, then each row, and verify passes.
    QSqlQuery events(m_shared->side());
    QVERIFY(events.exec(u"SELECT change, row_key, row_data FROM ledger_events WHERE via = 'move' "
                        "ORDER BY seq"_qs));
    QVERIFY(events.next());
    QCOMPARE(events.value(0).toString(), u"move"_qs);
    QCOMPARE(events.value(1).toString(), deskHead.value().text());
    QCOMPARE(events.value(2).toString(),
        QStringLiteral(R"({"moved_from":"%1","station":"%2"})")
            .arg(deskHead.value().text(), stations.join(u',')));
    int inserts = 0;
    while (events.next())
        inserts += events.value(0).toString() == u"insert"_qs;
    QCOMPARE(inserts, 5 + 1 + 3);
    const auto check = ledger::verifyChain(*shared);
    QVERIFY(check.ok());
    QVERIFY2(check.value().problem.isEmpty(), qPrintable(check.value().problem));

    // Again: nothing moves, and it says so.
    const qint64 eventsAfter = sharedEvents();
    const Run again = lanyaoLedger(
        {u"move"_qs, u"--from"_qs, m_desk, u"--to"_qs, m_shared->setting()}, m_desk);
    QVERIFY2(again.exitCode == 0 && again.output.contains(u"已经在"_qs)
            && again.output.contains(u"没有搬任何东西"_qs),
        qPrintable(again.output));
    QCOMPARE(sharedEvents(), eventsAfter);
}

void TestMove::clashingDeskIsRefusedWhole()
{
    fill(m_shared->open(), u"M-1"_qs, u"S-"_qs, 1, {"L-2"});
    auto desk = std::make_shared<ledger::Ledger>(ledger::locationFrom(m_desk, {}));
    fill(desk, u"M-1"_qs, u"M-"_qs, 2, {"L-1", "L-2"});
    if (QTest::currentTestFailed())
        return;
    const auto deskHead = ledger::chainHead(*desk);
    QVERIFY(deskHead.ok());
    desk.reset();
    const qint64 eventsBefore = sharedEvents();

    const Run refused = lanyaoLedger(
        {u"move"_qs, u"--from"_qs, m_desk, u"--to"_qs, m_shared->setting()}, m_desk);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.output.contains(u"有 2 处冲突，一条也没有搬"_qs)
            && refused.output.contains(u"序列号 L-2 已在共享台账中"_qs)
            && refused.output.contains(u"生产单号 M-1 已在共享台账中"_qs),
        qPrintable(refused.output));
    QCOMPARE(sharedEvents(), eventsBefore);
    QVERIFY(writable(m_desk));
    ledger::Ledger again(ledger::locationFrom(m_desk, {}));
    const auto headAfter = ledger::chainHead(again);
    QVERIFY(headAfter.ok());
    QCOMPARE(headAfter.value().text(), deskHead.value().text());
}

void TestMove::badInputChangesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the file named %file is made as: absent, folder, text, old (a ledger of version 6),
    // or desk (a sound desk ledger).
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("saying");
    const QStringList move{u"move"_qs, u"--from"_qs, u"%file"_qs, u"--to"_qs, u"%shared"_qs};
    const QStringList status{u"status"_qs};
    QTest::newRow("move: missing file") << move << u"absent"_qs << u"不存在，没有搬任何东西"_qs;
    QTest::newRow("move: a folder") << move << u"folder"_qs << u"是一个文件夹，不是台账文件"_qs;
    QTest::newRow("move: not a ledger") << move << u"text"_qs << u"不是岚钥的台账"_qs;
    QTest::newRow("move: another version") << move << u"old"_qs << u"结构是旧版本（第 6 版"_qs;
    QTest::newRow("move: a server that refuses")
        << QStringList{u"move"_qs, u"--from"_qs, u"%file"_qs, u"--to"_qs,
               u"postgresql://lanyao@127.0.0.1:1/lanyao_ledger"_qs}
        << u"desk"_qs << u"连不上台账服务器"_qs;
    QTest::newRow("move: an address with a password")
        << QStringList{u"move"_qs, u"--from"_qs, u"%file"_qs, u"--to"_qs,
               u"postgresql://lanyao:secret@db1,db2/lanyao_ledger"_qs}
        << u"desk"_qs << u"地址中不能写密码"_qs;
    QTest::newRow("status: missing file") << status << u"absent"_qs << u"台账文件不存在"_qs;
    QTest::newRow("status: a folder") << status << u"folder"_qs << u"无法打开台账文件"_qs;
    QTest::newRow("status: not a ledger") << status << u"text"_qs << u"已损坏"_qs;
    QTest::newRow("status: a server that refuses")
        << status << u"server"_qs << u"连不上台账服务器"_qs;
}

void TestMove::badInputChangesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QString, saying);
    QString ledgerSetting = m_desk;
    if (file == u"folder"_qs) {
        QVERIFY(QDir().mkpath(m_desk));
    } else if (file == u"text"_qs) {
        QFile text(m_desk);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("serial,customer\nA-1,someone\n").repeated(100));
    } else if (file == u"old"_qs) {
        QVERIFY(QFile::copy(QStringLiteral(LEDGER_FIXTURES "/ledger-v6.sqlite"), m_desk));
    } else if (file == u"desk"_qs) {
        fill(std::make_shared<ledger::Ledger>(ledger::locationFrom(m_desk, {})), u"M-1"_qs,
            u"M-"_qs, 1, {});
    } else if (file == u"server"_qs) {
        ledgerSetting = u"postgresql://lanyao@127.0.0.1:1/lanyao_ledger"_qs;
    }
    m_shared->open()->open();
    const qint64 eventsBefore = sharedEvents();
    const QByteArray before = fileHash(m_desk);
    arguments.replaceInStrings(u"%file"_qs, m_desk);
    arguments.replaceInStrings(u"%shared"_qs, m_shared->setting());

    const Run run = lanyaoLedger(arguments, ledgerSetting);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.output.contains(saying), qPrintable(run.output));
    QCOMPARE(fileHash(m_desk), before);
    QCOMPARE(QFileInfo::exists(m_desk), file != u"absent"_qs && file != u"server"_qs);
    QCOMPARE(sharedEvents(), eventsBefore);
}

QTEST_GUILESS_MAIN(TestMove)
#include "tst_move.moc"
