#include "ledgertest.h"
#include "programrun.h"

#include "ledger/chain.h"
#include "ledger/ledger.h"
#include "ledger/session.h"
#include "production/ledgerstore.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtTest>

using keyaccess::Property;
using ledger::Outcome;
using ledger::Refusal;
using production::KeyState;

// Who may make which move on the ledger's entries, orders and keys: one table, run against
// SQLite (the program's own statements, the operator named by USER) and PostgreSQL (the
// server's functions, called by two operator logins). Both stores must allow and refuse every
// row alike, and a refused move changes nothing.
namespace {

// One operator at the ledger: its own connection, and on SQLite its name in USER while it acts.
struct Desk
{
    QString name;
    std::shared_ptr<ledger::Ledger> book;
    std::unique_ptr<production::ProductionStore> store;
};

enum class Move {
    BeginWrite, // production write of `serial` in order FG, its order's licence
    BeginForeign, // production write of `serial` with a licence the order does not give
    Claim, // the next serial of FG
    ReleaseClaim, // key `serial`, claimed and not written
    MarkAbandoned, // entry `target`
    Finish, // entry `target` → 成功
    Resolve, // entry `target` by a read-back of what it wrote
    Verify, // entry `target` → 成功，已校验
    FinishKey, // key `serial` → verified with the entry `target`
    SettleKey, // key `serial`, read back whole
    CreateOrder, // an order with the licence value `serial` names
};

} // namespace

Q_DECLARE_METATYPE(Move)

class TestStateMachine final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void moves_data();
    void moves();
    void settledWriteNamesItsSettler();
    void failedWriteStaysFailed();
    void idleLoginDoesNotStallTheFloor();
    void settlingWithoutReadBackNeverVerifies();
    void staleClaimNoLongerHoldsTheOrder();

private:
    Desk &desk(const QString &name);
    // Sets USER for the SQLite store, whose operator is the system user.
    void actAs(const Desk &desk);
    // Order FG by li: FG-0001 claimed by li and being written (entry liWrite); FG-0002 claimed
    // by li, its write recorded failed (liFailed); FG-0003 claimed by li, not yet written; wang's
    // window write (wangWrite).
    bool makeFixture();
    // Moves an entry's start back by eleven minutes, as the owner; or, with `table`
    // order_keys, a key's claim by three minutes.
    bool backdate(qint64 id, const QString &table = QStringLiteral("entries"));
    // A production write of `record` in order FG.
    static ledger::NewEntry productionWrite(
        const production::Order &order, const keyaccess::LicenceRecord &record);
    QString snapshot();
    std::optional<production::OrderKey> key(const QString &serial);
    // The refusal a failure text begins with, or nullopt when the move was allowed.
    ledger::Status attempt(Desk &who, Move move, const QString &serial, const QString &target);

    std::unique_ptr<TestStore> m_store;
    std::vector<std::unique_ptr<Desk>> m_desks;
    QStringList m_roles;
    QHash<QString, qint64> m_ids;
    QHash<QString, keyaccess::LicenceRecord> m_written; // what each entry of m_ids put
    production::Order m_order;
    QByteArray m_user;
};

