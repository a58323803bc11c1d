#include "fakekey.h"
#include "ledgertest.h"

#include "keyaccess/activation.h"
#include "keyaccess/keyerror.h"
#include "ledger/export.h"
#include "ledger/ledger.h"
#include "ledger/recording.h"
#include "ledger/standby.h"
#include "production/ledgerstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <functional>

using keyaccess::KeyError;
using keyaccess::Property;
using ledger::Outcome;

Q_DECLARE_METATYPE(ledger::Outcome)

namespace {

// Runs a hook just before the inner WriteKey, to look at or disturb the ledger mid-write.
class HookedKey final : public keyaccess::KeyComponent
{
public:
    HookedKey(std::unique_ptr<keyaccess::KeyComponent> inner, std::function<void()> hook)
        : m_inner(std::move(inner))
        , m_hook(std::move(hook))
    { }
    keyaccess::Value get(Property p) override { return m_inner->get(p); }
    void put(Property p, const keyaccess::Value &v) override { m_inner->put(p, v); }
    void SetDataPath(const std::string &path) override { m_inner->SetDataPath(path); }
    void ReadKey() override { m_inner->ReadKey(); }
    void WriteKey() override
    {
        if (m_hook)
            m_hook();
        m_inner->WriteKey();
    }

private:
    std::unique_ptr<keyaccess::KeyComponent> m_inner;
    std::function<void()> m_hook;
};

keyaccess::KeyFactory hooked(keyaccess::KeyFactory inner, std::function<void()> hook)
{
    return [inner, hook](std::string_view id) -> std::unique_ptr<keyaccess::KeyComponent> {
        return std::make_unique<HookedKey>(inner(id), hook);
    };
}

// The main window's write: create, the six puts, WriteKey, release.
// The steps this program has for the test's store in a subsystem's migration folder (Qt
// resources such as ":/ledger/migrations"), as "version name" in the order of their versions.
QStringList stepsOf(const QString &folder)
{
    const QDir steps(folder + (TestStore::postgres() ? u"/postgresql"_qs : u"/sqlite"_qs));
    std::vector<std::pair<int, QString>> found;
    for (const QString &file : steps.entryList({u"*.sql"_qs}, QDir::Files))
        found.emplace_back(file.section(u'-', 0, 0).toInt(), file.section(u'-', 1).chopped(4));
    std::sort(found.begin(), found.end());
    QStringList rows;
    for (const auto &[version, name] : found)
        rows << QStringLiteral("%1 %2").arg(version).arg(name);
    return rows;
}

// The rows of a query on the test's own connection, each row's columns joined by "|".
// Runs a change of a version table as the migration runner makes it: on the server, in a
// transaction that holds the runner's lock, without which the chain's trigger refuses it.
bool asMigration(QSqlDatabase db, const QString &sql)
{
    if (!TestStore::postgres())
        return execute(db, sql);
    return execute(db, QStringLiteral("BEGIN"))
        && execute(db, QStringLiteral("SELECT pg_advisory_xact_lock(7428001)"))
        && execute(db, sql) && execute(db, QStringLiteral("COMMIT"));
}

QStringList rowsOf(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    QStringList rows;
    while (q.next()) {
        QStringList columns;
        for (int i = 0; i < q.record().count(); ++i)
            columns << q.value(i).toString();
        rows << columns.join(u'|');
    }
    return rows;
}

void writeRecord(const keyaccess::KeyFactory &factory, const std::string &serial)
{
    auto key = keyaccess::createKeyComponent(factory);
    key->put(Property::SerNo, serial);
    key->put(Property::NetUserCount, std::int16_t{12});
    key->put(Property::NetUserCount_Server, std::int16_t{2});
    key->put(Property::NetUserCount_Pos, std::int16_t{10});
    key->put(Property::RegisterTimeLimit, std::int16_t{30});
    key->put(Property::IsRegister, std::int16_t{1});
    key->WriteKey();
}

std::vector<std::string> writeCalls(const std::string &serial)
{
    return {"create", "put SerNo=" + serial, "put NetUserCount=12", "put NetUserCount_Server=2",
        "put NetUserCount_Pos=10", "put RegisterTimeLimit=30", "put IsRegister=1", "WriteKey",
        "release"};
}

QString propertiesText(const ledger::Entry &entry)
{
    QStringList parts;
    for (const auto &[p, v] : entry.properties)
        parts << QString::fromUtf8(keyaccess::propertyName(p)) + u'=' + ledger::valueText(v);
    return parts.join(u' ');
}

} // namespace

