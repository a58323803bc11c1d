/*
 * Tests the ReadDog viewer window: its layout and fonts, the read boxes parked below Frame3, the
 * tab order, and what cmdRead does against a scripted fake key. init builds a fresh FakeKeyScript,
 * FakeMessages and window before each test and shows it, and cleanup destroys the window. The key
 * tests compare the fake's recorded call log of create, SetDataPath, ReadKey, property reads and
 * release. That log checks that each read uses its own instance, fetches only SerNo, and releases
 * the instance even when a step fails.
 */
#include "windows/viewer/readdog.h"

#include "controls.h"
#include "fakekey.h"
#include "fakemessages.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using keyaccess::KeyError;
using Calls = std::vector<std::string>;

namespace {

// The SetDataPath entry exactly as the fake records it; every expected call log below includes it
// after "create".
const std::string kSetDataPath = R"(SetDataPath E:\DuVude\vididozuzov\Test\)";

} // namespace

class tst_ReadDog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void hiddenReadBoxesLieBelowTheFrame_data();
    void hiddenReadBoxesLieBelowTheFrame();
    void tabOrder();
    void readFetchesOnlyTheSerial();
    void failingReadKeepsTheLastSerial_data();
    void failingReadKeepsTheLastSerial();
    void twoReadsUseTwoInstances();

private:
    // Looks up a named control in the window through control<T>. It defaults to QLineEdit because
    // most lookups here are text boxes.
    template <typename T = QLineEdit> T *get(const char *name) const
    {
        return control<T>(*m_window, name);
    }

    FakeKeyScript m_key;
    FakeMessages m_messages;
    // Held by pointer so cleanup can destroy the window and init can rebuild it for each test.
    std::unique_ptr<ReadDog> m_window;
};

void tst_ReadDog::init()
{
    // The fakes are reset before the window is built, so call logs, counters and queued answers
    // from an earlier test do not carry over.
    m_key = FakeKeyScript();
    m_messages = FakeMessages();
    m_window = std::make_unique<ReadDog>(frame::Services{m_key.factory(), &m_messages});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_ReadDog::cleanup()
{
    m_window.reset();
}

void tst_ReadDog::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // Twips divided by 15, relative to the container; an invalid rectangle means sized to fit.
    QTest::newRow("Frame3") << u"Frame3"_qs << QRect(8, 32, 273, 51) << u"序列号"_qs;
    // Label1_1 has an invalid rectangle, so its geometry is skipped and only its text and its
    // position are checked further down.
    QTest::newRow("Label1_1") << u"Label1_1"_qs << QRect() << u"序列号"_qs;
    QTest::newRow("txtSerNo_1") << u"txtSerNo_1"_qs << QRect(62, 18, 193, 24) << QString();
    QTest::newRow("cmdRead") << u"cmdRead"_qs << QRect(288, 56, 67, 29) << u"看一看"_qs;
}

void tst_ReadDog::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    QCOMPARE(m_window->windowTitle(), u"云栈增强版序列号查看"_qs);
    // The title and client size are checked on every row, not just once.
    QCOMPARE(m_window->size(), QSize(365, 110));

    auto *w = m_window->findChild<QWidget *>(name);
    QVERIFY(w);
    if (geometry.isValid())
        QCOMPARE(w->geometry(), geometry);
    // Text boxes use a bold 12-point System font and return early, so the 宋体 10.5 check below
    // applies only to frames, buttons and labels.
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(line->text(), text);
        QCOMPARE(line->font().family(), u"System"_qs);
        QCOMPARE(line->font().pointSize(), 12);
        QVERIFY(line->font().bold());
        return;
    }
    QCOMPARE(w->font().family(), u"宋体"_qs);
    QCOMPARE(w->font().pointSizeF(), 10.5);
    if (auto *box = qobject_cast<QGroupBox *>(w))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(w)) {
        QCOMPARE(label->text(), text);
        // A label's size follows its caption, so only its top-left corner is compared.
        QCOMPARE(label->pos(), QPoint(16, 24));
    }
}

void tst_ReadDog::hiddenReadBoxesLieBelowTheFrame_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // Labels are sized to fit their caption, so only their place is given.
    QTest::newRow("txtNetUserCount_1")
        << u"txtNetUserCount_1"_qs << QRect(60, 100, 53, 21) << QString();
    QTest::newRow("txtNetUserCount_Pos_1")
        << u"txtNetUserCount_Pos_1"_qs << QRect(60, 128, 53, 21) << QString();
    QTest::newRow("txtNetUserCount_Server_1")
        << u"txtNetUserCount_Server_1"_qs << QRect(202, 128, 53, 21) << QString();
    QTest::newRow("txtRegisterTimeLimit_1")
        << u"txtRegisterTimeLimit_1"_qs << QRect(202, 100, 53, 21) << QString();
    QTest::newRow("txtIsRegister_1")
        << u"txtIsRegister_1"_qs << QRect(202, 156, 53, 21) << QString();
    // Labels are given a zero size because only the top-left corner is compared for them; size is
    // compared for line edits only.
    QTest::newRow("Label2_1") << u"Label2_1"_qs << QRect(14, 106, 0, 0) << u"站点数"_qs;
    QTest::newRow("Label3_1") << u"Label3_1"_qs << QRect(26, 132, 0, 0) << u"前台"_qs;
    QTest::newRow("Label4_1") << u"Label4_1"_qs << QRect(172, 132, 0, 0) << u"后台"_qs;
    QTest::newRow("Label2_3") << u"Label2_3"_qs << QRect(172, 106, 0, 0) << u"限期"_qs;
    QTest::newRow("Label4_3") << u"Label4_3"_qs << QRect(144, 160, 0, 0) << u"是否注册"_qs;
}