void TestStateMachine::init()
{
    m_store = std::make_unique<TestStore>();
    m_user = qgetenv("USER");
    m_ids.clear();
    m_written.clear();
    m_desks.clear();
    if (!TestStore::postgres())
        return;
    // The administrators' setup: the operators' group and its grants, then two logins in it.
    QProcess psql;
    psql.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString database = m_store->setting().section(u'?', 0, 0).section(u'/', -1);
    m_store->open()->open();
    psql.start(QStringLiteral(PSQL_EXE),
        {QStringLiteral("-q"), QStringLiteral("-h"), TestStore::socketFolder(),
            QStringLiteral("-p"), QString::number(TestStore::port()), QStringLiteral("-U"),
            QStringLiteral("lanyao"), QStringLiteral("-d"), database, QStringLiteral("-f"),
            QStringLiteral(SETUP_SQL)});
    const testsupport::ProgramRun setUp = testsupport::finishProgram(psql, 60000);
    QVERIFY2(setUp.exitCode == 0, testsupport::describe(setUp).constData());
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
    for (const QString &name : {QStringLiteral("wang_") + tag, QStringLiteral("li_") + tag}) {
        QVERIFY(execute(m_store->side(),
            QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE lanyao_operator").arg(name)));
        m_roles << name;
    }
}

void TestStateMachine::cleanup()
{
    m_desks.clear();
    for (const QString &role : std::as_const(m_roles)) {
        execute(m_store->side(), QStringLiteral("DROP OWNED BY %1").arg(role));
        execute(m_store->side(), QStringLiteral("DROP ROLE %1").arg(role));
    }
    m_roles.clear();
    m_store.reset();
    qputenv("USER", m_user);
}

Desk &TestStateMachine::desk(const QString &name)
{
    for (const auto &d : m_desks)
        if (d->name.startsWith(name))
            return *d;
    auto d = std::make_unique<Desk>();
    d->name = name;
    QString setting = m_store->setting();
    if (TestStore::postgres()) {
        d->name = m_roles.filter(QRegularExpression(u'^' + name + u'_')).value(0);
        setting.replace(QStringLiteral("user=lanyao"), QStringLiteral("user=") + d->name);
    }
    d->book = std::make_shared<ledger::Ledger>(ledger::locationFrom(setting, {}));
    actAs(*d);
    QString error;
    d->store = production::openProductionStore(d->book, &error);
    if (!d->store)
        qWarning("%s", qPrintable(error));
    m_desks.push_back(std::move(d));
    return *m_desks.back();
}

void TestStateMachine::actAs(const Desk &desk)
{
    qputenv("USER", desk.name.toUtf8());
}

bool TestStateMachine::makeFixture()
{
    Desk &li = desk(QStringLiteral("li"));
    Desk &wang = desk(QStringLiteral("wang"));
    if (!li.store || !wang.store)
        return false;
    actAs(li);
    m_order.number = QStringLiteral("FG");
    m_order.customer = QStringLiteral(u"泉城超市");
    m_order.quantity = 5;
    m_order.pattern = production::SerialPattern{QStringLiteral("FG-"), 1, 4};
    QString error;
    if (!li.store->createOrder(m_order, {}, &error))
        return false;
    for (const QString &name : {QStringLiteral("liWrite"), QStringLiteral("liFailed")}) {
        const production::Claim claim = li.store->claimNext(m_order, QStringLiteral(u"站一"), {});
        const auto entry = li.book->addEntry(productionWrite(m_order, claim.key.record));
        if (claim.status != production::Claim::Status::Taken || !entry.ok())
            return false;
        m_ids[name] = entry.value();
        m_written[name] = claim.key.record;
    }
    if (li.store->claimNext(m_order, QStringLiteral(u"站一"), {}).status
        != production::Claim::Status::Taken)
        return false;
    if (li.book->finish(m_ids[QStringLiteral("liFailed")], Outcome::Failed, 1005,
            QStringLiteral(u"写入加密狗失败。")))
        return false;
    actAs(wang);
    const auto wangWrite
        = wang.book->addEntry({{{Property::SerNo, std::string("W-1")}}, QStringLiteral("main"), {}});
    if (!wangWrite.ok())
        return false;
    m_ids[QStringLiteral("wangWrite")] = wangWrite.value();
    m_written[QStringLiteral("wangWrite")].SerNo = "W-1";
    return true;
}

ledger::NewEntry TestStateMachine::productionWrite(
    const production::Order &order, const keyaccess::LicenceRecord &record)
{
    ledger::NewEntry entry{{}, QStringLiteral("production"), order.number};
    for (Property p : production::writtenProperties())
        entry.properties.emplace_back(p, record.get(p));
    return entry;
}

bool TestStateMachine::backdate(qint64 id, const QString &table)
{
    const bool entry = table == u"entries";
    const QString old = ledger::timeText(
        QDateTime::currentDateTimeUtc().addSecs(entry ? -11 * 60 : -3 * 60));
    const QString update = QStringLiteral("UPDATE %1 SET %2 = '%3' WHERE id = %4")
                               .arg(table, entry ? u"written_at"_qs : u"taken_utc"_qs, old)
                               .arg(id);
    if (TestStore::postgres())
        return execute(m_store->side(), QStringLiteral("ALTER TABLE %1 DISABLE TRIGGER USER").arg(table))
            && execute(m_store->side(), update)
            && execute(m_store->side(), QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER USER").arg(table));
    // SQLite cannot switch a trigger off: it is dropped and made again.
    QSqlQuery q(m_store->side());
    if (!q.exec(QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '%1'")
                .arg(table)))
        return false;
    QList<std::pair<QString, QString>> triggers;
    while (q.next())
        triggers << std::pair{q.value(0).toString(), q.value(1).toString()};
    for (const auto &[name, sql] : triggers)
        if (!execute(m_store->side(), QStringLiteral("DROP TRIGGER ") + name))
            return false;
    bool ok = execute(m_store->side(), update);
    for (const auto &[name, sql] : triggers)
        ok = execute(m_store->side(), sql) && ok;
    return ok;
}

QString TestStateMachine::snapshot()
{
    QString all;
    for (const QString &table :
        {QStringLiteral("entries"), QStringLiteral("orders"), QStringLiteral("order_keys")}) {
        QSqlQuery q(m_store->side());
        if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table)))
            return q.lastError().text();
        while (q.next()) {
            const QSqlRecord row = q.record();
            for (int i = 0; i < row.count(); ++i)
                all += row.value(i).toString() + u'|';
            all += u'\n';
        }
    }
    return all;
}