class TestLedger final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeRecordsWritingThenSuccess();
    void failingWriteKeyRecordsFailure_data();
    void failingWriteKeyRecordsFailure();
    void unusableLedgerStopsBeforeWriteKey_data();
    void unusableLedgerStopsBeforeWriteKey();
    void lostOutcomeIsToldAndLeftUnknown();
    void newerSchemaIsRefusedUntouched();
    void foreignDatabaseIsRefusedUntouched();
    void migrationsAreRecordedOnce();
    void earlierLedgerKeepsEveryEntryAndLabel();
    void ledgerWithRetiredStepsOpensUnchanged();
    void finishedEntriesAreAppendOnly();
    void filtersAndPages();
    void offLedgerRecordsNothing();
    void serverIsReachedOverTls_data();
    void serverIsReachedOverTls();
    void hostListReachesTheServerThatTakesWrites_data();
    void hostListReachesTheServerThatTakesWrites();
    void standbyIsJudgedPlainly_data();
    void standbyIsJudgedPlainly();

private:
    std::unique_ptr<TestStore> m_store;
    FakeKeyScript m_key;
};

void TestLedger::init()
{
    m_store = std::make_unique<TestStore>();
    m_key = FakeKeyScript();
}

void TestLedger::cleanup()
{
    m_store.reset();
}

void TestLedger::writeRecordsWritingThenSuccess()
{
    auto ledger = m_store->open();
    auto context = std::make_shared<ledger::RecordingContext>();
    context->source = QStringLiteral("main");
    std::optional<ledger::Entry> midWrite;
    const auto factory = ledger::recordingKeyFactory(
        hooked(m_key.factory(),
            [&] {
                // What another station sees while the key is being written.
                ledger::Ledger other(m_store->location());
                auto found = other.newestForSerial(QStringLiteral(u"岚-0001"));
                QVERIFY(found.ok());
                midWrite = found.value();
            }),
        ledger, context);

    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    writeRecord(factory, "岚-0001");

    QCOMPARE(m_key.calls, writeCalls("岚-0001"));
    QVERIFY(midWrite);
    QCOMPARE(midWrite->outcome, Outcome::Writing);
    const auto entry = ledger->newestForSerial(QStringLiteral(u"岚-0001"));
    QVERIFY(entry.ok() && entry.value());
    const ledger::Entry &e = *entry.value();
    QCOMPARE(e.id, context->lastEntryId.value_or(-1));
    QCOMPARE(e.outcome, Outcome::Succeeded);
    QCOMPARE(propertiesText(e),
        QStringLiteral(u"SerNo=岚-0001 NetUserCount=12 NetUserCount_Server=2 NetUserCount_Pos=10 "
                       u"RegisterTimeLimit=30 IsRegister=1"));
    QCOMPARE(e.source, QStringLiteral("main"));
    QCOMPARE(e.station, QSysInfo::machineHostName());
    QVERIFY(!e.operatorName.isEmpty());
    QVERIFY(e.orderReference.isEmpty());
    QVERIFY(!e.errorNumber);
    QCOMPARE(e.time.timeSpec(), Qt::UTC);
    QVERIFY(e.time >= before && e.time <= QDateTime::currentDateTimeUtc());
    QVERIFY(e.finished >= e.time);
}

void TestLedger::failingWriteKeyRecordsFailure_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("errorRecorded");

    QTest::newRow("the component's error")
        << 1005 << QStringLiteral(u"无法写入加密狗：磁盘已满。") << Outcome::Failed << true;
    // The process the component ran in ended inside WriteKey: the key may have been written, and
    // an unknown outcome carries no error.
    const KeyError ended = keyaccess::componentProcessEndedError(true);
    QTest::newRow("the component's process ended")
        << ended.number() << QString::fromStdString(ended.description()) << Outcome::Unknown
        << false;
}

void TestLedger::failingWriteKeyRecordsFailure()
{
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(Outcome, outcome);
    QFETCH(bool, errorRecorded);
    auto ledger = m_store->open();
    m_key.failAt("WriteKey", KeyError(number, description.toStdString()));
    const auto factory
        = ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("extended"));
    try {
        writeRecord(factory, "F-1");
        QFAIL("WriteKey should have failed");
    } catch (const KeyError &e) {
        // The component's own error reaches the window unchanged.
        QCOMPARE(e.number(), number);
        QCOMPARE(QString::fromStdString(e.description()), description);
    }
    const auto entry = ledger->newestForSerial(QStringLiteral("F-1"));
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->outcome, outcome);
    QCOMPARE(entry.value()->errorNumber, errorRecorded ? std::optional<int>(number) : std::nullopt);
    QCOMPARE(entry.value()->errorDescription, errorRecorded ? description : QString());
    QCOMPARE(entry.value()->source, QStringLiteral("extended"));
}

