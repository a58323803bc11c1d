/*
 * Runs whole programs against one shared ledger and inspects the result through both the ledger
 * library and the ledger's check and list commands. Each test gets a fresh TestStore from init,
 * and environment() points every child process at that store and at a key image inside its folder.
 * The writer helper program is started under several scenarios: four at once, as two different
 * users, or frozen mid-write and killed. Afterwards the test reads the ledger back, or runs check,
 * which compares the ledger's last entry with the key image and settles entries left unknown.
 */
#include "ledgertest.h"
#include "programrun.h"

#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/backends/emulated/keyimagefile.h"
#include "ledger/ledger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QtTest>

using ledger::Outcome;

// Lets QTest::addColumn and QFETCH carry Outcome values in the data table of
// killedWriterIsResolvedByCheck.
Q_DECLARE_METATYPE(ledger::Outcome)

namespace {

// Decoded output of one check run; exitCode stays -1 unless a run fills it in.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// Whole processes against one ledger: writers side by side, a writer killed mid-write, and
// lanyao-ledger check.
class TestLedgerProcesses final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void concurrentWritersLoseAndDoubleNothing();
    void stationsSeeEachOthersWrites();
    void killedWriterIsResolvedByCheck_data();
    void killedWriterIsResolvedByCheck();
    void checkWithoutKeyIsAnError();

private:
    QProcessEnvironment environment() const;
    Run runCheck();
    QString keyPath() const { return m_store->folder() + QStringLiteral("/key.img"); }

    // Replaced in init and dropped in cleanup, so no test sees another's ledger or key image.
    std::unique_ptr<TestStore> m_store;
};

void TestLedgerProcesses::init()
{
    m_store = std::make_unique<TestStore>();
}

void TestLedgerProcesses::cleanup()
{
    m_store.reset();
}

QProcessEnvironment TestLedgerProcesses::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANYAO_LEDGER"), m_store->setting());
    env.insert(QStringLiteral("LANYAO_KEY"), keyPath());
    // Dropped so that no fault setting inherited from the shell running the suite reaches the
    // child processes.
    env.remove(QStringLiteral("LANYAO_KEY_FAULT"));
    // check reads the key through the default backend, which on Windows is the component.
    env.insert(QStringLiteral("LANYAO_BACKEND"), QStringLiteral("emulated"));
    return env;
}

Run TestLedgerProcesses::runCheck()
{
    QProcess check;
    check.setProcessEnvironment(environment());
    // Gives check up to 30 seconds; the caller compares the exit code and searches both decoded
    // streams.
    const testsupport::ProgramRun ran = testsupport::runProgram(
        check, QStringLiteral(LANYAO_LEDGER_EXE), {QStringLiteral("check")}, 30000);
    Run run;
    run.exitCode = ran.exitCode;
    run.out = QString::fromUtf8(ran.out);
    run.err = QString::fromUtf8(ran.err);
    return run;
}

void TestLedgerProcesses::concurrentWritersLoseAndDoubleNothing()
{
    // Made before the writers start, so that they race for entries, not for the schema.
    QVERIFY(!m_store->open()->open());
    constexpr int kWriters = 4;
    constexpr int kWrites = 250;
    // All four writers are started before any is awaited, so their 250 writes each really overlap.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < kWriters; ++w) {
        auto writer = std::make_unique<QProcess>();
        writer->setProcessEnvironment(environment());
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer->start(QStringLiteral(LEDGERWRITER_EXE),
            {QString::number(kWrites), QStringLiteral("W%1").arg(w)});
        writers.push_back(std::move(writer));
    }
    for (auto &writer : writers) {
        // Each writer gets up to four minutes, since the four compete for the same ledger.
        const testsupport::ProgramRun ran = testsupport::finishProgram(*writer, 240000);
        QVERIFY2(ran.exitCode == 0, testsupport::describe(ran).constData());
    }

    auto book = m_store->open();
    // The limit of 2000 is twice the 1000 expected entries, so any duplicated entry would still be
    // returned and fail the size check instead of being cut off.
    const auto entries = book->entries({}, 2 * kWriters * kWrites);
    QVERIFY(entries.ok());
    QCOMPARE(entries.value().size(), kWriters * kWrites);
    QSet<QString> serials;
    QSet<qint64> ids;
    for (const ledger::Entry &e : entries.value()) {
        QCOMPARE(e.outcome, Outcome::Succeeded);
        serials.insert(e.serial);
        ids.insert(e.id);
    }
    // Equal counts of distinct serials and ids mean that no write was lost or recorded twice.
    QCOMPARE(serials.size(), kWriters * kWrites);
    QCOMPARE(ids.size(), kWriters * kWrites);
    // Steps of 83 spot-check writes 1, 84, 167 and 250 of each writer, so the first and last
    // serials are both covered.
    for (int w = 0; w < kWriters; ++w)
        for (int i = 1; i <= kWrites; i += 83)
            QVERIFY(serials.contains(QStringLiteral("W%1-%2").arg(w).arg(i)));
}