std::optional<production::OrderKey> TestStateMachine::key(const QString &serial)
{
    QString error;
    return desk(QStringLiteral("li")).store->findOrderKey(m_order, serial, &error);
}

ledger::Status TestStateMachine::attempt(
    Desk &who, Move move, const QString &serial, const QString &target)
{
    actAs(who);
    const qint64 id = m_ids.value(target);
    QString error;
    const auto storeResult = [&error](bool ok) -> ledger::Status {
        if (ok)
            return std::nullopt;
        return ledger::Failure{ledger::errc::NotRecorded, error};
    };
    switch (move) {
    case Move::BeginWrite:
    case Move::BeginForeign: {
        keyaccess::LicenceRecord record = production::recordFor(m_order, serial);
        if (move == Move::BeginForeign) {
            record.NetUserCount = 32767;
            record.Version = 200;
            record.IsRemote = record.IsPrintBar = record.IsTillraDataTrans = record.VerMobile
                = true;
        }
        const auto added = who.book->addEntry(productionWrite(m_order, record));
        return added.ok() ? ledger::Status() : added.failure();
    }
    case Move::Claim: {
        const production::Claim claim = who.store->claimNext(m_order, QStringLiteral(u"站二"), {});
        if (claim.status == production::Claim::Status::Taken)
            return std::nullopt;
        return ledger::Failure{ledger::errc::NotRecorded, claim.error};
    }
    case Move::ReleaseClaim: {
        auto k = key(serial);
        if (!k)
            return ledger::Failure{0, QStringLiteral("no key ") + serial};
        return storeResult(who.store->releaseClaim(*k, &error));
    }
    case Move::MarkAbandoned: return who.book->markAbandoned(id);
    case Move::Finish: return who.book->finish(id, Outcome::Succeeded);
    case Move::Resolve: return who.book->resolve(id, m_written.value(target));
    case Move::Verify: return who.book->setVerification(id, true);
    case Move::FinishKey: {
        auto k = key(serial);
        if (!k)
            return ledger::Failure{0, QStringLiteral("no key ") + serial};
        k->state = KeyState::Verified;
        k->entryId = id;
        return storeResult(who.store->finishKey(*k, &error));
    }
    case Move::SettleKey: {
        auto k = key(serial);
        if (!k)
            return ledger::Failure{0, QStringLiteral("no key ") + serial};
        return storeResult(who.store->settleKey(*k, k->record, &error));
    }
    case Move::CreateOrder: {
        production::Order order = m_order;
        order.number = QStringLiteral("NEW");
        order.licence.NetUserCount = std::int16_t(serial.toInt());
        return storeResult(who.store->createOrder(order, {}, &error));
    }
    }
    return std::nullopt;
}

