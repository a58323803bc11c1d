#include "fakekey.h"
#include "fakeoperator.h"

#include "ledger/chain.h"
#include "ledger/ledger.h"
#include "production/engine.h"
#include "production/ledgerstore.h"
#include "production/order.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QUuid>
#include <QtTest>

#include <functional>

namespace {

// Runs `then` after each WriteKey of the component it wraps.
class AfterWrite final : public keyaccess::KeyComponent
{
public:
    AfterWrite(std::unique_ptr<keyaccess::KeyComponent> inner, std::function<void()> then)
        : m_inner(std::move(inner))
        , m_then(std::move(then))
    { }
    keyaccess::Value get(keyaccess::Property p) override { return m_inner->get(p); }
    void put(keyaccess::Property p, const keyaccess::Value &v) override { m_inner->put(p, v); }
    void SetDataPath(const std::string &path) override { m_inner->SetDataPath(path); }
    void ReadKey() override { m_inner->ReadKey(); }
    void WriteKey() override
    {
        m_inner->WriteKey();
        m_then();
    }

private:
    std::unique_ptr<keyaccess::KeyComponent> m_inner;
    std::function<void()> m_then;
};

struct Run
{
    int exitCode = -1;
    QString output;
};

// lanyao-ledger with the ledger at `address`; its standard output and error together.
Run lanyaoLedger(const QStringList &arguments, const QString &address)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANYAO_LEDGER"), address);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(LANYAO_LEDGER_EXE), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// A primary and its standby of one test's own, reached through one two-host address as desks
// reach them; both stopped and removed when the test ends, whatever happened in it.
class Servers final
{
public:
    explicit Servers(bool synchronous)
        : m_synchronous(synchronous)
        , m_folder(QStringLiteral("/tmp/lanyao-pgsb-")
              + QUuid::createUuid().toString(QUuid::Id128).left(8))
    { }
    ~Servers()
    {
        pgserver({QStringLiteral("stop"), primaryFolder()});
        pgserver({QStringLiteral("stop"), standbyFolder()});
    }
    Servers(const Servers &) = delete;
    Servers &operator=(const Servers &) = delete;

    bool start()
    {
        return pgserver({QStringLiteral("primary"), primaryFolder(), port(0)})
            && pgserver({QStringLiteral("standby"), standbyFolder(), port(1), primaryFolder(),
                port(0), m_synchronous ? QStringLiteral("sync") : QStringLiteral("async")});
    }
    // The primary lost as a machine is lost: at once, mid-transaction for whoever is connected.
    bool crashPrimary() { return pgserver({QStringLiteral("crash"), primaryFolder()}); }
    bool promoteStandby() { return pgserver({QStringLiteral("promote"), standbyFolder()}); }
    QString address() const
    {
        return QStringLiteral("postgresql://lanyao@127.0.0.1:%1,127.0.0.1:%2/postgres"
                              "?target_session_attrs=read-write")
            .arg(port(0), port(1));
    }

private:
    QString primaryFolder() const { return m_folder + QStringLiteral("-a"); }
    QString standbyFolder() const { return m_folder + QStringLiteral("-b"); }
    static QString port(int which) { return QString::number(STANDBY_PORT + which); }
    static bool pgserver(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(PGSERVER_SH), arguments);
        return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    bool m_synchronous;
    QString m_folder;
};

} // namespace

// A shared ledger on a primary with a standby: the primary lost mid-order, the standby promoted,
// production goes on through the same address; and lanyao-ledger status says whether the standby
// keeps every commit.
class TestStandby final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void productionGoesOnAfterFailover();
    void statusWarnsOfAnAsynchronousStandby();

private:
    FakeKeyScript m_key;
};

void TestStandby::initTestCase()
{
    // The servers take logins over TCP with this password (pgserver.sh).
    qputenv("PGPASSWORD", "lanyao-test");
}