void TestLedger::unusableLedgerStopsBeforeWriteKey_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("fileContent"); // for a SQLite file made beforehand
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("saying");

    QTest::newRow("malformed URL") << QStringLiteral("postgresql://host:port/x") << QByteArray()
                                   << ledger::errc::BadLocation << QStringLiteral(u"格式不对");
    QTest::newRow("password in URL")
        << QStringLiteral("postgresql://u:secret@localhost/x") << QByteArray()
        << ledger::errc::BadLocation << QStringLiteral("PGPASSWORD");
    QTest::newRow("PASSWORD parameter")
        << QStringLiteral("postgresql://u@localhost/x?PASSWORD=x") << QByteArray()
        << ledger::errc::BadLocation
        << QStringLiteral(u"地址中有参数“PASSWORD”：lanyao 不从地址中读密码");
    QTest::newRow("sslpassword parameter")
        << QStringLiteral("postgresql://u@localhost/x?sslpassword=x") << QByteArray()
        << ledger::errc::BadLocation << QStringLiteral(u"lanyao 不从地址中读密码");
    QTest::newRow("unknown parameter")
        << QStringLiteral("postgresql://u@localhost/x?sslmod=require") << QByteArray()
        << ledger::errc::BadLocation
        << QStringLiteral(u"PostgreSQL 地址中的参数“sslmod”不是 PostgreSQL 认识的连接参数");
    QTest::newRow("parameter in capitals")
        << QStringLiteral("postgresql://u@localhost/x?SSLMODE=require") << QByteArray()
        << ledger::errc::BadLocation << QStringLiteral(u"参数“SSLMODE”不是");
    QTest::newRow("password in a host list")
        << QStringLiteral("postgresql://u:secret@db1:5432,db2:5433/x") << QByteArray()
        << ledger::errc::BadLocation << QStringLiteral("PGPASSWORD");
    QTest::newRow("unknown parameter with a host list")
        << QStringLiteral("postgresql://db1,db2/x?target_session_attr=read-write") << QByteArray()
        << ledger::errc::BadLocation << QStringLiteral(u"参数“target_session_attr”不是");
    QTest::newRow("empty host in a list")
        << QStringLiteral("postgresql://db1,,db2/x") << QByteArray() << ledger::errc::BadLocation
        << QStringLiteral(u"主机列表中有空项");
    QTest::newRow("bad port in a list")
        << QStringLiteral("postgresql://db1:5432,db2:54x/x") << QByteArray()
        << ledger::errc::BadLocation << QStringLiteral(u"主机 db2 的端口“54x”不对");
    QTest::newRow("more ports than hosts")
        << QStringLiteral("postgresql:///x?host=db1,db2&port=1,2,3") << QByteArray()
        << ledger::errc::BadLocation << QStringLiteral(u"有 2 台服务器，却有 3 个端口");
#ifndef Q_OS_WIN // the Windows build carries no PostgreSQL driver
    QTest::newRow("unreachable host")
        << QStringLiteral("postgresql://127.0.0.1:1/ledger") << QByteArray()
        << ledger::errc::Unavailable << QStringLiteral(u"连不上台账服务器");
#endif
    QTest::newRow("corrupt file") << QStringLiteral(
        "corrupt.sqlite") << QByteArray("this is no database, just some text\n").repeated(200)
                                  << ledger::errc::Corrupt << QStringLiteral(u"已损坏");
    QTest::newRow("folder in place of the file")
        << QStringLiteral("folder.sqlite") << QByteArray("folder") << ledger::errc::Unavailable
        << QStringLiteral(u"无法打开台账文件");
}