void TestStateMachine::moves_data()
{
    QTest::addColumn<QStringList>("before"); // "who move serial target" steps that must work
    QTest::addColumn<QString>("who");
    QTest::addColumn<Move>("move");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("refusal"); // -1 allowed, else a Refusal

    const int allowed = -1;
    const auto refused = [](Refusal r) { return int(r); };
    // A production write only of a serial the caller holds claimed, once.
    QTest::newRow("another's claimed serial written") << QStringList() << u"wang"_qs
        << Move::BeginWrite << u"FG-0003"_qs << QString() << refused(Refusal::NotYours);
    QTest::newRow("claimed serial written") << QStringList() << u"li"_qs << Move::BeginWrite
                                            << u"FG-0003"_qs << QString() << allowed;
    QTest::newRow("another's serial being written") << QStringList() << u"wang"_qs
        << Move::BeginWrite << u"FG-0001"_qs << QString() << refused(Refusal::NotNow);
    QTest::newRow("unclaimed serial written") << QStringList() << u"wang"_qs << Move::BeginWrite
        << u"FG-0004"_qs << QString() << refused(Refusal::NotNow);
    QTest::newRow("claimed serial written twice") << QStringList() << u"li"_qs << Move::BeginWrite
        << u"FG-0001"_qs << QString() << refused(Refusal::NotNow);
    // The writer's moves.
    QTest::newRow("another's write finished") << QStringList() << u"wang"_qs << Move::Finish
        << QString() << u"liWrite"_qs << refused(Refusal::NotYours);
    QTest::newRow("own write finished") << QStringList() << u"li"_qs << Move::Finish << QString()
                                        << u"liWrite"_qs << allowed;
    QTest::newRow("another's live write resolved") << QStringList() << u"wang"_qs << Move::Resolve
        << QString() << u"liWrite"_qs << refused(Refusal::NotYours);
    QTest::newRow("another's live write verified") << QStringList() << u"wang"_qs << Move::Verify
        << QString() << u"liWrite"_qs << refused(Refusal::NotYours);
    QTest::newRow("another's succeeded write verified") << QStringList{u"li finish - liWrite"_qs}
        << u"wang"_qs << Move::Verify << QString() << u"liWrite"_qs << refused(Refusal::NotYours);
    QTest::newRow("failed write finished again") << QStringList() << u"li"_qs << Move::Finish
        << QString() << u"liFailed"_qs << refused(Refusal::NotNow);
    // Giving a write up: its writer, or anyone once it has been writing too long.
    QTest::newRow("another's fresh write abandoned") << QStringList() << u"wang"_qs
        << Move::MarkAbandoned << QString() << u"liWrite"_qs << refused(Refusal::NotYours);
    QTest::newRow("another's stale write abandoned") << QStringList{u"owner backdate - liWrite"_qs}
        << u"wang"_qs << Move::MarkAbandoned << QString() << u"liWrite"_qs << allowed;
    QTest::newRow("own write abandoned") << QStringList() << u"li"_qs << Move::MarkAbandoned
                                         << QString() << u"liWrite"_qs << allowed;
    // Settling an abandoned write by a read-back: anyone; then its settler verifies it.
    QTest::newRow("another's abandoned write resolved") << QStringList{u"li abandon - liWrite"_qs}
        << u"wang"_qs << Move::Resolve << QString() << u"liWrite"_qs << allowed;
    QTest::newRow("settled write verified by its settler")
        << QStringList{u"li abandon - liWrite"_qs, u"wang resolve - liWrite"_qs} << u"wang"_qs
        << Move::Verify << QString() << u"liWrite"_qs << allowed;
    // Keys: the claimant finishes with the key's own write; anyone settles a key cut off.
    QTest::newRow("another's key finished") << QStringList() << u"wang"_qs << Move::FinishKey
        << u"FG-0001"_qs << u"liWrite"_qs << refused(Refusal::NotYours);
    QTest::newRow("key finished with another write") << QStringList() << u"li"_qs
        << Move::FinishKey << u"FG-0001"_qs << u"wangWrite"_qs << refused(Refusal::NotThisKeysWrite);
    QTest::newRow("key finished with its own write") << QStringList() << u"li"_qs
        << Move::FinishKey << u"FG-0001"_qs << u"liWrite"_qs << allowed;
    QTest::newRow("key in flight settled") << QStringList() << u"wang"_qs << Move::SettleKey
        << u"FG-0001"_qs << QString() << refused(Refusal::NotNow);
    QTest::newRow("cut-off key settled by another") << QStringList{u"li abandon - liWrite"_qs}
        << u"wang"_qs << Move::SettleKey << u"FG-0001"_qs << QString() << allowed;
    // The finding: another login begins its own write of the serial, gives it up and settles
    // the key with it; every step is refused, and the claimant then finishes the key.
    QTest::newRow("forged write then the claimant's finish")
        << QStringList{u"wang begin! FG-0001 -"_qs, u"wang abandon! - liWrite"_qs,
               u"wang settle! FG-0001 -"_qs}
        << u"li"_qs << Move::FinishKey << u"FG-0001"_qs << u"liWrite"_qs << allowed;
    // A production write carries exactly the licence its order gives the serial.
    QTest::newRow("foreign licence written") << QStringList() << u"li"_qs << Move::BeginForeign
        << u"FG-0003"_qs << QString() << refused(Refusal::BadValues);
    // Nobody holds an order up: one claim not yet written per login and order, and a claim
    // left unwritten for two minutes is anyone's to release.
    QTest::newRow("second open claim") << QStringList() << u"li"_qs << Move::Claim << QString()
                                       << QString() << refused(Refusal::OrderRefuses);
    QTest::newRow("claim beside another's open claim") << QStringList() << u"wang"_qs
        << Move::Claim << QString() << QString() << allowed;
    QTest::newRow("fresh claim released") << QStringList() << u"wang"_qs << Move::ReleaseClaim
        << u"FG-0003"_qs << QString() << refused(Refusal::NotYours);
    QTest::newRow("stale claim released by another")
        << QStringList{u"owner backdate-key FG-0003 -"_qs} << u"wang"_qs << Move::ReleaseClaim
        << u"FG-0003"_qs << QString() << allowed;
    QTest::newRow("claim whose write began released")
        << QStringList{u"owner backdate-key FG-0001 -"_qs} << u"wang"_qs << Move::ReleaseClaim
        << u"FG-0001"_qs << QString() << refused(Refusal::NotNow);
    QTest::newRow("claim again once the stale one is released")
        << QStringList{u"owner backdate-key FG-0003 -"_qs, u"wang release FG-0003 -"_qs}
        << u"li"_qs << Move::Claim << QString() << QString() << allowed;
    // The program's rules for an order's values, on both stores.
    QTest::newRow("negative station count") << QStringList() << u"wang"_qs << Move::CreateOrder
        << u"-5"_qs << QString() << refused(Refusal::BadValues);
    QTest::newRow("order by anyone") << QStringList() << u"wang"_qs << Move::CreateOrder << u"5"_qs
                                     << QString() << allowed;
}

