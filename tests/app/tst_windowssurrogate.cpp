/*
 * Drives the main and extended windows and the production engine through the default key factory
 * twice per case: first with component/activation set to in-process, then to surrogate. The two
 * runs are compared. One StandInSetup, made in initTestCase, supplies the logs. The first line of
 * processes() gives the process id where the component ran, and calls() gives the sequence of
 * calls. session() must be called just before the window or engine is built, because it writes the
 * activation, empties the logs and the record file, and only then makes the factory. The surrogate
 * run must log from a single host other than this process, and must log the same calls and
 * messages as the in-process run.
 */
#include "controls.h"
#include "fakemessages.h"
#include "fakeoperator.h"
#include "ledgertest.h"

#include "frame/services.h"
#include "keyaccess/backends/defaultkeyfactory.h"
#include "production/engine.h"
#include "production/ledgerstore.h"
#include "windows/extended/fulldog.h"
#include "windows/main/form1.h"

#include "../keyaccess/backends/com/standin/standinsetup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <set>

// The windows and production through the Windows build's default factory, with the stand-in
// component registered both in process and for the DLL surrogate: with activation=surrogate
// every instance lives in one dllhost.exe for the session, never in this process, and the
// component sees exactly the calls it sees in process.
class tst_WindowsSurrogate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void windowsWriteAndReadInOneHost_data();
    void windowsWriteAndReadInOneHost();
    void productionRunInOneHost();

private:
    // A new window session (a new factory) with this activation.
    keyaccess::KeyFactory session(const QString &activation);
    std::set<std::string> hosts() const;

    QTemporaryDir m_settings;
    std::unique_ptr<StandInSetup> m_standIn;
};

// Sends the user and system INI settings into the temporary folder, so that session() never writes
// the real settings; system scope gets its own subfolder.
void tst_WindowsSurrogate::initTestCase()
{
    QVERIFY(m_settings.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
    QSettings::setPath(
        QSettings::IniFormat, QSettings::SystemScope, m_settings.filePath(u"system"_qs));
    // With LANYAO_BACKEND unset, the default factory takes the registered component rather than
    // the emulated one.
    qunsetenv("LANYAO_BACKEND");
    m_standIn = std::make_unique<StandInSetup>(KEYSTANDIN_DLL);
    // Without a working setup every later creation would fail, so the whole test case stops here.
    QVERIFY(m_standIn->ok());
}

// Removing the record file after each test means the next test starts from a blank key and empty
// logs.
void tst_WindowsSurrogate::cleanup()
{
    m_standIn->clearLogs();
    DeleteFileW(m_standIn->file(L"keystandin-record.txt").c_str());
}

keyaccess::KeyFactory tst_WindowsSurrogate::session(const QString &activation)
{
    // Written under the lanyao organisation and application in user scope, which initTestCase
    // pointed at the temporary folder.
    QSettings user(QSettings::IniFormat, QSettings::UserScope, u"lanyao"_qs, u"lanyao"_qs);
    user.setValue(u"component/activation"_qs, activation);
    // sync() puts the value in the file before the factory is made, so a reader of the file sees
    // this activation.
    user.sync();
    // Clearing here limits the process and call logs checked afterwards to this session alone.
    m_standIn->clearLogs();
    DeleteFileW(m_standIn->file(L"keystandin-record.txt").c_str());
    return keyaccess::defaultKeyFactory();
}

// A set holds each distinct line once, so a size of 1 means every logged line names the same
// process.
std::set<std::string> tst_WindowsSurrogate::hosts() const
{
    const auto lines = m_standIn->processes();
    return {lines.begin(), lines.end()};
}

// The same body runs once for Form1 and once for FullDog.
void tst_WindowsSurrogate::windowsWriteAndReadInOneHost_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("main") << u"main"_qs;
    QTest::newRow("extended") << u"extended"_qs;
}