void TestLedgerProcesses::stationsSeeEachOthersWrites()
{
    for (const QString &user : {QStringLiteral("wang"), QStringLiteral("li")}) {
        QProcess writer;
        QProcessEnvironment env = environment();
        // Each run carries a different USER, so a file-backed ledger records a different operator
        // for each of the two writers.
        env.insert(QStringLiteral("USER"), user);
        writer.setProcessEnvironment(env);
        const testsupport::ProgramRun ran = testsupport::runProgram(
            writer, QStringLiteral(LEDGERWRITER_EXE), {QStringLiteral("2"), user}, 60000);
        QVERIFY2(ran.exitCode == 0, testsupport::describe(ran).constData());
    }
    QProcess list;
    list.setProcessEnvironment(environment());
    const testsupport::ProgramRun listed
        = testsupport::runProgram(list, QStringLiteral(LANYAO_LEDGER_EXE),
            {QStringLiteral("list"), QStringLiteral("--json")}, 30000);
    QVERIFY2(listed.exitCode == 0, testsupport::describe(listed).constData());
    QStringList seen;
    // The JSON listing has one object per line; blank lines, such as the one after the final
    // newline, are skipped.
    for (const QByteArray &line : listed.out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        seen << entry.value(QStringLiteral("operator")).toString() + u':'
                + entry.value(QStringLiteral("serial")).toString();
    }
    // A server stamps its login (the suite's "lanyao"), a file the system user.
    const QString li = TestStore::postgres() ? u"lanyao"_qs : u"li"_qs;
    const QString wang = TestStore::postgres() ? u"lanyao"_qs : u"wang"_qs;
    // The expected order is newest first: li ran second, so its two entries come before wang's,
    // each user's second write before its first.
    QCOMPARE(seen,
        QStringList(
            {li + u":li-2"_qs, li + u":li-1"_qs, wang + u":wang-2"_qs, wang + u":wang-1"_qs}));
}

void TestLedgerProcesses::killedWriterIsResolvedByCheck_data()
{
    QTest::addColumn<bool>("keyWritten");
    QTest::addColumn<bool>("keyChangedAfterwards");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<Outcome>("resolved");

    QTest::newRow("key as written") << true << false << 0 << Outcome::Succeeded;
    QTest::newRow("key changed since") << true << true << 1 << Outcome::Failed;
    // The key is blank: its entry is the station's interrupted last write, not one of serial "".
    QTest::newRow("key never written") << false << false << 1 << Outcome::Failed;
}

void TestLedgerProcesses::killedWriterIsResolvedByCheck()
{
    QFETCH(bool, keyWritten);
    QFETCH(bool, keyChangedAfterwards);
    QFETCH(int, exitCode);
    QFETCH(Outcome, resolved);

    // A blank key image exists before the writer starts, so the "key never written" row finds it
    // still blank.
    keyaccess::emulated::saveImage(keyPath(), keyaccess::emulated::encodeImage({}));
    QProcess writer;
    writer.setProcessEnvironment(environment());
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(LEDGERWRITER_EXE),
        {keyWritten ? QStringLiteral("--hang-after-write")
                    : QStringLiteral("--hang-before-write")});
    QVERIFY(writer.waitForStarted());
    QByteArray said;
    // Reads until the writer announces "written", or until 30 seconds pass with no output; the
    // next check fails in the timeout case.
    while (!said.contains("written") && writer.waitForReadyRead(30000))
        said += writer.readAllStandardOutput();
    QVERIFY2(said.contains("written"), said.constData());
    // Killing the writer while it is frozen leaves its ledger entry without a final outcome.
    writer.kill();
    QVERIFY(writer.waitForFinished());

    {
        auto book = m_store->open();
        // Nobody is left to finish it; another program of this station sees it as unknown.
        const auto entry = book->newestForSerial(QStringLiteral("CRASH-1"));
        QVERIFY(entry.ok() && entry.value());
        QCOMPARE(entry.value()->outcome, Outcome::Unknown);
    }
    // Overwrites the key with different values, so check must report a disagreement with what the
    // ledger recorded.
    if (keyChangedAfterwards) {
        keyaccess::LicenceRecord changed;
        changed.SerNo = "CRASH-1";
        changed.NetUserCount = 6;
        changed.IsRemote = true;
        keyaccess::emulated::saveImage(keyPath(), keyaccess::emulated::encodeImage(changed));
    }

    // Exit code 0 means ledger and key agree and the entry becomes Succeeded; 1 means a mismatch
    // and the entry becomes Failed.
    const Run run = runCheck();
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral(u"原为“结果未知”")), qPrintable(run.out));
    if (keyChangedAfterwards)
        QVERIFY2(run.out.contains(QStringLiteral(u"NetUserCount：台账 5，加密狗 6")),
            qPrintable(run.out));
    if (!keyWritten)
        QVERIFY2(run.out.contains(QStringLiteral(u"加密狗是空的。本工位最近一次写入被中断")),
            qPrintable(run.out));

    auto book = m_store->open();
    const auto entry = book->newestForSerial(QStringLiteral("CRASH-1"));
    QVERIFY(entry.ok() && entry.value());
    QCOMPARE(entry.value()->outcome, resolved);
    // A second check finds the entry settled and the same agreement.
    QCOMPARE(runCheck().exitCode, exitCode);
}

void TestLedgerProcesses::checkWithoutKeyIsAnError()
{
    // Creates the ledger's schema but never saves a key image, so check fails on reading the key
    // and must exit with 2.
    QVERIFY(!m_store->open()->open());
    const Run run = runCheck();
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral(u"读不出加密狗")), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestLedgerProcesses)
#include "tst_ledgerprocesses.moc"