void TestStateMachine::moves()
{
    QFETCH(QStringList, before);
    QFETCH(QString, who);
    QFETCH(Move, move);
    QFETCH(QString, serial);
    QFETCH(QString, target);
    QFETCH(int, refusal);
    QVERIFY(makeFixture());

    // Steps before the move: "who move serial target"; a move ending in "!" must be refused.
    const QHash<QString, Move> moves{{u"begin"_qs, Move::BeginWrite},
        {u"abandon"_qs, Move::MarkAbandoned}, {u"finish"_qs, Move::Finish},
        {u"resolve"_qs, Move::Resolve}, {u"settle"_qs, Move::SettleKey},
        {u"release"_qs, Move::ReleaseClaim}};
    for (const QString &step : std::as_const(before)) {
        const QStringList part = step.split(u' ');
        const QString s = part[2] == u"-" ? QString() : part[2];
        const QString t = part[3] == u"-" ? QString() : part[3];
        if (part[0] == u"owner" && part[1] == u"backdate-key") {
            QVERIFY(backdate(key(s)->id, QStringLiteral("order_keys")));
            continue;
        }
        if (part[0] == u"owner") {
            QVERIFY(backdate(m_ids.value(t)));
            continue;
        }
        const bool mustFail = part[1].endsWith(u'!');
        const ledger::Status done
            = attempt(desk(part[0]), moves.value(part[1].chopped(mustFail ? 1 : 0)), s, t);
        QVERIFY2(bool(done) == mustFail, qPrintable(step + u": "_qs + (done ? done->text : QString())));
    }

    const QString unchanged = snapshot();
    const ledger::Status done = attempt(desk(who), move, serial, target);
    // Every move the store made is one that verify's replay of the chain takes as legal (a
    // start moved back by the owner is a change outside the moves, and is left out).
    if (!before.join(u' ').startsWith(u"owner"_qs)) {
        const auto check = ledger::verifyChain(*desk(who).book);
        QVERIFY2(check.ok(), qPrintable(check.ok() ? QString() : check.failure().text));
        QVERIFY2(check.value().problem.isEmpty(), qPrintable(check.value().problem));
    }
    if (refusal < 0) {
        QVERIFY2(!done, qPrintable(done ? done->text : QString()));
        return;
    }
    QVERIFY2(done, "allowed, but must be refused");
    // The same words on both stores: the kind of refusal, then the reason.
    const ledger::Failure expected = ledger::refusal(Refusal(refusal), QString());
    const QString kind = expected.text.section(u'\n', 0, 0);
    QVERIFY2(done->text.contains(kind), qPrintable(done->text));
    QCOMPARE(snapshot(), unchanged);
}