void TestLedger::unusableLedgerStopsBeforeWriteKey()
{
    QFETCH(QString, setting);
    QFETCH(QByteArray, fileContent);
    QFETCH(int, number);
    QFETCH(QString, saying);

    if (!fileContent.isEmpty()) {
        setting = m_store->folder() + u'/' + setting;
        if (fileContent == "folder") {
            QVERIFY(QDir().mkpath(setting));
        } else {
            QFile file(setting);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fileContent);
        }
    }
    auto ledger = std::make_shared<ledger::Ledger>(ledger::locationFrom(setting, QString()));
    const auto factory
        = ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("main"));
    try {
        writeRecord(factory, "X-1");
        QFAIL("the write should have been refused");
    } catch (const KeyError &e) {
        QCOMPARE(e.number(), number);
        const QString text = QString::fromStdString(e.description());
        QVERIFY2(text.contains(saying), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(u"没有写加密狗")), qPrintable(text));
    }
    QVERIFY(std::find(m_key.calls.begin(), m_key.calls.end(), "WriteKey") == m_key.calls.end());
    QCOMPARE(m_key.alive, 0);
    if (fileContent.size() > 0 && fileContent != "folder") {
        QFile file(setting);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileContent);
    }
}

void TestLedger::lostOutcomeIsToldAndLeftUnknown()
{
    auto ledger = m_store->open();
    QStringList told;
    QSqlDatabase side = m_store->side();
    // While the key is written, someone else holds the ledger's write lock for longer than a
    // writer waits.
    const QString lock = TestStore::postgres()
        ? QStringLiteral("LOCK TABLE entries IN ACCESS EXCLUSIVE MODE")
        : QStringLiteral("INSERT INTO ledger_schema VALUES (0, 'lock', '')");
    const auto factory = ledger::recordingKeyFactory(
        hooked(m_key.factory(), [&] { QVERIFY(side.transaction() && execute(side, lock)); }),
        ledger, QStringLiteral("main"), QString(),
        [&](const QString &message) { told << message; });

    writeRecord(factory, "L-1");
    QVERIFY(side.rollback());
    QCOMPARE(m_key.calls, writeCalls("L-1"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral(u"加密狗已经写好")), qPrintable(told.first()));
    QVERIFY(told.first().contains(QStringLiteral("lanyao-ledger check")));

    // The next write reaches the ledger again and settles the first as unknown.
    writeRecord(
        ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("main")), "L-2");
    const auto first = ledger->newestForSerial(QStringLiteral("L-1"));
    QVERIFY(first.ok() && first.value());
    QCOMPARE(first.value()->outcome, Outcome::Unknown);
    const auto second = ledger->newestForSerial(QStringLiteral("L-2"));
    QVERIFY(second.ok() && second.value());
    QCOMPARE(second.value()->outcome, Outcome::Succeeded);
}

void TestLedger::newerSchemaIsRefusedUntouched()
{
    {
        auto ledger = m_store->open();
        QVERIFY(!ledger->open());
    }
    // As a newer lanyao's migration runner records its step: on the server, under its lock.
    QVERIFY(asMigration(m_store->side(),
        QStringLiteral("INSERT INTO ledger_schema (version, name, applied_at) VALUES "
                       "(99, 'future', '2030-01-01T00:00:00.000Z')")));
    QByteArray before;
    if (!TestStore::postgres()) {
        m_store->side().close();
        QFile file(m_store->setting());
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    auto ledger = m_store->open();
    const ledger::Status opened = ledger->open();
    QVERIFY(opened);
    QCOMPARE(opened->number, ledger::errc::NewerSchema);
    QVERIFY(opened->text.contains(QStringLiteral(u"没有被改动")));
    QVERIFY(opened->text.contains(QStringLiteral(u"版本 99")));
    const auto factory
        = ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("main"));
    QVERIFY_THROWS_EXCEPTION(KeyError, writeRecord(factory, "N-1"));
    QVERIFY(std::find(m_key.calls.begin(), m_key.calls.end(), "WriteKey") == m_key.calls.end());

    if (!TestStore::postgres()) {
        QFile file(m_store->setting());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256), before);
    } else {
        QSqlQuery q(m_store->side());
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM entries")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
}

void TestLedger::foreignDatabaseIsRefusedUntouched()
{
    if (TestStore::postgres())
        QSKIP("a PostgreSQL database is made for the ledger by its administrator");
    // Another program's database, with a table and a row of its own.
    QVERIFY(execute(m_store->side(), QStringLiteral("CREATE TABLE notes (id INTEGER, body TEXT)")));
    QVERIFY(execute(m_store->side(), QStringLiteral("INSERT INTO notes VALUES (1, 'x')")));
    m_store->side().close();
    QFile file(m_store->setting());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    auto ledger = m_store->open();
    const ledger::Status opened = ledger->open();
    QVERIFY(opened);
    QCOMPARE(opened->number, ledger::errc::BadLocation);
    QVERIFY2(opened->text.contains(QStringLiteral(u"不是岚钥的台账，它没有被改动")),
        qPrintable(opened->text));
    QVERIFY_THROWS_EXCEPTION(KeyError,
        writeRecord(
            ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("main")), "F-1"));
    ledger.reset();

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QVERIFY(!QFile::exists(m_store->setting() + QStringLiteral("-wal")));
}

