/*
 * Checks the main window that writes a licence record to a key from the upper panel (names ending
 * _0) and reads one back into the lower panel (names ending _1). Each test builds a fresh window
 * on a scripted fake key, which records every call as text, and a fake message sink. Commands run
 * by calling cmdRead_Click and cmdWrite_Click directly or by pressing F8 and F9. The tests check
 * the recorded call order, count conversion and its errors, that the key is released on every
 * failure, the write button caption, keyboard navigation, the serial length counter, and the row
 * ruler beside the raw data.
 */
#include "windows/main/form1.h"

#include "controls.h"
#include "fakekey.h"
#include "fakemessages.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

using keyaccess::KeyError;
using Calls = std::vector<std::string>;

class tst_Form1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void tabOrder();
    void readCallsAndFillsThePanel();
    void readErrorIsShownAndReleases_data();
    void readErrorIsShownAndReleases();
    void writeCallsInOrder();
    void writeConvertsCounts_data();
    void writeConvertsCounts();
    void writeRefusesBadCounts_data();
    void writeRefusesBadCounts();
    void cancelChangesNothing();
    void failedWriteKeyRestoresCaption();
    void functionKeysFromAnyControl_data();
    void functionKeysFromAnyControl();
    void enterAndArrowsWalkTheFields();
    void counterFollowsEveryKeystroke();
    void rowRulerLabelsEachDataRow();

private:
    template <typename T = QLineEdit> T *get(const char *name) const
    {
        return control<T>(*m_window, name);
    }
    void fillWritePanel();
    QStringList readPanel() const;
    QStringList writePanel() const;

    // Tests set its key record, allData and failure point, then read back calls, classIds, created
    // and alive; alive is 0 once every key object has been released.
    FakeKeyScript m_key;
    FakeMessages m_messages;
    std::unique_ptr<Form1> m_window;
};

void tst_Form1::init()
{
    m_key = FakeKeyScript();
    m_messages = FakeMessages();
    // No clock is passed here, unlike the login dialog.
    m_window = std::make_unique<Form1>(frame::Services{m_key.factory(), &m_messages});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void tst_Form1::cleanup()
{
    m_window.reset();
}

// Distinct counts 5, 2, 3, 30 and 1 let the order of the put calls be seen.
void tst_Form1::fillWritePanel()
{
    get("txtSerNo_0")->setText(QStringLiteral(u"HD2026-济南"));
    get("txtNetUserCount_0")->setText(QStringLiteral("5"));
    get("txtNetUserCount_Server_0")->setText(QStringLiteral("2"));
    get("txtNetUserCount_Pos_0")->setText(QStringLiteral("3"));
    get("txtRegisterTimeLimit_0")->setText(QStringLiteral("30"));
    get("txtIsRegister_0")->setText(QStringLiteral("1"));
}

// Field order follows the get calls on the key; tab order differs, with the POS count before the
// server count.
QStringList tst_Form1::readPanel() const
{
    QStringList texts;
    for (const char *name : {"txtSerNo_1", "txtNetUserCount_1", "txtNetUserCount_Server_1",
             "txtNetUserCount_Pos_1", "txtRegisterTimeLimit_1", "txtIsRegister_1"})
        texts << get(name)->text();
    return texts;
}

QStringList tst_Form1::writePanel() const
{
    QStringList texts;
    for (const char *name : {"txtSerNo_0", "txtNetUserCount_0", "txtNetUserCount_Server_0",
             "txtNetUserCount_Pos_0", "txtRegisterTimeLimit_0", "txtIsRegister_0"})
        texts << get(name)->text();
    return texts;
}

void tst_Form1::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // Twips divided by 15, relative to the container.
    QTest::newRow("Frame2") << u"Frame2"_qs << QRect(22, 14, 273, 191) << u"写"_qs;
    // Rectangles inside Frame2 are relative to it. The initial caption has a blank before "[F8]".
    QTest::newRow("cmdWrite") << u"cmdWrite"_qs << QRect(58, 20, 195, 43) << u"写一写 [F8]"_qs;
    QTest::newRow("txtSerNo_0") << u"txtSerNo_0"_qs << QRect(60, 70, 193, 24) << QString();
    QTest::newRow("txtIsRegister_0")
        << u"txtIsRegister_0"_qs << QRect(202, 162, 53, 21) << QString();
    QTest::newRow("Frame3") << u"Frame3"_qs << QRect(22, 216, 273, 187) << u"看"_qs;
    QTest::newRow("cmdRead") << u"cmdRead"_qs << QRect(58, 22, 195, 43) << u"看一看 [F9]"_qs;
    QTest::newRow("txtRegisterTimeLimit_1")
        << u"txtRegisterTimeLimit_1"_qs << QRect(202, 100, 53, 21) << QString();
    // Frame1 has no title; it holds the ruler and raw data.
    QTest::newRow("Frame1") << u"Frame1"_qs << QRect(302, 14, 165, 197) << QString();
    // Label5 is the column ruler above txtAllData.
    QTest::newRow("Label5") << u"Label5"_qs << QRect(20, 10, 125, 25) << u" 1 2 3 4 5 6 7 8 9 0"_qs;
    QTest::newRow("Text4") << u"Text4"_qs << QRect(8, 30, 11, 163) << u"1234567890"_qs;
    QTest::newRow("txtAllData") << u"txtAllData"_qs << QRect(18, 26, 125, 165) << QString();
    // An invalid QRect means the geometry is not checked, only the text.
    QTest::newRow("Label4_3") << u"Label4_3"_qs << QRect() << u"是否注册"_qs;
}