void TestStateMachine::settledWriteNamesItsSettler()
{
    QVERIFY(makeFixture());
    Desk &li = desk(QStringLiteral("li"));
    Desk &wang = desk(QStringLiteral("wang"));
    const qint64 write = m_ids.value(QStringLiteral("liWrite"));
    QVERIFY(backdate(write));
    QVERIFY(!attempt(wang, Move::MarkAbandoned, {}, QStringLiteral("liWrite")));
    QVERIFY(!attempt(wang, Move::SettleKey, QStringLiteral("FG-0001"), {}));

    QSqlQuery q(m_store->side());
    QVERIFY(q.exec(QStringLiteral("SELECT e.operator, e.settled_by, e.settled_at, e.outcome, "
                                  "k.operator, k.settled_by, k.state, k.entry_id FROM entries e "
                                  "JOIN order_keys k ON k.entry_id = e.id WHERE e.id = %1")
                       .arg(write)));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), li.name); // the writer stays
    QCOMPARE(q.value(1).toString(), wang.name);
    QVERIFY(ledger::timeFromText(q.value(2).toString()).isValid());
    QCOMPARE(q.value(3).toString(), u"verified"_qs);
    QCOMPARE(q.value(4).toString(), li.name);
    QCOMPARE(q.value(5).toString(), wang.name);
    QCOMPARE(q.value(6).toString(), u"verified"_qs);
    QCOMPARE(q.value(7).toLongLong(), write);
}

