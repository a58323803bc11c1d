/*
 * Drives the main window (Form1) and the extended window (FullDog): their fields are filled and
 * write is pressed, once through a plain fake key factory and once through that factory wrapped by
 * ledger::recordingKeyFactory. A successful write must leave the fake key's calls identical to the
 * unwrapped run and add one Succeeded entry whose properties are exactly the puts. When the ledger
 * file is corrupt, the write must stop before WriteKey, show a second message, and leave the
 * fields and the button caption as they were. WindowKind bundles construction, filling and writing
 * so both tests run over the same two rows.
 */
#include "controls.h"
#include "fakekey.h"
#include "fakemessages.h"
#include "ledgertest.h"

#include "frame/services.h"
#include "keyaccess/keyerror.h"
#include "ledger/ledger.h"
#include "ledger/recording.h"
#include "windows/extended/fulldog.h"
#include "windows/main/form1.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QtTest>

#include <functional>

namespace {

// Everything a test needs about one window; writeSide names the line edits whose text must survive
// a refused write.
struct WindowKind
{
    QString source;
    std::function<std::unique_ptr<QWidget>(const frame::Services &)> create;
    QStringList writeSide;
    std::function<void(QWidget &)> fill;
    std::function<void(QWidget &)> write;
};

QLineEdit *box(QWidget &window, const QString &name)
{
    return control(window, name);
}

// Any source other than "main" yields the extended window. The source string also becomes the tag
// the recording factory stores on the entry.
WindowKind windowKind(const QString &source)
{
    if (source == QStringLiteral("main"))
        return {source, [](const frame::Services &s) { return std::make_unique<Form1>(s); },
            {u"txtSerNo_0"_qs, u"txtNetUserCount_0"_qs, u"txtNetUserCount_Server_0"_qs,
                u"txtNetUserCount_Pos_0"_qs, u"txtRegisterTimeLimit_0"_qs, u"txtIsRegister_0"_qs},
            [](QWidget &w) {
                // Values pair with names by index, so both lists must keep the same length and
                // order.
                const QStringList values{
                    u"HD2026-济南"_qs, u"5"_qs, u"2"_qs, u"3"_qs, u"30"_qs, u"1"_qs};
                const QStringList names{u"txtSerNo_0"_qs, u"txtNetUserCount_0"_qs,
                    u"txtNetUserCount_Server_0"_qs, u"txtNetUserCount_Pos_0"_qs,
                    u"txtRegisterTimeLimit_0"_qs, u"txtIsRegister_0"_qs};
                for (int i = 0; i < names.size(); ++i)
                    box(w, names[i])->setText(values[i]);
            },
            [](QWidget &w) { static_cast<Form1 &>(w).cmdWrite_Click(); }};
    return {source, [](const frame::Services &s) { return std::make_unique<FullDog>(s); },
        {u"txtSerNo_0"_qs, u"txtNetUserCount_0"_qs, u"txtNetUserCount_Server_0"_qs,
            u"txtNetUserCount_Pos_0"_qs, u"txtRegisterTimeLimit_0"_qs, u"txtIsPrintBar_0"_qs,
            u"txtIsRemote_0"_qs, u"txtIsTillraDataTrans_0"_qs, u"txtVerMobile_0"_qs},
        [](QWidget &w) {
            box(w, u"txtSerNo_0"_qs)->setText(u"HD2026-青岛"_qs);
            box(w, u"txtNetUserCount_0"_qs)->setText(u"8"_qs);
            box(w, u"txtNetUserCount_Server_0"_qs)->setText(u"1"_qs);
            box(w, u"txtNetUserCount_Pos_0"_qs)->setText(u"7"_qs);
            box(w, u"txtRegisterTimeLimit_0"_qs)->setText(u"90"_qs);
            // The version is chosen in a combo box, not a line edit, so it is not among the
            // writeSide names.
            w.findChild<QComboBox *>(u"cmbVersion_0"_qs)->setCurrentIndex(3);
            box(w, u"txtIsPrintBar_0"_qs)->setText(u"1"_qs);
            box(w, u"txtIsRemote_0"_qs)->setText(u"0"_qs);
            box(w, u"txtIsTillraDataTrans_0"_qs)->setText(u"1"_qs);
            box(w, u"txtVerMobile_0"_qs)->setText(u"0"_qs);
        },
        [](QWidget &w) { static_cast<FullDog &>(w).cmdWrite_Click(); }};
}

// Texts come back in the order of names, so two calls with the same list compare field by field.
QStringList texts(QWidget &window, const QStringList &names)
{
    QStringList result;
    for (const QString &name : names)
        result << box(window, name)->text();
    return result;
}

} // namespace

// The main and extended windows writing through the recording factory: the same calls to the
// component as without it, and an entry with what they put.
class TestRecordedWindows final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeIsRecordedWithCallsUnchanged_data();
    void writeIsRecordedWithCallsUnchanged();
    void unwritableLedgerKeepsKeyAndFields_data();
    void unwritableLedgerKeepsKeyAndFields();