void tst_Form1::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    QCOMPARE(m_window->windowTitle(), u"岚钥 - 【开发测试版】"_qs);
    QCOMPARE(m_window->size(), QSize(597, 415));

    auto *w = m_window->findChild<QWidget *>(name);
    QVERIFY(w);
    if (geometry.isValid())
        QCOMPARE(w->geometry(), geometry);
    if (auto *box = qobject_cast<QGroupBox *>(w))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(w)) {
        QCOMPARE(label->text(), text);
        // Label5 keeps its own font, so only the other labels are checked.
        if (name != u"Label5"_qs) {
            QCOMPARE(label->font().family(), u"宋体"_qs);
            QCOMPARE(label->font().pointSizeF(), 10.5);
        }
    }
    else if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
        QCOMPARE(edit->toPlainText(), text);
    else if (auto *line = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(line->text(), text);
        // Every line edit uses a 12 point bold font.
        QCOMPARE(line->font().pointSize(), 12);
        QVERIFY(line->font().bold());
    }
}

void tst_Form1::tabOrder()
{
    const QStringList expected{u"txtSerNo_0"_qs, u"txtNetUserCount_0"_qs,
        u"txtNetUserCount_Pos_0"_qs, u"txtNetUserCount_Server_0"_qs, u"txtRegisterTimeLimit_0"_qs,
        u"txtIsRegister_0"_qs, u"cmdWrite"_qs, u"txtAllData"_qs, u"txtSerNo_1"_qs,
        u"txtNetUserCount_1"_qs, u"txtNetUserCount_Pos_1"_qs, u"txtNetUserCount_Server_1"_qs,
        u"cmdRead"_qs, u"txtRegisterTimeLimit_1"_qs, u"txtIsRegister_1"_qs};
    QStringList chain;
    QWidget *w = get("txtSerNo_0");
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != get("txtSerNo_0"));
    // Unnamed focusable widgets are dropped; only named controls form the expected order.
    chain.removeAll(QString());
    QCOMPARE(chain, expected);
    // The ruler is never a tab stop.
    QCOMPARE(get<QPlainTextEdit>("Text4")->focusPolicy() & Qt::TabFocus, 0);
}

void tst_Form1::readCallsAndFillsThePanel()
{
    get("txtSerNo_1")->setText(QStringLiteral("old"));
    get<QPlainTextEdit>("txtAllData")->setPlainText(QStringLiteral("old data"));
    m_key.key.SerNo = "序列-7";
    m_key.key.NetUserCount = 12;
    m_key.key.NetUserCount_Server = -3;
    m_key.key.NetUserCount_Pos = 32767;
    // The two ends of the range -32768..32767 must come back as text unchanged.
    m_key.key.RegisterTimeLimit = -32768;
    m_key.key.IsRegister = 1;
    m_key.allData = "00112233";

    m_window->cmdRead_Click();

    // The data path is set before ReadKey, and the fields are read in panel order, then AllData,
    // with one release at the end.
    const Calls expected{"create", R"(SetDataPath E:\DuVude\vididozuzov\Test\)", "ReadKey",
        "get SerNo", "get NetUserCount", "get NetUserCount_Server", "get NetUserCount_Pos",
        "get RegisterTimeLimit", "get IsRegister", "get AllData", "release"};
    QCOMPARE(m_key.calls, expected);
    // Exactly one key object is created, with that class id.
    QCOMPARE(
        m_key.classIds, std::vector<std::string>{std::string(keyaccess::kKeyComponentClassId)});
    QCOMPARE(readPanel(),
        (QStringList{u"序列-7"_qs, u"12"_qs, u"-3"_qs, u"32767"_qs, u"-32768"_qs, u"1"_qs}));
    QCOMPARE(get<QPlainTextEdit>("txtAllData")->toPlainText(), u"00112233"_qs);
    QVERIFY(m_messages.shown.isEmpty());
}