void TestStateMachine::failedWriteStaysFailed()
{
    // li's station ends after recording its write failed; another desk's claim settles the key
    // as interrupted, and a read-back that finds the whole record still leaves it failed.
    QVERIFY(makeFixture());
    Desk &wang = desk(QStringLiteral("wang"));
    actAs(wang);
    QString error;
    QVERIFY2(wang.store->settleInterrupted(m_order, &error), qPrintable(error));
    QCOMPARE(key(QStringLiteral("FG-0002"))->state, KeyState::Interrupted);
    QVERIFY(!attempt(wang, Move::SettleKey, QStringLiteral("FG-0002"), {}));
    const auto settled = key(QStringLiteral("FG-0002"));
    QCOMPARE(settled->state, KeyState::Failed);
    QCOMPARE(settled->entryId, m_ids.value(QStringLiteral("liFailed")));
    const auto entry = wang.book->entry(m_ids.value(QStringLiteral("liFailed")));
    QCOMPARE(entry.value()->outcome, Outcome::Failed);
}

void TestStateMachine::idleLoginDoesNotStallTheFloor()
{
    if (!TestStore::postgres())
        QSKIP("one SQLite file is one station's");
    Desk &li = desk(QStringLiteral("li"));
    Desk &wang = desk(QStringLiteral("wang"));
    QVERIFY(li.store && wang.store);
    QVERIFY(!li.book->open());
    // li's own session holds the advisory lock the chain once used, and cannot switch the idle
    // limit off before a write.
    QSqlQuery hold(li.book->database());
    QVERIFY2(hold.exec(QStringLiteral("SELECT pg_advisory_lock(7428002)")),
        qPrintable(hold.lastError().text()));
    const QString write = QStringLiteral(
        "SELECT ledger_begin_write('li-pc', 'main', '', 1, 'ST-1', '{\"SerNo\":\"ST-1\"}')");
    QVERIFY(hold.exec(QStringLiteral("SET idle_in_transaction_session_timeout = 0")));
    QVERIFY(hold.exec(QStringLiteral("BEGIN")));
    QVERIFY(!hold.exec(write));
    QVERIFY2(hold.lastError().text().contains(u"idle_in_transaction_session_timeout"_qs),
        qPrintable(hold.lastError().text()));
    QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    QVERIFY(hold.exec(QStringLiteral("RESET idle_in_transaction_session_timeout")));
    // Then it writes and sits idle in its transaction, on the chain's lock.
    QVERIFY(hold.exec(QStringLiteral("BEGIN")));
    QVERIFY2(hold.exec(write), qPrintable(hold.lastError().text()));

    // A second station makes a whole order meanwhile.
    actAs(wang);
    production::Order order;
    order.number = QStringLiteral("ST");
    order.quantity = 1;
    order.pattern = production::SerialPattern{QStringLiteral("ST-"), 1, 3};
    QString error;
    QVERIFY2(wang.store->createOrder(order, {}, &error), qPrintable(error));
    production::Claim claim = wang.store->claimNext(order, QStringLiteral(u"站二"), {});
    QVERIFY(claim.status == production::Claim::Status::Taken);
    const auto entry = wang.book->addEntry(productionWrite(order, claim.key.record));
    QVERIFY2(entry.ok(), qPrintable(entry.ok() ? QString() : entry.failure().text));
    QVERIFY(!wang.book->finish(entry.value(), Outcome::Succeeded));
    claim.key.state = KeyState::Verified;
    claim.key.entryId = entry.value();
    QVERIFY2(wang.store->finishKey(claim.key, &error), qPrintable(error));

    // li's idle transaction was ended by the server, its write never recorded.
    QSqlQuery after(li.book->database());
    QVERIFY(!after.exec(QStringLiteral("SELECT 1")));
    QSqlQuery written(m_store->side());
    QVERIFY(written.exec(QStringLiteral("SELECT COUNT(*) FROM entries WHERE serial = 'ST-1'")));
    QVERIFY(written.next());
    QCOMPARE(written.value(0).toInt(), 0);
    const auto check = ledger::verifyChain(*wang.book);
    QVERIFY(check.ok());
    QVERIFY2(check.value().problem.isEmpty(), qPrintable(check.value().problem));
}