void TestLedger::migrationsAreRecordedOnce()
{
    for (int i = 0; i < 2; ++i) {
        auto ledger = m_store->open();
        QVERIFY(!ledger->open());
        const auto version = ledger->schemaVersion();
        QVERIFY(version.ok());
        QCOMPARE(version.value(), ledger::Ledger::knownSchemaVersion(m_store->location().kind));
    }
    // Each step of this store recorded once, by its version and name; versions this store has
    // no step for are not recorded.
    QCOMPARE(rowsOf(m_store->side(), u"SELECT version, name FROM ledger_schema ORDER BY version"_qs)
                 .replaceInStrings(u"|"_qs, u" "_qs),
        stepsOf(u":/ledger/migrations"_qs));
    QCOMPARE(stepsOf(u":/ledger/migrations"_qs).first(), u"1 entries"_qs);
#if !defined(Q_OS_WIN)
    if (!TestStore::postgres()) {
        // Readable and writable by its owner, by nobody else.
        const QFileDevice::Permissions p = QFile::permissions(m_store->setting());
        QVERIFY(p.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(p & 0x0077, QFileDevice::Permissions());
    }
#endif
}

void TestLedger::earlierLedgerKeepsEveryEntryAndLabel()
{
    // Made by lanyao before outcomes were stored as codes: the labels were the stored values.
    QVERIFY(m_store->restore(QStringLiteral(LEDGER_FIXTURES "/ledger-v2.sqlite"),
        QStringLiteral(LEDGER_FIXTURES "/ledger-v2-postgresql.sql")));
    auto ledger = m_store->open();
    const ledger::Status opened = ledger->open();
    QVERIFY2(!opened, qPrintable(opened ? opened->text : QString()));
    QCOMPARE(ledger->schemaVersion().value(),
        ledger::Ledger::knownSchemaVersion(m_store->location().kind));

    const std::vector<std::pair<QString, QString>> expected{{u"U-1"_qs, u"结果未知"_qs},
        {u"F-1"_qs, u"失败"_qs}, {u"W-1"_qs, u"写入中"_qs}, {u"production-2"_qs, u"成功"_qs},
        {u"production-1"_qs, u"成功"_qs}, {u"extended-2"_qs, u"校验失败"_qs},
        {u"extended-1"_qs, u"成功"_qs}, {u"main-2"_qs, u"成功，已校验"_qs},
        {u"main-1"_qs, u"成功"_qs}};
    const auto entries = ledger->entries({}, 100);
    QVERIFY(entries.ok());
    QCOMPARE(entries.value().size(), qsizetype(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ledger::Entry &e = entries.value().at(qsizetype(i));
        QCOMPARE(e.serial, expected[i].first);
        QCOMPARE(ledger::outcomeText(e.outcome), expected[i].second);
        QVERIFY(ledger::csvLine(e).contains(u',' + expected[i].second + u','));
    }
    QCOMPARE(entries.value().at(1).errorNumber, std::optional<int>(1005));
    QCOMPARE(entries.value().at(5).differences, u"NetUserCount：写入 2，读出 3"_qs);

    // Stored as codes now, and still append-only.
    QSqlQuery q(m_store->side());
    QVERIFY(q.exec(u"SELECT outcome FROM entries WHERE serial = 'main-2'"_qs) && q.next());
    QCOMPARE(q.value(0).toString(), u"verified"_qs);
    q.finish();
    QVERIFY(!q.exec(u"UPDATE entries SET outcome = 'failed' WHERE serial = 'main-2'"_qs));
    ledger::Filter unknown;
    unknown.outcome = Outcome::Unknown;
    QCOMPARE(ledger->count(unknown).value(), qint64(1));
    // Settled by a read-back of a key that holds what the entry wrote.
    keyaccess::LicenceRecord readBack;
    for (const auto &[property, value] : entries.value().at(0).properties)
        if (property != keyaccess::Property::AllData)
            readBack.set(property, value);
    QVERIFY(!ledger->resolve(entries.value().at(0).id, readBack));
    QCOMPARE(ledger->entry(entries.value().at(0).id).value()->outcome, Outcome::Succeeded);
}

void TestLedger::ledgerWithRetiredStepsOpensUnchanged()
{
    // A ledger at schema version 6 (production 3) as lanyao made it when each store kept a file
    // for every version, some of them empty: ledger 2, 4 and 5 and production 2 on SQLite, ledger
    // 2 on PostgreSQL. Those versions stay recorded, and no step is applied twice.
    if (TestStore::postgres()) {
        {
            auto made = m_store->open();
            production::addProductionSchema(*made);
            QVERIFY(!made->open());
            writeRecord(
                ledger::recordingKeyFactory(m_key.factory(), made, QStringLiteral("main")), "S6-1");
        }
        QVERIFY(asMigration(m_store->side(),
            u"INSERT INTO ledger_schema VALUES (2, 'orders', '2026-12-13T08:07:11.101Z')"_qs));
    } else {
        QVERIFY(m_store->restore(QStringLiteral(LEDGER_FIXTURES "/ledger-v6.sqlite"), {}));
    }
    const QString versions = u"SELECT version, name, applied_at FROM %1 ORDER BY version"_qs;
    const QStringList ledgerBefore = rowsOf(m_store->side(), versions.arg(u"ledger_schema"_qs));
    const QStringList productionBefore
        = rowsOf(m_store->side(), versions.arg(u"production_schema"_qs));
    const QString entries = u"SELECT id, serial, outcome, written_at FROM entries ORDER BY id"_qs;
    const QStringList entriesBefore = rowsOf(m_store->side(), entries);
    QVERIFY(ledgerBefore.size() >= 6 && !entriesBefore.isEmpty());

    auto ledger = m_store->open();
    production::addProductionSchema(*ledger);
    const ledger::Status opened = ledger->open();
    QVERIFY2(!opened, qPrintable(opened ? opened->text : QString()));
    QCOMPARE(ledger->schemaVersion().value(),
        ledger::Ledger::knownSchemaVersion(m_store->location().kind));

    // What was recorded stays as it was; only the steps of this program newer than the ledger's
    // version are added.
    auto added = [&](const QString &table, const QStringList &before) {
        const QStringList after = rowsOf(m_store->side(), versions.arg(table));
        if (after.mid(0, before.size()) != before)
            return QStringList{u"changed: "_qs + after.join(u", "_qs)};
        QStringList steps;
        for (const QString &row : after.mid(before.size()))
            steps << row.section(u'|', 0, 0) + u' ' + row.section(u'|', 1, 1);
        return steps;
    };
    auto newer = [](const QStringList &steps, const QStringList &before) {
        const int version = before.last().section(u'|', 0, 0).toInt();
        QStringList found;
        for (const QString &step : steps)
            if (step.section(u' ', 0, 0).toInt() > version)
                found << step;
        return found;
    };
    QCOMPARE(added(u"ledger_schema"_qs, ledgerBefore),
        newer(stepsOf(u":/ledger/migrations"_qs), ledgerBefore));
    QCOMPARE(added(u"production_schema"_qs, productionBefore),
        newer(stepsOf(u":/production/migrations"_qs), productionBefore));
    QCOMPARE(rowsOf(m_store->side(), entries), entriesBefore);

    // And it takes the next write.
    writeRecord(
        ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("main")), "S6-3");
    const auto written = ledger->newestForSerial(QStringLiteral("S6-3"));
    QVERIFY(written.ok() && written.value());
    QCOMPARE(written.value()->outcome, Outcome::Succeeded);
}

void TestLedger::finishedEntriesAreAppendOnly()
{
    auto ledger = m_store->open();
    writeRecord(
        ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("main")), "A-1");
    QSqlDatabase side = m_store->side();
    QSqlQuery q(side);
    QVERIFY(!q.exec(QStringLiteral("UPDATE entries SET outcome = 'failed' WHERE serial = 'A-1'")));
    QVERIFY(!q.exec(QStringLiteral("UPDATE entries SET properties = '{}' WHERE serial = 'A-1'")));
    // Production's read-back may still mark a successful write as verified.
    const qint64 id = ledger->newestForSerial(QStringLiteral("A-1")).value()->id;
    QVERIFY(!ledger->setVerification(id, false, QStringLiteral("NetUserCount: 12 ≠ 11")));
    const auto entry = ledger->entry(id);
    QCOMPARE(entry.value()->outcome, Outcome::VerificationFailed);
    QCOMPARE(entry.value()->differences, QStringLiteral("NetUserCount: 12 ≠ 11"));
    QVERIFY(ledger->setVerification(id, true));
}