void tst_Form1::readErrorIsShownAndReleases_data()
{
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<QStringList>("panelAfter");
    // Failing at create leaves the panel untouched: "old" and "9" stay.
    QTest::newRow("create") << u"create"_qs
                            << QStringList{u"old"_qs, u"9"_qs, u""_qs, u""_qs, u""_qs, u""_qs};
    // Failing at ReadKey empties all six fields, so the panel is cleared after the key exists and
    // before its data is read.
    QTest::newRow("ReadKey") << u"ReadKey"_qs
                             << QStringList{u""_qs, u""_qs, u""_qs, u""_qs, u""_qs, u""_qs};
    // Fields read before the failing get are filled with S1, 4 and 5; the rest stay empty.
    QTest::newRow("get NetUserCount_Pos")
        << u"get NetUserCount_Pos"_qs
        << QStringList{u"S1"_qs, u"4"_qs, u"5"_qs, u""_qs, u""_qs, u""_qs};
}

void tst_Form1::readErrorIsShownAndReleases()
{
    QFETCH(QString, failingCall);
    QFETCH(QStringList, panelAfter);
    get("txtSerNo_1")->setText(QStringLiteral("old"));
    get("txtNetUserCount_1")->setText(QStringLiteral("9"));
    m_key.key.SerNo = "S1";
    m_key.key.NetUserCount = 4;
    m_key.key.NetUserCount_Server = 5;
    m_key.failAt(failingCall.toStdString(), KeyError(1001, "没有检测到加密狗"));

    m_window->cmdRead_Click();

    // Each failure point still releases the key object.
    QCOMPARE(m_key.alive, 0);
    QCOMPARE(readPanel(), panelAfter);
    QCOMPARE(m_messages.shown.size(), 1);
    QCOMPARE(m_messages.shown[0].text, u"没有检测到加密狗"_qs);
    QCOMPARE(m_messages.shown[0].title, u"提示"_qs);
    QCOMPARE(m_messages.shown[0].icon, frame::MessageIcon::Information);
    // The error text from KeyError is shown, and the window stays open.
    QVERIFY(m_window->isVisible());
}

void tst_Form1::writeCallsInOrder()
{
    fillWritePanel();
    get("txtSerNo_1")->setText(QStringLiteral("shown before"));
    const QStringList before = writePanel();

    m_window->cmdWrite_Click();

    const Calls expected{"create", "put SerNo=HD2026-济南", "put NetUserCount=5",
        "put NetUserCount_Server=2", "put NetUserCount_Pos=3", "put RegisterTimeLimit=30",
        "put IsRegister=1", "WriteKey", "release"};
    QCOMPARE(m_key.calls, expected);
    QCOMPARE(m_messages.shown.size(), 1);
    QCOMPARE(m_messages.shown[0].text, u"我已经准备好了,请你插入狗!"_qs);
    QCOMPARE(m_messages.shown[0].title, u"提示"_qs);
    QCOMPARE(m_messages.shown[0].buttons, frame::MessageButtons::OkCancel);
    QCOMPARE(m_messages.shown[0].icon, frame::MessageIcon::Information);
    // After a successful write the caption loses the blank before "[F8]".
    QCOMPARE(get<QPushButton>("cmdWrite")->text(), u"写一写[F8]"_qs);
    // A write empties all six read fields and leaves the write panel as typed.
    QCOMPARE(readPanel(), QStringList(6, QString()));
    QCOMPARE(writePanel(), before);
    // The serial is stored as UTF-8 in the key record.
    QCOMPARE(m_key.key.SerNo, std::string("HD2026-济南"));
}

void tst_Form1::writeConvertsCounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("written");
    // Counts round to even: 12.5 becomes 12 and 13.5 becomes 14.
    QTest::newRow("fraction rounds down") << u"12.5"_qs << 12;
    QTest::newRow("half to even") << u"13.5"_qs << 14;
    QTest::newRow("blanks around") << u" 7 "_qs << 7;
    // "&H10" is read as hexadecimal 16.
    QTest::newRow("hex") << u"&H10"_qs << 16;
    QTest::newRow("negative") << u"-32768"_qs << -32768;
}