void TestStateMachine::settlingWithoutReadBackNeverVerifies()
{
    // li's write was given up by wang after ten minutes; wang has read no key. A key that reads
    // back blank settles the key and its write failed, never verified; on the server, a settling
    // without any read-back is refused and changes nothing.
    QVERIFY(makeFixture());
    Desk &wang = desk(QStringLiteral("wang"));
    const qint64 write = m_ids.value(QStringLiteral("liWrite"));
    QVERIFY(backdate(write));
    QVERIFY(!attempt(wang, Move::MarkAbandoned, {}, QStringLiteral("liWrite")));
    const qint64 keyId = key(QStringLiteral("FG-0001"))->id;
    if (TestStore::postgres()) {
        const QString unchanged = snapshot();
        QString setting = m_store->setting();
        setting.replace(QStringLiteral("user=lanyao"), QStringLiteral("user=") + wang.name);
        for (const QString &call :
            {QStringLiteral("SELECT * FROM production_settle_key(%1, NULL, '', '')").arg(keyId),
                QStringLiteral("SELECT ledger_resolve(%1, NULL)").arg(write)}) {
            QSqlQuery q(wang.book->session().database());
            QVERIFY2(!q.exec(call), qPrintable(call));
            QCOMPARE(q.lastError().nativeErrorCode(), u"LY005"_qs);
            QVERIFY2(q.lastError().databaseText().contains(u"没有读回就不能核对"_qs),
                qPrintable(q.lastError().databaseText()));
        }
        QCOMPARE(snapshot(), unchanged);
    }
    actAs(wang);
    auto k = key(QStringLiteral("FG-0001"));
    QString error;
    QVERIFY2(wang.store->settleKey(*k, keyaccess::LicenceRecord{}, &error), qPrintable(error));
    QCOMPARE(k->state, KeyState::Failed);
    QCOMPARE(key(QStringLiteral("FG-0001"))->state, KeyState::Failed);
    const auto entry = wang.book->entry(write);
    QCOMPARE(entry.value()->outcome, Outcome::Failed);
    // The store's own comparison, in the program's words.
    QCOMPARE(entry.value()->differences, u"SerNo：台账 FG-0001，加密狗 "_qs);
}

void TestStateMachine::staleClaimNoLongerHoldsTheOrder()
{
    // li takes the last serial wang's order lacks and never writes it: after two minutes by the
    // store's clock, wang's next claim releases it as interrupted and takes the next serial.
    QVERIFY(makeFixture());
    Desk &li = desk(QStringLiteral("li"));
    Desk &wang = desk(QStringLiteral("wang"));
    production::Order order;
    order.number = QStringLiteral("ST");
    order.quantity = 2;
    order.pattern = production::SerialPattern{QStringLiteral("ST-"), 1, 2};
    QString error;
    actAs(wang);
    QVERIFY2(wang.store->createOrder(order, {}, &error), qPrintable(error));
    QCOMPARE(wang.store->claimForWrite(order, u"站二"_qs, {}).status,
        production::Claim::Status::Taken);
    actAs(li);
    const production::Claim held = li.store->claimNext(order, u"站一"_qs, {});
    QCOMPARE(held.status, production::Claim::Status::Taken);
    actAs(wang);
    QCOMPARE(wang.store->claimForWrite(order, u"站二"_qs, {}).status,
        production::Claim::Status::InFlight);

    QVERIFY(backdate(held.key.id, QStringLiteral("order_keys")));
    const production::Claim next = wang.store->claimForWrite(order, u"站二"_qs, {});
    QCOMPARE(next.status, production::Claim::Status::Taken);
    QCOMPARE(next.key.record.SerNo, std::string("ST-03"));
    const auto released = wang.store->findOrderKey(order, u"ST-02"_qs, &error);
    QCOMPARE(released->state, KeyState::Interrupted);
    QCOMPARE(released->operatorName, li.name);
}

QTEST_GUILESS_MAIN(TestStateMachine)
#include "tst_statemachine.moc"