void TestLedger::filtersAndPages()
{
    auto ledger = m_store->open();
    const auto factory
        = ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("main"));
    for (const char *serial : {"AB-1", "AB-2", "AC-1", "B-1", "AB-3"})
        writeRecord(factory, serial);
    m_key.failAt("WriteKey", KeyError(1001, "没有插入加密狗。"));
    QVERIFY_THROWS_EXCEPTION(KeyError, writeRecord(factory, "AB-4"));

    auto serials = [&](const ledger::Filter &filter, int limit, qint64 after = 0) {
        QStringList found;
        const auto entries = ledger->entries(filter, limit, after);
        if (entries.ok())
            for (const auto &e : entries.value())
                found << e.serial;
        return found;
    };
    ledger::Filter all;
    QCOMPARE(serials(all, 10),
        QStringList({u"AB-4"_qs, u"AB-3"_qs, u"B-1"_qs, u"AC-1"_qs, u"AB-2"_qs, u"AB-1"_qs}));
    ledger::Filter prefix;
    prefix.serialPrefix = QStringLiteral("AB");
    QCOMPARE(serials(prefix, 10), QStringList({u"AB-4"_qs, u"AB-3"_qs, u"AB-2"_qs, u"AB-1"_qs}));
    QCOMPARE(ledger->count(prefix).value(), 4);
    // Keyset paging: the next page starts after the last entry of the previous one.
    const qint64 last = ledger->entries(prefix, 2).value().last().id;
    QCOMPARE(serials(prefix, 2, last), QStringList({u"AB-2"_qs, u"AB-1"_qs}));

    ledger::Filter failed;
    failed.outcome = Outcome::Failed;
    QCOMPARE(serials(failed, 10), QStringList({u"AB-4"_qs}));
    ledger::Filter future;
    future.since = QDateTime::currentDateTimeUtc().addSecs(60);
    QCOMPARE(serials(future, 10), QStringList());
    ledger::Filter past;
    past.until = QDateTime::currentDateTimeUtc().addSecs(-60);
    QCOMPARE(ledger->count(past).value(), 0);
    ledger::Filter today;
    today.since = QDateTime::currentDateTimeUtc().addSecs(-60);
    today.until = QDateTime::currentDateTimeUtc().addSecs(60);
    QCOMPARE(ledger->count(today).value(), 6);
}