void TestStandby::productionGoesOnAfterFailover()
{
    Servers servers(true);
    QVERIFY(servers.start());
    const Run before = lanyaoLedger({QStringLiteral("status")}, servers.address());
    QVERIFY2(before.exitCode == 0 && before.output.contains(QStringLiteral(u"有 1 台同步备用服务器")),
        qPrintable(before.output));

    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(servers.address(), {}));
    QString error;
    const auto store = production::openProductionStore(book, &error);
    QVERIFY2(store, qPrintable(error));
    production::Order order;
    order.number = QStringLiteral("F-1");
    order.quantity = 4;
    order.pattern = production::SerialPattern{QStringLiteral("F-"), 1, 4};
    QVERIFY2(store->createOrder(order, {}, &error), qPrintable(error));

    // The primary is lost right after the second key is written, before its outcome is saved;
    // the head is taken from another desk just before, with every commit up to the loss in it.
    int writes = 0;
    bool crashed = false;
    bool swapKeys = true;
    std::optional<ledger::ChainHead> headBefore;
    const keyaccess::KeyFactory inner = m_key.factory();
    const keyaccess::KeyFactory keys = [&](std::string_view id) {
        return std::make_unique<AfterWrite>(inner(id), [&] {
            if (++writes != 2)
                return;
            ledger::Ledger otherDesk(ledger::locationFrom(servers.address(), {}));
            const auto head = ledger::chainHead(otherDesk);
            if (head.ok())
                headBefore = head.value();
            crashed = servers.crashPrimary();
            // The operator has the written key in hand when production comes back.
            swapKeys = false;
        });
    };
    FakeOperator person;
    person.onInsertKey = [&] {
        if (swapKeys)
            m_key.key = keyaccess::LicenceRecord();
    };
    production::ProductionEngine engine(*store, keys, person, {u"站一"_qs, u"小王"_qs});
    engine.setOrder(order);
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Halted);
    QVERIFY(crashed);
    QVERIFY(headBefore);
    QVERIFY2(person.calls.last().startsWith(u"notSaved 2 F-0002"_qs)
            && person.calls.last().contains(u"错误 2101"_qs),
        qPrintable(person.calls.join(u'\n')));

    // The administrator promotes the standby; the next start of production, through the same
    // address, reaches it: the key written at the loss is known there and kept from a second
    // write, and the order is finished.
    QVERIFY(servers.promoteStandby());
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Refused);
    QCOMPARE(person.calls.last(), u"keyAlreadyWritten F-0002"_qs);
    swapKeys = true;
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
    QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Finished);

    // Another desk through the same address: exactly the quantity, each serial once and
    // verified, and the chain still leads through the head taken before the loss.
    auto otherDesk = std::make_shared<ledger::Ledger>(ledger::locationFrom(servers.address(), {}));
    const auto otherStore = production::openProductionStore(otherDesk, &error);
    QVERIFY2(otherStore, qPrintable(error));
    const auto taken = otherStore->orderKeys(order, &error);
    QVERIFY2(taken, qPrintable(error));
    QSet<QString> serials;
    for (const auto &key : *taken) {
        QCOMPARE(key.state, production::KeyState::Verified);
        serials.insert(QString::fromStdString(key.record.SerNo));
        const auto entry = otherDesk->entry(key.entryId.value_or(0));
        QVERIFY(entry.ok() && entry.value());
        QCOMPARE(entry.value()->outcome, ledger::Outcome::Verified);
    }
    QCOMPARE(taken->size(), std::size_t(4));
    QCOMPARE(serials,
        (QSet<QString>{u"F-0001"_qs, u"F-0002"_qs, u"F-0003"_qs, u"F-0004"_qs}));
    const auto check = ledger::verifyChain(*otherDesk, headBefore);
    QVERIFY2(check.ok(), qPrintable(check.ok() ? QString() : check.failure().text));
    QVERIFY2(check.value().problem.isEmpty(), qPrintable(check.value().problem));
    QVERIFY(check.value().head.count > headBefore->count);

    // The promoted server stands alone now, and status says so.
    const Run after = lanyaoLedger({QStringLiteral("status")}, servers.address());
    QVERIFY2(after.exitCode == 1 && after.output.contains(QStringLiteral(u"没有备用服务器")),
        qPrintable(after.output));
}

void TestStandby::statusWarnsOfAnAsynchronousStandby()
{
    Servers servers(false);
    QVERIFY(servers.start());
    const Run status = lanyaoLedger({QStringLiteral("status")}, servers.address());
    QCOMPARE(status.exitCode, 1);
    QVERIFY2(status.output.contains(QStringLiteral(u"警告：备用服务器不是同步的"))
            && status.output.contains(QStringLiteral(u"同一个序列号可能被发出两次"))
            && status.output.contains(QStringLiteral(u"链头：")),
        qPrintable(status.output));
}

QTEST_GUILESS_MAIN(TestStandby)
#include "tst_standby.moc"