void tst_Form1::writeConvertsCounts()
{
    QFETCH(QString, text);
    QFETCH(int, written);
    fillWritePanel();
    get("txtNetUserCount_0")->setText(text);

    m_window->cmdWrite_Click();

    QCOMPARE(m_key.key.NetUserCount, written);
    // Only the confirmation message is shown.
    QVERIFY(m_messages.shown.size() == 1);
}

void tst_Form1::writeRefusesBadCounts_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty station count")
        << u"txtNetUserCount_0"_qs << QString() << u"类型不匹配"_qs;
    QTest::newRow("letters") << u"txtNetUserCount_Pos_0"_qs << u"abc"_qs << u"类型不匹配"_qs;
    // 40000 is beyond 32767, so it gives the overflow message rather than the type mismatch.
    QTest::newRow("too large") << u"txtIsRegister_0"_qs << u"40000"_qs << u"溢出"_qs;
}

void tst_Form1::writeRefusesBadCounts()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, message);
    fillWritePanel();
    get(qPrintable(box))->setText(text);
    get("txtSerNo_1")->setText(QStringLiteral("kept"));
    const QStringList before = writePanel();

    m_window->cmdWrite_Click();

    // No WriteKey, but the key object is still released.
    QVERIFY(std::find(m_key.calls.begin(), m_key.calls.end(), "WriteKey") == m_key.calls.end());
    QCOMPARE(m_key.calls.back(), std::string("release"));
    QCOMPARE(m_key.alive, 0);
    // The record is still default, so every field is converted before any put reaches the key.
    QCOMPARE(m_key.key, keyaccess::LicenceRecord());
    // The confirmation comes first, then the conversion error.
    QCOMPARE(m_messages.shown.size(), 2);
    QCOMPARE(m_messages.shown[1].text, message);
    QCOMPARE(m_messages.shown[1].title, u"提示"_qs);
    QCOMPARE(writePanel(), before);
    QCOMPARE(get("txtSerNo_1")->text(), u"kept"_qs);
    // On failure the caption keeps its initial form.
    QCOMPARE(get<QPushButton>("cmdWrite")->text(), u"写一写 [F8]"_qs);
}

void tst_Form1::cancelChangesNothing()
{
    fillWritePanel();
    get("txtSerNo_1")->setText(QStringLiteral("kept"));
    const QStringList before = writePanel();
    // The fake answers the confirmation with Cancel.
    m_messages.answers = {frame::MessageAnswer::Cancel};

    m_window->cmdWrite_Click();

    // The key object is created before the prompt and released after Cancel, with nothing put.
    QCOMPARE(m_key.calls, (Calls{"create", "release"}));
    QCOMPARE(writePanel(), before);
    QCOMPARE(get("txtSerNo_1")->text(), u"kept"_qs);
    QCOMPARE(get<QPushButton>("cmdWrite")->text(), u"写一写 [F8]"_qs);
    QCOMPARE(m_messages.shown.size(), 1);
}

void tst_Form1::failedWriteKeyRestoresCaption()
{
    fillWritePanel();
    get("txtSerNo_1")->setText(QStringLiteral("kept"));
    m_key.failAt("WriteKey", KeyError(1004, "写加密狗失败"));

    m_window->cmdWrite_Click();

    // A failed WriteKey leaves the caption as it was.
    QCOMPARE(get<QPushButton>("cmdWrite")->text(), u"写一写 [F8]"_qs);
    QCOMPARE(m_key.alive, 0);
    QCOMPARE(m_key.calls.back(), std::string("release"));
    QCOMPARE(m_messages.shown.size(), 2);
    QCOMPARE(m_messages.shown[1].text, u"写加密狗失败"_qs);
    QCOMPARE(get("txtSerNo_1")->text(), u"kept"_qs);

    // After a later success the caption is the one the write command sets.
    m_key = FakeKeyScript();
    // The new window is not shown and reuses m_messages, whose messages from the failure remain.
    m_window = std::make_unique<Form1>(frame::Services{m_key.factory(), &m_messages});
    fillWritePanel();
    m_window->cmdWrite_Click();
    // Only a successful write changes the caption.
    QCOMPARE(get<QPushButton>("cmdWrite")->text(), u"写一写[F8]"_qs);
}