void TestLedger::offLedgerRecordsNothing()
{
    auto ledger = std::make_shared<ledger::Ledger>(ledger::locationFrom(QStringLiteral("off"), {}));
    QVERIFY(ledger->isOff());
    writeRecord(
        ledger::recordingKeyFactory(m_key.factory(), ledger, QStringLiteral("main")), "O-1");
    QCOMPARE(m_key.calls, writeCalls("O-1"));
    QVERIFY(ledger->open());
}

void TestLedger::serverIsReachedOverTls_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<bool>("opens");
    QTest::newRow("require") << QStringLiteral("sslmode=require") << true;
    QTest::newRow("verify-full against the server's root")
        << QStringLiteral("sslmode=verify-full&sslrootcert=") + TestStore::serverCertificate()
        << true;
    QTest::newRow("verify-full without the root")
        << QStringLiteral("sslmode=verify-full&sslrootcert=") + TestStore::serverCertificate()
            + QStringLiteral(".missing")
        << false;
}

// A desk reaches a shared ledger over the network with TLS and its password from PGPASSWORD, never
// from the address.
void TestLedger::serverIsReachedOverTls()
{
    if (!TestStore::postgres())
        QSKIP("PostgreSQL only");
    QFETCH(QString, parameters);
    QFETCH(bool, opens);
    const bool hadPassword = qEnvironmentVariableIsSet("PGPASSWORD");
    const QByteArray password = qgetenv("PGPASSWORD");
    qputenv("PGPASSWORD", "lanyao-test");
    ledger::Ledger ledger(
        ledger::locationFrom(m_store->tcpSetting(parameters), QStringLiteral("LANYAO_LEDGER")));
    const ledger::Status status = ledger.open();
    if (hadPassword)
        qputenv("PGPASSWORD", password);
    else
        qunsetenv("PGPASSWORD");
    QCOMPARE(!status, opens);
    if (status) {
        QCOMPARE(status->number, ledger::errc::Unavailable);
        QVERIFY2(status->text.contains(u"请"), qPrintable(status->text));
    }
}