void tst_ReadDog::hiddenReadBoxesLieBelowTheFrame()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    auto *frame = get<QGroupBox>("Frame3");
    auto *w = frame->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget(), frame);
    QCOMPARE(w->pos(), geometry.topLeft());
    // A control at or below the frame's height lies outside the frame, so it is clipped and its
    // visible region is empty.
    QVERIFY(w->y() >= frame->height());
    QVERIFY(w->visibleRegion().isEmpty());
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(line->size(), geometry.size());
        QCOMPARE(line->text(), text);
        // The operator cannot see them, so Tab must not lead there.
        QCOMPARE(line->focusPolicy(), Qt::NoFocus);
    } else {
        QCOMPARE(qobject_cast<QLabel *>(w)->text(), text);
    }

    // The key now holds values for these fields, yet after a read the hidden boxes must stay
    // empty, because a read fetches only SerNo.
    m_key.key.NetUserCount = 7;
    m_key.key.IsRegister = 1;
    m_window->cmdRead_Click();
    if (auto *line = qobject_cast<QLineEdit *>(w))
        QCOMPARE(line->text(), QString());
}

void tst_ReadDog::tabOrder()
{
    QStringList chain;
    QWidget *start = get("txtSerNo_1");
    QWidget *w = start;
    // Walks the circular focus chain once, starting and ending at txtSerNo_1, and records only
    // widgets that accept Tab focus.
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != start);
    // Only these two widgets are in the chain; the hidden boxes are left out because their focus
    // policy is NoFocus.
    QCOMPARE(chain, (QStringList{u"txtSerNo_1"_qs, u"cmdRead"_qs}));
}

void tst_ReadDog::readFetchesOnlyTheSerial()
{
    m_key.key.SerNo = "YZ-2026-0042";
    m_key.key.NetUserCount = 12;

    // A real mouse click checks that the button is wired to the read, while the other tests call
    // cmdRead_Click directly.
    QTest::mouseClick(get<QPushButton>("cmdRead"), Qt::LeftButton);

    // NetUserCount was set on the key, but no "get NetUserCount" may appear in the log.
    const Calls expected{"create", kSetDataPath, "ReadKey", "get SerNo", "release"};
    QCOMPARE(m_key.calls, expected);
    // The single instance must be created with the key component's class id.
    QCOMPARE(
        m_key.classIds, std::vector<std::string>{std::string(keyaccess::kKeyComponentClassId)});
    QCOMPARE(get("txtSerNo_1")->text(), u"YZ-2026-0042"_qs);
    QCOMPARE(get("txtNetUserCount_1")->text(), QString());
    QVERIFY(m_messages.shown.isEmpty());
}

void tst_ReadDog::failingReadKeepsTheLastSerial_data()
{
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<Calls>("calls");
    // If create fails there is no instance, so no release follows. In every other row, release
    // comes right after the failing step and nothing later runs.
    QTest::newRow("create") << u"create"_qs << Calls{"create"};
    QTest::newRow("SetDataPath") << u"SetDataPath"_qs << Calls{"create", kSetDataPath, "release"};
    QTest::newRow("ReadKey") << u"ReadKey"_qs
                             << Calls{"create", kSetDataPath, "ReadKey", "release"};
    QTest::newRow("get SerNo") << u"get SerNo"_qs
                               << Calls{"create", kSetDataPath, "ReadKey", "get SerNo", "release"};
}

void tst_ReadDog::failingReadKeepsTheLastSerial()
{
    QFETCH(QString, failingCall);
    QFETCH(Calls, calls);
    // A successful first read puts FIRST-001 in the box, and the log is then cleared so only the
    // failing read is compared.
    m_key.key.SerNo = "FIRST-001";
    m_window->cmdRead_Click();
    QCOMPARE(get("txtSerNo_1")->text(), u"FIRST-001"_qs);
    m_key.calls.clear();

    m_key.key.SerNo = "SECOND-002";
    // Makes the named step fail with a KeyError carrying code 1001 and this message.
    m_key.failAt(failingCall.toStdString(), KeyError(1001, "没有检测到加密狗，请插好后再试"));
    m_window->cmdRead_Click();

    QCOMPARE(m_key.calls, calls);
    // No instance outlives the read, even when a step fails.
    QCOMPARE(m_key.alive, 0);
    // A failed read leaves the previous serial in place rather than clearing the box.
    QCOMPARE(get("txtSerNo_1")->text(), u"FIRST-001"_qs);
    QCOMPARE(m_messages.shown.size(), 1);
    const frame::Message &shown = m_messages.shown[0];
    // The error's message is shown unchanged, in a single OK box with no icon and the title 岚钥,
    // and the window stays open.
    QCOMPARE(shown.text, u"没有检测到加密狗，请插好后再试"_qs);
    QCOMPARE(shown.title, u"岚钥"_qs);
    QCOMPARE(shown.icon, frame::MessageIcon::None);
    QCOMPARE(shown.buttons, frame::MessageButtons::Ok);
    QVERIFY(m_window->isVisible());
}

void tst_ReadDog::twoReadsUseTwoInstances()
{
    m_key.key.SerNo = "A-1";
    m_window->cmdRead_Click();
    m_key.key.SerNo = "B-2";
    m_window->cmdRead_Click();

    const Calls one{"create", kSetDataPath, "ReadKey", "get SerNo", "release"};
    Calls both = one;
    both.insert(both.end(), one.begin(), one.end());
    QCOMPARE(m_key.calls, both);
    // Each click creates and releases its own instance instead of reusing the first one.
    QCOMPARE(m_key.created, 2);
    QCOMPARE(m_key.alive, 0);
    QCOMPARE(get("txtSerNo_1")->text(), u"B-2"_qs);
}

QTEST_MAIN(tst_ReadDog)
#include "tst_readdog.moc"