void tst_Form1::functionKeysFromAnyControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<std::string>("command");
    for (const char *control :
        {"txtSerNo_0", "txtIsRegister_0", "cmdWrite", "txtAllData", "txtSerNo_1", "cmdRead"}) {
        // Rows are named like "F8 in cmdWrite".
        QTest::addRow("F8 in %s", control) << control << int(Qt::Key_F8) << std::string("WriteKey");
        QTest::addRow("F9 in %s", control) << control << int(Qt::Key_F9) << std::string("ReadKey");
    }
}

void tst_Form1::functionKeysFromAnyControl()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(std::string, command);
    // Valid counts let F8's write reach WriteKey.
    fillWritePanel();
    auto *w = m_window->findChild<QWidget *>(control);
    w->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w);

    QTest::keyClick(w, Qt::Key(key));

    QCOMPARE(std::count(m_key.calls.begin(), m_key.calls.end(), command), 1);
    // One key object per key press.
    QCOMPARE(m_key.created, 1);
}

void tst_Form1::enterAndArrowsWalkTheFields()
{
    const QStringList walk{u"txtSerNo_0"_qs, u"txtNetUserCount_0"_qs, u"txtNetUserCount_Pos_0"_qs,
        u"txtNetUserCount_Server_0"_qs, u"txtRegisterTimeLimit_0"_qs, u"txtIsRegister_0"_qs,
        u"cmdWrite"_qs};
    get("txtSerNo_0")->setFocus();
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), walk[0]);
    for (qsizetype i = 1; i < walk.size(); ++i) {
        // Odd steps press Return and even steps Down, so both move forward. The last step is Down
        // from txtIsRegister_0 to cmdWrite, so Return is never pressed on the button.
        QTest::keyClick(QApplication::focusWidget(), i % 2 ? Qt::Key_Return : Qt::Key_Down);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), walk[i]);
    }
    // Up moves back from cmdWrite to txtIsRegister_0.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), walk.at(walk.size() - 2));

    // The last field wraps round to the first.
    get("txtIsRegister_1")->setFocus();
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), u"txtIsRegister_1"_qs);
    QTest::keyClick(get("txtIsRegister_1"), Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), u"txtSerNo_0"_qs);
    // Navigation never runs a key command.
    QVERIFY(m_key.calls.empty());
}

void tst_Form1::counterFollowsEveryKeystroke()
{
    auto *box = get("txtSerNo_0");
    auto *counter = get<QLabel>("lblSerNoPointCount");
    // The counter is empty until the first edit, then follows the length of txtSerNo_0.
    QCOMPARE(counter->text(), QString());
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("ABC"));
    QCOMPARE(counter->text(), u"3"_qs);
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(counter->text(), u"2"_qs);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(counter->text(), u"0"_qs);
    get("txtSerNo_1")->setText(QStringLiteral("ignored"));
    // Text in the read panel's serial box does not drive the counter.
    QCOMPARE(counter->text(), u"0"_qs);
}

// Text4 is one character wide: digit i of "1234567890" on line i, level with row i of the data.
void tst_Form1::rowRulerLabelsEachDataRow()
{
    auto *ruler = get<QPlainTextEdit>("Text4");
    auto *data = get<QPlainTextEdit>("txtAllData");
    QStringList rows;
    for (int row = 0; row < 10; ++row)
        rows << QStringLiteral("%1").arg(row, 20, 10, QLatin1Char('0'));
    data->setPlainText(rows.join(QLatin1Char('\n')));

    const QTextLayout *lines = ruler->document()->firstBlock().layout();
    // The ruler's single block wraps into ten lines of one character each.
    QCOMPARE(lines->lineCount(), 10);
    QWidget *panel = get<QWidget>("Frame1");
    for (int row = 0; row < 10; ++row) {
        QCOMPARE(lines->lineAt(row).textStart(), row);
        QCOMPARE(lines->lineAt(row).textLength(), 1);
        QTextCursor digit(ruler->document());
        digit.setPosition(row);
        const QTextCursor dataRow(data->document()->findBlockByNumber(row));
        const QRect digitRect = ruler->cursorRect(digit);
        const QRect rowRect = data->cursorRect(dataRow);
        // The two viewports have different origins, so both tops are compared in Frame1
        // coordinates.
        QCOMPARE(ruler->viewport()->mapTo(panel, digitRect.topLeft()).y(),
            data->viewport()->mapTo(panel, rowRect.topLeft()).y());
        QCOMPARE(digitRect.height(), rowRect.height());
        // The digit lies inside the ruler's viewport, so the ruler is not scrolled away from the
        // data.
        QVERIFY(ruler->viewport()->rect().contains(digitRect.topLeft()));
    }
}

QTEST_MAIN(tst_Form1)
#include "tst_form1.moc"