// libpq's multi-host address: the hosts are tried in order, one that refuses the connection is
// passed over, and the ledger opens on the server that takes writes.
void TestLedger::hostListReachesTheServerThatTakesWrites_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("hosts with their ports")
        << QStringLiteral("postgresql://lanyao@127.0.0.1:1,127.0.0.1:%1/%2"
                          "?target_session_attrs=read-write");
    QTest::newRow("hosts and ports as parameters")
        << QStringLiteral("postgresql:///%2?host=127.0.0.1,127.0.0.1&port=1,%1&user=lanyao"
                          "&target_session_attrs=read-write");
}

void TestLedger::hostListReachesTheServerThatTakesWrites()
{
    if (!TestStore::postgres())
        QSKIP("PostgreSQL only");
    QFETCH(QString, address);
    const bool hadPassword = qEnvironmentVariableIsSet("PGPASSWORD");
    const QByteArray password = qgetenv("PGPASSWORD");
    qputenv("PGPASSWORD", "lanyao-test");
    const QString setting = address.arg(TestStore::port()).arg(m_store->database());
    const ledger::Location location = ledger::locationFrom(setting, QStringLiteral("LANYAO_LEDGER"));
    QVERIFY2(location.problem.isEmpty(), qPrintable(location.problem));
    ledger::Ledger ledger(location);
    const ledger::Status status = ledger.open();
    if (hadPassword)
        qputenv("PGPASSWORD", password);
    else
        qunsetenv("PGPASSWORD");
    QVERIFY2(!status, qPrintable(status ? status->text : QString()));
    const auto version = ledger.schemaVersion();
    QVERIFY(version.ok());
    QCOMPARE(version.value(), ledger::Ledger::knownSchemaVersion(ledger::StoreKind::PostgreSQL));
}

// What lanyao-ledger status says of a server's standby: only a synchronous standby that the
// primary waits for, at a commit level that waits, keeps every committed record.
void TestLedger::standbyIsJudgedPlainly_data()
{
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<int>("synchronous");
    QTest::addColumn<int>("asynchronous");
    QTest::addColumn<int>("unknown");
    QTest::addColumn<bool>("inRecovery");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("saying");
    QTest::newRow("synchronous") << u"*"_qs << u"on"_qs << 1 << 0 << 0 << false << false
                                 << u"有 1 台同步备用服务器"_qs;
    QTest::newRow("synchronous, remote_apply") << u"db2"_qs << u"remote_apply"_qs << 1 << 1 << 0
                                               << false << false << u"有 1 台同步备用服务器"_qs;
    QTest::newRow("asynchronous") << QString() << u"on"_qs << 0 << 1 << 0 << false << true
                                  << u"警告：备用服务器不是同步的"_qs;
    QTest::newRow("commits do not wait") << u"*"_qs << u"local"_qs << 1 << 0 << 0 << false << true
                                         << u"警告：备用服务器不是同步的"_qs;
    QTest::newRow("synchronous one away") << u"db2"_qs << u"on"_qs << 0 << 0 << 0 << false << true
                                          << u"但现在没有一台连着"_qs;
    QTest::newRow("no standby") << QString() << u"on"_qs << 0 << 0 << 0 << false << true
                                << u"警告：台账服务器没有备用服务器"_qs;
    QTest::newRow("states hidden from the owner") << u"*"_qs << u"on"_qs << 0 << 0 << 1 << false
                                                  << true << u"pg_read_all_stats"_qs;
    QTest::newRow("a standby reached") << QString() << u"on"_qs << 0 << 0 << 0 << true << true
                                       << u"target_session_attrs=read-write"_qs;
}

void TestLedger::standbyIsJudgedPlainly()
{
    QFETCH(QString, names);
    QFETCH(QString, commit);
    QFETCH(int, synchronous);
    QFETCH(int, asynchronous);
    QFETCH(int, unknown);
    QFETCH(bool, inRecovery);
    QFETCH(bool, warning);
    QFETCH(QString, saying);
    ledger::StandbyState state;
    state.standbyNames = names;
    state.commitLevel = commit;
    state.synchronous = synchronous;
    state.asynchronous = asynchronous;
    state.unknown = unknown;
    state.inRecovery = inRecovery;
    const ledger::StandbyVerdict verdict = ledger::judgeStandby(state);
    QCOMPARE(verdict.warning, warning);
    QVERIFY2(verdict.text.contains(saying), qPrintable(verdict.text));
    // Every warning says what to do.
    QCOMPARE(verdict.text.contains(u"请"_qs), warning);
}

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