void tst_WindowsSurrogate::windowsWriteAndReadInOneHost()
{
    QFETCH(QString, window);
    const bool main = window == u"main"_qs;
    std::vector<std::string> callsInProcess;
    QStringList toldInProcess;
    // in-process must run first, because its calls and messages are the reference the surrogate
    // run is compared with; in the other order the comparison would be against empty lists.
    for (const QString &activation : {u"in-process"_qs, u"surrogate"_qs}) {
        FakeMessages messages;
        const frame::Services services{session(activation), &messages};
        std::unique_ptr<QWidget> w;
        if (main)
            w = std::make_unique<Form1>(services);
        else
            w = std::make_unique<FullDog>(services);
        control(*w, u"txtSerNo_0"_qs)->setText(u"HD2026-济南"_qs);
        control(*w, u"txtNetUserCount_0"_qs)->setText(u"5"_qs);
        control(*w, u"txtNetUserCount_Server_0"_qs)->setText(u"2"_qs);
        control(*w, u"txtNetUserCount_Pos_0"_qs)->setText(u"3"_qs);
        control(*w, u"txtRegisterTimeLimit_0"_qs)->setText(u"30"_qs);
        // Only the main window has txtIsRegister_0, and only FullDog has cmbVersion_0 and
        // txtIsPrintBar_0; the click handlers are called directly rather than through a key or
        // button press.
        if (main) {
            control(*w, u"txtIsRegister_0"_qs)->setText(u"1"_qs);
            static_cast<Form1 &>(*w).cmdWrite_Click();
        } else {
            w->findChild<QComboBox *>(u"cmbVersion_0"_qs)->setCurrentIndex(3);
            control(*w, u"txtIsPrintBar_0"_qs)->setText(u"1"_qs);
            static_cast<FullDog &>(*w).cmdWrite_Click();
        }
        // The read-back, into the read panel.
        if (main)
            static_cast<Form1 &>(*w).cmdRead_Click();
        else
            static_cast<FullDog &>(*w).cmdRead_Click();
        // The _1 fields belong to the read panel, so matching text proves the write and the
        // read-back met the same key.
        QCOMPARE(control(*w, u"txtSerNo_1"_qs)->text(), u"HD2026-济南"_qs);
        QCOMPARE(control(*w, u"txtNetUserCount_1"_qs)->text(), u"5"_qs);
        QStringList told;
        for (const auto &shown : messages.shown)
            told << shown.text;

        const auto processes = m_standIn->processes();
        // Two lines are expected here, one for the write and one for the read-back.
        QCOMPARE(processes.size(), std::size_t(2));
        // The process id on the first logged line, compared with this process, tells where the
        // component was activated.
        const bool here = standInProcessId(processes[0]) == GetCurrentProcessId();
        if (activation == u"in-process"_qs) {
            QVERIFY(here);
            callsInProcess = m_standIn->calls();
            toldInProcess = told;
            continue;
        }
        // QVERIFY2 prints the offending log line. The leading space in " dllhost.exe" matches the
        // program name as a separate word on the line.
        QVERIFY2(!here, processes[0].c_str());
        QVERIFY2(processes[0].find(" dllhost.exe") != std::string::npos, processes[0].c_str());
        // A single distinct host means the write's and the read-back's instances shared one
        // dllhost.exe.
        QCOMPARE(hosts().size(), std::size_t(1));
        QCOMPARE(m_standIn->calls(), callsInProcess);
        // The operator is told the same: the confirmation, and no error.
        QCOMPARE(told, toldInProcess);
    }
}

// Runs an order of four keys through ProductionEngine once per activation, with a fresh ledger
// store each time, and compares the logged calls.
void tst_WindowsSurrogate::productionRunInOneHost()
{
    std::vector<std::string> callsInProcess;
    for (const QString &activation : {u"in-process"_qs, u"surrogate"_qs}) {
        TestStore ledgerStore;
        auto book = ledgerStore.open();
        QString error;
        // openProductionStore gives a null store and fills error on failure, which QVERIFY2 then
        // prints.
        const auto store = production::openProductionStore(book, &error);
        QVERIFY2(store, qPrintable(error));
        production::Order order;
        order.number = u"SO-2026-W"_qs;
        order.quantity = 4;
        order.pattern = production::SerialPattern{u"HD2026-"_qs, 1, 4};
        order.licence.NetUserCount = 5;
        order.licence.IsPrintBar = true;
        QVERIFY2(store->createOrder(order, {}, &error), qPrintable(error));
        FakeOperator person;
        // Each key asked for is a blank one.
        person.onInsertKey
            = [this] { DeleteFileW(m_standIn->file(L"keystandin-record.txt").c_str()); };
        // session() is called as an argument here, after the ledger work, so the logs it clears
        // hold only the engine's calls.
        production::ProductionEngine engine(
            *store, session(activation), person, {u"站一"_qs, u"小王"_qs});
        engine.setOrder(order);
        // Each of the four calls must produce a key; a fifth call must report the order Finished.
        for (int key = 1; key <= order.quantity; ++key)
            QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Produced);
        QCOMPARE(engine.produceOne(), production::ProductionEngine::Step::Finished);

        const auto processes = m_standIn->processes();
        // Per key: the swap guard's read, the write, the read-back.
        QCOMPARE(processes.size(), std::size_t(3 * order.quantity));
        const bool here = standInProcessId(processes[0]) == GetCurrentProcessId();
        if (activation == u"in-process"_qs) {
            QVERIFY(here);
            callsInProcess = m_standIn->calls();
            continue;
        }
        QVERIFY2(!here, processes[0].c_str());
        QCOMPARE(hosts().size(), std::size_t(1));
        QCOMPARE(m_standIn->calls(), callsInProcess);
    }
}

QTEST_MAIN(tst_WindowsSurrogate)
#include "tst_windowssurrogate.moc"