private:
    std::vector<std::string> bareCalls(const WindowKind &kind);

    std::unique_ptr<TestStore> m_store;
    FakeKeyScript m_key;
    FakeMessages m_messages;
};

void TestRecordedWindows::init()
{
    // Each data row starts from a fresh store, key script and message log, so the call list and
    // shown messages begin empty.
    m_store = std::make_unique<TestStore>();
    m_key = FakeKeyScript();
    m_messages = FakeMessages();
}

void TestRecordedWindows::cleanup()
{
    m_store.reset();
}

std::vector<std::string> TestRecordedWindows::bareCalls(const WindowKind &kind)
{
    // Runs the same fill and write through an unwrapped factory with its own fake key and
    // messages, giving the baseline call sequence the recorded run must reproduce exactly.
    FakeKeyScript bare;
    FakeMessages messages;
    auto window = kind.create(frame::Services{bare.factory(), &messages});
    kind.fill(*window);
    kind.write(*window);
    return bare.calls;
}

void TestRecordedWindows::writeIsRecordedWithCallsUnchanged_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("main") << u"main"_qs;
    QTest::newRow("extended") << u"extended"_qs;
}

void TestRecordedWindows::writeIsRecordedWithCallsUnchanged()
{
    QFETCH(QString, source);
    const WindowKind kind = windowKind(source);
    auto book = m_store->open();
    auto window = kind.create(
        frame::Services{ledger::recordingKeyFactory(m_key.factory(), book, source), &m_messages});
    kind.fill(*window);
    kind.write(*window);

    // Recording must not add, drop or reorder any call to the component.
    QCOMPARE(m_key.calls, bareCalls(kind));
    QCOMPARE(m_messages.shown.size(), 1); // the request to insert the key, nothing else
    const auto entries = book->entries({}, 10);
    QVERIFY(entries.ok());
    QCOMPARE(entries.value().size(), 1);
    const ledger::Entry &e = entries.value().first();
    QCOMPARE(e.outcome, ledger::Outcome::Succeeded);
    QCOMPARE(e.source, source);
    QCOMPARE(e.serial, QString::fromStdString(m_key.key.SerNo));
    // Exactly what was put, each as the key now holds it.
    std::vector<std::string> puts;
    // Calls beginning "put " are the writes; rfind at position 0 tests only for that prefix, and
    // the rest is the name=value text.
    for (const std::string &call : m_key.calls)
        if (call.rfind("put ", 0) == 0)
            puts.push_back(call.substr(4));
    std::vector<std::string> recorded;
    for (const auto &[p, v] : e.properties) {
        QCOMPARE(v, m_key.key.get(p));
        recorded.push_back(std::string(keyaccess::propertyName(p)) + "=" + valueText(v));
    }
    // Sorting lets the comparison ignore order while still catching a missing, extra or duplicated
    // property.
    std::sort(puts.begin(), puts.end());
    std::sort(recorded.begin(), recorded.end());
    QCOMPARE(recorded, puts);
}

void TestRecordedWindows::unwritableLedgerKeepsKeyAndFields_data()
{
    // The same two rows, main and extended, as the recorded-write test.
    writeIsRecordedWithCallsUnchanged_data();
}

void TestRecordedWindows::unwritableLedgerKeepsKeyAndFields()
{
    QFETCH(QString, source);
    const WindowKind kind = windowKind(source);
    // 4096 bytes of 'x' give a file that exists but is not a SQLite database. The inner scope
    // closes it before the ledger opens it.
    const QString corrupt = m_store->folder() + QStringLiteral("/corrupt.sqlite");
    {
        QFile file(corrupt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(corrupt, {}));
    auto window = kind.create(
        frame::Services{ledger::recordingKeyFactory(m_key.factory(), book, source), &m_messages});
    kind.fill(*window);
    // Taken before the write, so the test can show the refused write left the fields and the
    // caption untouched.
    const QStringList before = texts(*window, kind.writeSide);
    auto *button = window->findChild<QAbstractButton *>(u"cmdWrite"_qs);
    QVERIFY(button);
    const QString caption = button->text();

    kind.write(*window);

    // With a ledger that cannot record, the key must never be written, and the fake key's alive
    // count must be zero.
    QVERIFY(std::find(m_key.calls.begin(), m_key.calls.end(), "WriteKey") == m_key.calls.end());
    QCOMPARE(m_key.alive, 0);
    // The first message is the request to insert the key; the second is checked for two fixed
    // phrases.
    QCOMPARE(m_messages.shown.size(), 2);
    QVERIFY2(m_messages.shown[1].text.contains(u"没有写加密狗"_qs),
        qPrintable(m_messages.shown[1].text));
    QVERIFY(m_messages.shown[1].text.contains(u"已损坏"_qs));
    QCOMPARE(texts(*window, kind.writeSide), before);
    QCOMPARE(button->text(), caption);
}

QTEST_MAIN(TestRecordedWindows)
#include "tst_recordedwindows.moc"
