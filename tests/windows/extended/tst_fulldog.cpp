/*
 * Drives the FullDog window, a frameless skinned form with a write side of fields ending in _0 and
 * a read side ending in _1. It runs through a scripted fake key and fake message boxes passed in
 * as frame::Services. init makes fresh fakes, shows a new window and waits until it is active;
 * cleanup destroys it. The tests check twips geometry, fonts, Tab and Enter order, function keys,
 * dragging and hot spots. Mostly they check the exact sequence of key calls that cmdRead_Click and
 * cmdWrite_Click record in m_key.calls, and what each leaves in the fields, the button caption and
 * the messages shown.
 */
#include "windows/extended/fulldog.h"
#include "windows/extended/skinlayout.h"

#include "controls.h"
#include "fakekey.h"
#include "fakemessages.h"

#include "frame/threed.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QtTest>

#include <cmath>

using keyaccess::KeyError;
using Calls = std::vector<std::string>;

namespace {

// Text colour expected on every caption whose name starts with "Label".
const QColor kActiveCaption(0x0a, 0x24, 0x6a);

// Read-side fields in the order the read calls "get" them. texts() keeps this order, and the
// expected lists in readCallsAndFillsTheReadSide and errorsAreShown rely on it.
const QStringList kReadSide{u"txtSerNo_1"_qs, u"txtNetUserCount_1"_qs,
    u"txtNetUserCount_Server_1"_qs, u"txtNetUserCount_Pos_1"_qs, u"txtRegisterTimeLimit_1"_qs,
    u"txtIsRegister_1"_qs, u"txtIsPrintBar_1"_qs, u"txtIsRemote_1"_qs, u"txtIsTillraDataTrans_1"_qs,
    u"txtVerMobile_1"_qs};
// Write-side fields, listed in the same order as the read side.
const QStringList kWriteSide{u"txtSerNo_0"_qs, u"txtNetUserCount_0"_qs,
    u"txtNetUserCount_Server_0"_qs, u"txtNetUserCount_Pos_0"_qs, u"txtRegisterTimeLimit_0"_qs,
    u"txtIsRegister_0"_qs, u"txtIsPrintBar_0"_qs, u"txtIsRemote_0"_qs, u"txtIsTillraDataTrans_0"_qs,
    u"txtVerMobile_0"_qs};
// The four write-side boxes that are written as booleans.
const QStringList kFlagBoxes{
    u"txtIsPrintBar_0"_qs, u"txtIsRemote_0"_qs, u"txtIsTillraDataTrans_0"_qs, u"txtVerMobile_0"_qs};

// Integer division by 15 twips per pixel, dropping any remainder: twips(7920, 120, 285, 225) gives
// QRect(528, 8, 19, 15).
QRect twips(int left, int top, int width, int height)
{
    return {left / 15, top / 15, width / 15, height / 15};
}

// Averages each channel over the inclusive pixels of inside. When outside is valid, pixels within
// it are skipped, which turns inside into a ring.
QColor meanColour(const QImage &image, const QRect &inside, const QRect &outside = QRect())
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (outside.isValid() && outside.contains(x, y))
                continue;
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    return QColor(qRound(r / n), qRound(g / n), qRound(b / n));
}

double distance(const QColor &a, const QColor &b)
{
    // Euclidean distance in RGB: 0 for equal colours, about 441 from black to white.
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

} // namespace

class tst_FullDog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void frameAndPictures();
    void hotSpotsLieOnTheSkinsButtons_data();
    void hotSpotsLieOnTheSkinsButtons();
    void layout_data();
    void layout();
    void tabOrder();
    void readSideIsLocked();
    void editionListsAfterLoad();
    void resetRestoresEditions_data();
    void resetRestoresEditions();
    void dragMovesOnlyWithTheLeftButtonAlone_data();
    void dragMovesOnlyWithTheLeftButtonAlone();
    void minimiseAndExitHotSpots();
    void escapeClosesFromAnyField_data();
    void escapeClosesFromAnyField();
    void functionKeys_data();
    void functionKeys();
    void enterWalksTheWriteSide();
    void readCallsAndFillsTheReadSide();
    void readShowsTheEdition_data();
    void readShowsTheEdition();
    void writeCallsInOrder();
    void writeFlags_data();
    void writeFlags();
    void writeWithoutEditionFails();
    void cancelChangesNothing();
    void errorsAreShown_data();
    void errorsAreShown();
    void failedWriteKeyRestoresCaption();
    void serialLengthWarning();

private:
    // Looks up a child of the window by object name, as type T.
    template <typename T = QLineEdit> T *get(const QString &name) const
    {
        return control<T>(*m_window, name);
    }
    // Field texts in the order of the given names.
    QStringList texts(const QStringList &names) const;
    // Fills the write side with known values. Row 3 of the edition list is 丁版, code 150. The flags
    // 1, 0, 1, 0 become puts of true, false, true, false.
    void fillWriteSide();

    // Records each key call as a string, holds the key's stored fields, and counts key objects
    // created and still alive.
    FakeKeyScript m_key;
    FakeMessages m_messages;
    std::unique_ptr<FullDog> m_window;
};

void tst_FullDog::init()
{
    // Both fakes are replaced, so calls, scripted answers and failures from the previous test
    // never carry over.
    m_key = FakeKeyScript();
    m_messages = FakeMessages();
    m_window = std::make_unique<FullDog>(frame::Services{m_key.factory(), &m_messages});
    m_window->show();
    // Key clicks and focus checks need the window to be active.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void tst_FullDog::cleanup()
{
    // Destroys the window after every test, so the next init builds a new one.
    m_window.reset();
}

QStringList tst_FullDog::texts(const QStringList &names) const
{
    QStringList result;
    for (const QString &name : names)
        result << get(name)->text();
    return result;
}

void tst_FullDog::fillWriteSide()
{
    get(u"txtSerNo_0"_qs)->setText(u"HD2026-济南"_qs);
    get(u"txtNetUserCount_0"_qs)->setText(u"5"_qs);
    get(u"txtNetUserCount_Server_0"_qs)->setText(u"2"_qs);
    get(u"txtNetUserCount_Pos_0"_qs)->setText(u"3"_qs);
    get(u"txtRegisterTimeLimit_0"_qs)->setText(u"90"_qs);
    get<QComboBox>(u"cmbVersion_0"_qs)->setCurrentIndex(3);
    get(u"txtIsPrintBar_0"_qs)->setText(u"1"_qs);
    get(u"txtIsRemote_0"_qs)->setText(u"0"_qs);
    get(u"txtIsTillraDataTrans_0"_qs)->setText(u"1"_qs);
    get(u"txtVerMobile_0"_qs)->setText(u"0"_qs);
}

void tst_FullDog::frameAndPictures()
{
    QCOMPARE(m_window->windowTitle(), u"泓岱公司加密狗工具 V1.0"_qs);
    QVERIFY(m_window->windowFlags() & Qt::FramelessWindowHint);
    // The window is 555×430, while the skin picture checked below is 557×431.
    QCOMPARE(m_window->size(), QSize(555, 430));
    QCOMPARE(m_window->windowIcon().pixmap(32).size(), QSize(32, 32));
    const QRect screen = m_window->screen()->availableGeometry();
    // Centred on the available screen area to within 2 pixels, counted as Manhattan length.
    QVERIFY((m_window->frameGeometry().center() - screen.center()).manhattanLength() <= 2);

    QCOMPARE(get<QLabel>(u"img1"_qs)->pixmap().size(), QSize(557, 431));
    QCOMPARE(get<ThreedPanel>(u"panGroup1"_qs)->picture().size(), QSize(407, 326));
    for (const QString &name : {u"cmdWrite"_qs, u"cmdRead"_qs}) {
        auto *button = get<ThreedButton>(name);
        QCOMPARE(button->picture().size(), QSize(114, 44));
        QCOMPARE(button->cursor().shape(), Qt::BitmapCursor);
    }
    // The exit and page hot spots use a 32×32 bitmap cursor with its hot spot at (12, 1); the
    // minimise spot keeps the arrow.
    for (const QString &name : {u"imgExit"_qs, u"imgGroup_1"_qs}) {
        const QCursor cursor = get<QLabel>(name)->cursor();
        QCOMPARE(cursor.shape(), Qt::BitmapCursor);
        QCOMPARE(cursor.hotSpot(), QPoint(12, 1));
        QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
    }
    QCOMPARE(get<QLabel>(u"imgMinWindows"_qs)->cursor().shape(), Qt::ArrowCursor);
}

void tst_FullDog::hotSpotsLieOnTheSkinsButtons_data()
{
    QTest::addColumn<QString>("hotSpot");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QRect>("button");
    // The minimise spot is twips(7920, 120, 285, 225), which is QRect(528, 8, 19, 15), inside
    // skin::kMinimiseButton.
    QTest::newRow("minimise") << u"imgMinWindows"_qs << twips(7920, 120, 285, 225)
                              << skin::kMinimiseButton;
    QTest::newRow("exit") << u"imgExit"_qs << twips(6720, 6030, 1455, 375) << skin::kExitButton;
    QTest::newRow("page") << u"imgGroup_1"_qs << twips(120, 840, 1785, 495) << skin::kPageButton;
}

void tst_FullDog::hotSpotsLieOnTheSkinsButtons()
{
    QFETCH(QString, hotSpot);
    QFETCH(QRect, geometry);
    QFETCH(QRect, button);
    auto *spot = get<QLabel>(hotSpot);
    QCOMPARE(spot->geometry(), geometry);
    QVERIFY(spot->pixmap().isNull());
    // Each transparent hot spot must lie wholly within the button drawn on the skin.
    QVERIFY(button.contains(geometry));
    // Above the skin, so that the clicks reach it.
    QVERIFY(m_window->childAt(geometry.center()) == spot);

    // Under the hot spot the skin looks clearly different from just around the button.
    const QImage skin = get<QLabel>(u"img1"_qs)->pixmap().toImage();
    // The hot spot's average colour is compared with a ring running from 3 pixels outside the
    // button to 1 pixel outside it, clipped to the window. They must differ by more than 60.
    const QColor under = meanColour(skin, geometry);
    const QColor around = meanColour(
        skin, button.adjusted(-3, -3, 3, 3) & skin::kWindowRect, button.adjusted(-1, -1, 1, 1));
    QVERIFY2(distance(under, around) > 60,
        qPrintable(u"%1 under, %2 around"_qs.arg(under.name(), around.name())));
}

void tst_FullDog::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("enabled");

    // Adds one row named after the widget. locked means read-only; enabled is false only for
    // txtIsRegister_0.
    const auto box = [](const char *name, QRect geometry, const QString &text, bool locked = false,
                         bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << geometry << text << locked << enabled;
    };
    box("img1", twips(0, 0, 8355, 6465), {});
    box("panGroup1", twips(2100, 630, 6165, 4905), {});
    box("txtSerNo_0", twips(1050, 480, 2895, 360), {});
    box("txtNetUserCount_0", twips(1050, 930, 525, 360), u"1"_qs);
    box("txtNetUserCount_Pos_0", twips(2370, 930, 465, 360), u"0"_qs);
    box("txtNetUserCount_Server_0", twips(3480, 930, 465, 360), u"1"_qs);
    box("txtRegisterTimeLimit_0", twips(1050, 1380, 525, 360), u"30"_qs);
    // Disabled with text 0; the write tests put IsRegister=0 from it.
    box("txtIsRegister_0", twips(2370, 1380, 465, 360), u"0"_qs, false, false);
    // The write side's edition list starts on row 1, 乙版.
    box("cmbVersion_0", twips(4710, 570, 1215, 330), u"乙版"_qs);
    box("txtIsRemote_0", twips(4710, 960, 1185, 315), u"0"_qs);
    box("txtIsPrintBar_0", twips(1050, 1830, 525, 360), u"0"_qs);
    box("txtIsTillraDataTrans_0", twips(2370, 1830, 465, 360), u"0"_qs);
    box("txtVerMobile_0", twips(3480, 1380, 465, 360), u"0"_qs);
    // Starting caption with its spaces. A successful write changes it to the compact "写一写[F8]".
    box("cmdWrite", twips(4170, 1620, 1785, 615), u"  写一写  [F8]"_qs);
    box("lblSerNoPointCount", twips(3180, 240, 765, 225), {});
    // The read side's serial, counts, limit, register box and edition list are read-only. Its four
    // flag boxes are not.
    box("txtSerNo_1", twips(990, 3000, 2895, 360), {}, true);
    box("cmbVersion_1", twips(4680, 3060, 1215, 330), {}, true);
    box("txtNetUserCount_1", twips(990, 3450, 525, 360), {}, true);
    box("txtNetUserCount_Pos_1", twips(2370, 3450, 465, 360), {}, true);
    box("txtNetUserCount_Server_1", twips(3420, 3450, 465, 360), {}, true);
    box("txtRegisterTimeLimit_1", twips(990, 3900, 525, 360), {}, true);
    box("txtIsRegister_1", twips(2370, 3900, 465, 360), {}, true);
    box("txtIsRemote_1", twips(4680, 3480, 1185, 315), {});
    box("txtVerMobile_1", twips(3420, 3900, 465, 360), {});
    box("txtIsPrintBar_1", twips(990, 4350, 525, 360), {});
    box("txtIsTillraDataTrans_1", twips(2370, 4350, 465, 360), {});
    box("cmdRead", twips(4170, 4140, 1785, 615), u"  看一看  [F9]"_qs);

    // Labels size themselves; only where they start is fixed.
    const auto label = [](const char *name, int left, int top, const QString &caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(left / 15, top / 15, -1, -1)
                            << caption << false << true;
    };
    label("Label1_0", 360, 600, u"序列号"_qs);
    label("Label2_0", 360, 990, u"站点数"_qs);
    label("Label3_0", 2130, 990, u"前"_qs);
    label("Label4_0", 3240, 990, u"后"_qs);
    label("Label2_2", 600, 1440, u"限期"_qs);
    label("Label4_2", 1920, 1440, u"注册"_qs);
    label("Label4_4", 4230, 630, u"版本"_qs);
    label("Label2_4", 4230, 1020, u"远程"_qs);
    label("Label2_5", 570, 1890, u"条码"_qs);
    label("Label2_8", 1950, 1890, u"实时"_qs);
    label("Label2_11", 3030, 1440, u"手机"_qs);
    label("Label1_1", 300, 3090, u"序列号"_qs);
    label("Label4_5", 4200, 3120, u"版本"_qs);
    label("Label2_1", 300, 3510, u"站点数"_qs);
    label("Label3_1", 2130, 3510, u"前"_qs);
    label("Label4_1", 3180, 3510, u"后"_qs);
    label("Label2_3", 510, 3960, u"限期"_qs);
    label("Label4_3", 1920, 3960, u"注册"_qs);
    label("Label2_7", 4200, 3540, u"远程"_qs);
    label("Label2_10", 2970, 3960, u"手机"_qs);
    label("Label2_6", 510, 4410, u"条码"_qs);
    label("Label2_9", 1920, 4410, u"实时"_qs);
}

void tst_FullDog::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, locked);
    QFETCH(bool, enabled);

    auto *w = m_window->findChild<QWidget *>(name);
    QVERIFY(w);
    // A negative width marks a caption row, where only the position is checked.
    if (geometry.width() < 0)
        QCOMPARE(w->pos(), geometry.topLeft());
    else
        QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->isEnabled(), enabled);

    // Edit boxes use System 12 point bold, the lists and captions SimSun (宋体) at 10.5 point.
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->isReadOnly(), locked);
        QCOMPARE(edit->font().family(), u"System"_qs);
        QCOMPARE(edit->font().pointSize(), 12);
        QVERIFY(edit->font().bold());
    } else if (auto *list = qobject_cast<QComboBox *>(w)) {
        QCOMPARE(list->currentText(), text);
        QVERIFY(!list->isEditable());
        QCOMPARE(list->font().family(), u"宋体"_qs);
        QCOMPARE(list->font().pointSizeF(), 10.5);
    } else if (auto *button = qobject_cast<ThreedButton *>(w)) {
        QCOMPARE(button->text(), text);
    } else if (auto *label = qobject_cast<QLabel *>(w)) {
        QCOMPARE(label->text(), text);
        QVERIFY(!label->autoFillBackground());
        QCOMPARE(label->font().family(), u"宋体"_qs);
        QCOMPARE(label->font().pointSizeF(), 10.5);
        // Numbered captions use the active caption colour; the serial counter is right-aligned.
        if (name.startsWith(u"Label"))
            QCOMPARE(label->palette().color(QPalette::WindowText), kActiveCaption);
        else if (name == u"lblSerNoPointCount")
            QVERIFY(label->alignment() & Qt::AlignRight);
    }
}

void tst_FullDog::tabOrder()
{
    // The read side's edition list comes before its serial, cmdRead comes before the read-side
    // flags, and txtVerMobile_0 comes last of all.
    const QStringList expected{u"txtSerNo_0"_qs, u"txtNetUserCount_0"_qs,
        u"txtNetUserCount_Pos_0"_qs, u"txtNetUserCount_Server_0"_qs, u"txtRegisterTimeLimit_0"_qs,
        u"txtIsRegister_0"_qs, u"cmbVersion_0"_qs, u"txtIsRemote_0"_qs, u"txtIsPrintBar_0"_qs,
        u"txtIsTillraDataTrans_0"_qs, u"cmdWrite"_qs, u"cmbVersion_1"_qs, u"txtSerNo_1"_qs,
        u"txtNetUserCount_1"_qs, u"txtNetUserCount_Pos_1"_qs, u"txtNetUserCount_Server_1"_qs,
        u"txtRegisterTimeLimit_1"_qs, u"txtIsRegister_1"_qs, u"cmdRead"_qs, u"txtIsPrintBar_1"_qs,
        u"txtIsRemote_1"_qs, u"txtIsTillraDataTrans_1"_qs, u"txtVerMobile_1"_qs,
        u"txtVerMobile_0"_qs};
    QStringList chain;
    QWidget *first = get(u"txtSerNo_0"_qs);
    QWidget *w = first;
    // Goes once round the circular focus chain from txtSerNo_0, keeping widgets that take Tab
    // focus and belong to this window.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->window() == m_window.get())
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first);
    // Widgets with no object name are dropped, so only named controls are compared.
    chain.removeAll(QString());
    QCOMPARE(chain, expected);
    // The serial box has focus when the window opens.
    QCOMPARE(QApplication::focusWidget(), first);
}

void tst_FullDog::readSideIsLocked()
{
    auto *list = get<QComboBox>(u"cmbVersion_1"_qs);
    // GetVersion(200) puts the read-side list on 丙版, the row whose code is 200.
    m_window->GetVersion(200);
    list->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), list);
    // Neither arrow keys, End, a letter nor a wheel notch may change the locked list.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_A})
        QTest::keyClick(list, key);
    // A wheel event with an angle delta of (0, -120), one notch downwards.
    QWheelEvent wheel(QPointF(5, 5), list->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
    QCOMPARE(list->currentText(), u"丙版"_qs);

    // The flag boxes of the read side are not locked.
    auto *flag = get(u"txtIsRemote_1"_qs);
    // Typing still works in a read-side flag box.
    flag->setFocus();
    QTest::keyClicks(flag, u"1"_qs);
    QCOMPARE(flag->text(), u"1"_qs);
}

void tst_FullDog::editionListsAfterLoad()
{
    for (const QString &name : {u"cmbVersion_0"_qs, u"cmbVersion_1"_qs}) {
        auto *list = get<QComboBox>(name);
        QStringList rows;
        QList<int> codes;
        for (int i = 0; i < list->count(); ++i) {
            rows << list->itemText(i);
            codes << list->itemData(i).toInt();
        }
        QCOMPARE(rows, (QStringList{u"甲版"_qs, u"乙版"_qs, u"丙版"_qs, u"丁版"_qs}));
        // The codes are not in display order: 丁版 is 150 yet follows 丙版 at 200. A code is matched
        // to its row, not to its position.
        QCOMPARE(codes, (QList<int>{0, 100, 200, 150}));
    }
    // The write list starts on 乙版 and the read list on no row at all.
    QCOMPARE(get<QComboBox>(u"cmbVersion_0"_qs)->currentIndex(), 1);
    QCOMPARE(get<QComboBox>(u"cmbVersion_1"_qs)->currentIndex(), -1);
    QVERIFY(get<ThreedPanel>(u"panGroup1"_qs)->isVisible());
}

void tst_FullDog::resetRestoresEditions_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("F3") << true;
    QTest::newRow("page hot spot") << false;
}

void tst_FullDog::resetRestoresEditions()
{
    QFETCH(bool, byKey);
    auto *write = get<QComboBox>(u"cmbVersion_0"_qs);
    auto *read = get<QComboBox>(u"cmbVersion_1"_qs);
    // Upsets all three things a reset restores: the write list on 丁版, the read list set from code
    // 0, and the page panel hidden.
    write->setCurrentIndex(3);
    m_window->GetVersion(0);
    get<ThreedPanel>(u"panGroup1"_qs)->hide();

    // With the page hidden the key goes to the window itself.
    QWidget *focused = m_window->focusWidget() ? m_window->focusWidget() : m_window.get();
    // F3 and a click on the page hot spot must both reset.
    if (byKey)
        QTest::keyClick(focused, Qt::Key_F3);
    else
        QTest::mouseClick(get<QLabel>(u"imgGroup_1"_qs), Qt::LeftButton);

    // Still 4 rows each, so the lists are filled afresh rather than added to; no key is touched.
    QCOMPARE(write->count(), 4);
    QCOMPARE(write->currentText(), u"乙版"_qs);
    QCOMPARE(read->count(), 4);
    QCOMPARE(read->currentIndex(), -1);
    QVERIFY(get<ThreedPanel>(u"panGroup1"_qs)->isVisible());
    QVERIFY(m_key.calls.empty());
}

void tst_FullDog::dragMovesOnlyWithTheLeftButtonAlone_data()
{
    QTest::addColumn<QList<Qt::MouseButton>>("buttons");
    QTest::addColumn<bool>("moves");
    QTest::newRow("left") << QList<Qt::MouseButton>{Qt::LeftButton} << true;
    QTest::newRow("right") << QList<Qt::MouseButton>{Qt::RightButton} << false;
    QTest::newRow("middle") << QList<Qt::MouseButton>{Qt::MiddleButton} << false;
    QTest::newRow("left and right")
        << QList<Qt::MouseButton>{Qt::LeftButton, Qt::RightButton} << false;
    QTest::newRow("hovering") << QList<Qt::MouseButton>{} << false;
}

void tst_FullDog::dragMovesOnlyWithTheLeftButtonAlone()
{
    QFETCH(QList<Qt::MouseButton>, buttons);
    QFETCH(bool, moves);
    auto *skin = get<QLabel>(u"img1"_qs);
    const QPoint start = m_window->pos();
    const QPoint grip(20, 300);
    const QPoint offset(37, -23);

    // Collects every button pressed, so each move carries the full set of held buttons.
    Qt::MouseButtons held;
    for (const Qt::MouseButton button : buttons) {
        QTest::mousePress(skin, button, Qt::NoModifier, grip);
        held |= button;
    }
    // QTest leaves a plain hover to the cursor, so that one is sent as it is.
    const auto moveTo = [&](const QPoint &local) {
        // The move itself presses no button; held gives the buttons down during the move.
        QMouseEvent move(
            QEvent::MouseMove, local, skin->mapToGlobal(local), Qt::NoButton, held, Qt::NoModifier);
        QApplication::sendEvent(skin, &move);
    };
    moveTo(grip + offset);
    // Only the left button alone moves the window, by exactly the pointer's offset of (37, -23).
    QTRY_COMPARE(m_window->pos(), moves ? start + offset : start);

    // The pointer, still at the same place on the screen, is on the same spot of the skin.
    const QPoint pointer = skin->mapToGlobal(grip + offset) - (moves ? offset : QPoint());
    // Once the window has moved, the pointer's screen point maps back to grip. A second move there
    // must leave the window where it is, so a drag follows the point grabbed and does not add the
    // offset again.
    QCOMPARE(skin->mapFromGlobal(pointer), moves ? grip : grip + offset);
    moveTo(skin->mapFromGlobal(pointer));
    QCOMPARE(m_window->pos(), moves ? start + offset : start);

    // Releases every button, so none stays pressed for the next row.
    for (const Qt::MouseButton button : buttons)
        QTest::mouseRelease(skin, button, Qt::NoModifier, grip);
}

void tst_FullDog::minimiseAndExitHotSpots()
{
    // A right click is ignored; only the left button minimises.
    QTest::mouseClick(get<QLabel>(u"imgMinWindows"_qs), Qt::RightButton);
    QVERIFY(!m_window->isMinimized());
    QTest::mouseClick(get<QLabel>(u"imgMinWindows"_qs), Qt::LeftButton);
    QVERIFY(m_window->isMinimized());

    m_window->showNormal();
    // The window must be shown again before its exit spot can be clicked.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTest::mouseClick(get<QLabel>(u"imgExit"_qs), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_key.calls.empty());
}

void tst_FullDog::escapeClosesFromAnyField_data()
{
    QTest::addColumn<QString>("control");
    // Includes read-only fields, the read-side flags and both buttons.
    for (const char *name : {"txtSerNo_0", "cmbVersion_0", "txtVerMobile_0", "cmdWrite",
             "cmbVersion_1", "txtIsRegister_1", "txtIsRemote_1", "cmdRead"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_FullDog::escapeClosesFromAnyField()
{
    QFETCH(QString, control);
    auto *w = m_window->findChild<QWidget *>(control);
    w->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w);

    QTest::keyClick(w, Qt::Key_Escape);

    // Escape closes the window without touching any key.
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_key.calls.empty());
}

void tst_FullDog::functionKeys_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<std::string>("command");
    // Each control gets an F8 row, which must write, and an F9 row, which must read.
    for (const char *control : {"txtSerNo_0", "cmbVersion_0", "cmdWrite", "cmbVersion_1",
             "txtIsRegister_1", "txtVerMobile_0"}) {
        QTest::addRow("F8 in %s", control) << control << int(Qt::Key_F8) << std::string("WriteKey");
        QTest::addRow("F9 in %s", control) << control << int(Qt::Key_F9) << std::string("ReadKey");
    }
}

void tst_FullDog::functionKeys()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(std::string, command);
    auto *w = m_window->findChild<QWidget *>(control);
    w->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w);

    QTest::keyClick(w, Qt::Key(key));

    // Exactly one call, so the key press is handled once. Exactly one key object is created for
    // it.
    QCOMPARE(std::count(m_key.calls.begin(), m_key.calls.end(), command), 1);
    QCOMPARE(m_key.created, 1);
    QVERIFY(m_window->isVisible());
}

void tst_FullDog::enterWalksTheWriteSide()
{
    // Enter skips the disabled txtIsRegister_0 and txtVerMobile_0 and ends on cmdWrite, unlike the
    // Tab order.
    const QStringList walk{u"txtSerNo_0"_qs, u"txtNetUserCount_0"_qs, u"txtNetUserCount_Pos_0"_qs,
        u"txtNetUserCount_Server_0"_qs, u"txtRegisterTimeLimit_0"_qs, u"cmbVersion_0"_qs,
        u"txtIsRemote_0"_qs, u"txtIsPrintBar_0"_qs, u"txtIsTillraDataTrans_0"_qs, u"cmdWrite"_qs};
    get(walk[0])->setFocus();
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), walk[0]);
    for (qsizetype i = 1; i < walk.size(); ++i) {
        // Each Return goes to whatever has focus now, so the walk follows the window's own moves.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), walk[i]);
    }

    // In an edition list the arrows move through the list, not through the fields.
    auto *list = get<QComboBox>(u"cmbVersion_0"_qs);
    list->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), list);
    // From 乙版, Down gives 丙版, and Up twice gives 甲版.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentText(), u"丙版"_qs);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->currentText(), u"甲版"_qs);
    // Lets any queued focus change take place before focus is checked.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), list);
    QVERIFY(m_key.calls.empty());
}

void tst_FullDog::readCallsAndFillsTheReadSide()
{
    get(u"txtSerNo_1"_qs)->setText(u"old"_qs);
    // The key's values include both int16 limits, 32767 and -32768, and a negative count; each
    // must appear as written.
    m_key.key.SerNo = "序列-7";
    m_key.key.NetUserCount = 12;
    m_key.key.NetUserCount_Server = -3;
    m_key.key.NetUserCount_Pos = 32767;
    m_key.key.RegisterTimeLimit = -32768;
    m_key.key.IsRegister = 1;
    m_key.key.IsPrintBar = true;
    m_key.key.IsRemote = false;
    m_key.key.IsTillraDataTrans = true;
    m_key.key.VerMobile = true;
    m_key.key.Version = 150;
    // Saved so the read can be shown to leave the write side alone.
    const QStringList writeSide = texts(kWriteSide);

    m_window->cmdRead_Click();

    // The read creates one key object, sets the data path, and calls ReadKey. It then gets each
    // field in read-side order, gets Version last, and finally releases the key.
    const Calls expected{"create", R"(SetDataPath E:\DuVude\vididozuzov\Test\)", "ReadKey",
        "get SerNo", "get NetUserCount", "get NetUserCount_Server", "get NetUserCount_Pos",
        "get RegisterTimeLimit", "get IsRegister", "get IsPrintBar", "get IsRemote",
        "get IsTillraDataTrans", "get VerMobile", "get Version", "release"};
    QCOMPARE(m_key.calls, expected);
    QCOMPARE(texts(kReadSide),
        (QStringList{u"序列-7"_qs, u"12"_qs, u"-3"_qs, u"32767"_qs, u"-32768"_qs, u"1"_qs, u"1"_qs,
            u"0"_qs, u"1"_qs, u"1"_qs}));
    // Code 150 shows as 丁版, and the flags show as 1 and 0.
    QCOMPARE(get<QComboBox>(u"cmbVersion_1"_qs)->currentText(), u"丁版"_qs);
    QCOMPARE(texts(kWriteSide), writeSide);
    QVERIFY(m_messages.shown.isEmpty());
}

void tst_FullDog::readShowsTheEdition_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("row");
    QTest::newRow("甲版") << 0 << 0;
    QTest::newRow("乙版") << 100 << 1;
    QTest::newRow("丙版") << 200 << 2;
    // Code 150 maps to row 3 although row 2 has the larger code. Unknown and negative codes clear
    // the list to -1 and show no message.
    QTest::newRow("丁版 after 丙版") << 150 << 3;
    QTest::newRow("unknown") << 7 << -1;
    QTest::newRow("negative") << -100 << -1;
}

void tst_FullDog::readShowsTheEdition()
{
    QFETCH(int, code);
    QFETCH(int, row);
    auto *list = get<QComboBox>(u"cmbVersion_1"_qs);
    // The list is given a selection first, so a code with no row must clear it.
    m_window->GetVersion(100);
    m_key.key.Version = static_cast<std::int16_t>(code);

    m_window->cmdRead_Click();

    QCOMPARE(list->currentIndex(), row);
    QCOMPARE(list->currentText(), row < 0 ? QString() : list->itemText(row));
    QVERIFY(m_messages.shown.isEmpty());
}

void tst_FullDog::writeCallsInOrder()
{
    fillWriteSide();
    for (const QString &name : kReadSide)
        get(name)->setText(u"shown before"_qs);
    // The read side shows old values, its list sits on 丙版, and focus is moved away. Each must
    // change after the write.
    m_window->GetVersion(200);
    get(u"txtIsRemote_0"_qs)->setFocus();
    const QStringList before = texts(kWriteSide);

    m_window->cmdWrite_Click();

    // The puts follow field order. IsRegister comes from the disabled box, Version is 150 from 丁版,
    // and the flags go as booleans. WriteKey and release come last.
    const Calls expected{"create", "put SerNo=HD2026-济南", "put NetUserCount=5",
        "put NetUserCount_Server=2", "put NetUserCount_Pos=3", "put RegisterTimeLimit=90",
        "put IsRegister=0", "put Version=150", "put IsPrintBar=true", "put IsRemote=false",
        "put IsTillraDataTrans=true", "put VerMobile=false", "WriteKey", "release"};
    QCOMPARE(m_key.calls, expected);
    // Only the ready-to-insert prompt is shown: Information, with OK and Cancel.
    QCOMPARE(m_messages.shown.size(), 1);
    QCOMPARE(m_messages.shown[0].text, u"我已经准备好了,请你插入狗!"_qs);
    QCOMPARE(m_messages.shown[0].title, u"提示"_qs);
    QCOMPARE(m_messages.shown[0].icon, frame::MessageIcon::Information);
    QCOMPARE(m_messages.shown[0].buttons, frame::MessageButtons::OkCancel);

    // Success switches the caption to the compact form.
    QCOMPARE(get<ThreedButton>(u"cmdWrite"_qs)->text(), u"写一写[F8]"_qs);
    // A successful write clears every read-side field and the read list, and sends focus back to
    // the serial box. The write side keeps what it held.
    QCOMPARE(texts(kReadSide), QStringList(kReadSide.size(), QString()));
    QCOMPARE(get<QComboBox>(u"cmbVersion_1"_qs)->currentIndex(), -1);
    QTRY_COMPARE(QApplication::focusWidget(), get(u"txtSerNo_0"_qs));
    QCOMPARE(texts(kWriteSide), before);
    QCOMPARE(get<QComboBox>(u"cmbVersion_0"_qs)->currentText(), u"丁版"_qs);
    QCOMPARE(m_key.key.Version, 150);
    QCOMPARE(m_key.key.IsRegister, 0);
}

void tst_FullDog::writeFlags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flag");
    // Only text that trims to exactly "0" writes false. Empty text, "00" and letters all write
    // true.
    QTest::newRow("0") << u"0"_qs << false;
    QTest::newRow("0 with blanks") << u" 0 "_qs << false;
    QTest::newRow("1") << u"1"_qs << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("00") << u"00"_qs << true;
    QTest::newRow("x") << u"x"_qs << true;
}

void tst_FullDog::writeFlags()
{
    QFETCH(QString, text);
    QFETCH(bool, flag);
    fillWriteSide();
    for (const QString &name : kFlagBoxes)
        get(name)->setText(text);

    m_window->cmdWrite_Click();

    const std::string value = flag ? "true" : "false";
    // The four flag puts are the 4 calls before the final WriteKey and release, which is why the
    // range runs from end()-6 to end()-2.
    const Calls puts(m_key.calls.end() - 6, m_key.calls.end() - 2);
    QCOMPARE(puts,
        (Calls{"put IsPrintBar=" + value, "put IsRemote=" + value, "put IsTillraDataTrans=" + value,
            "put VerMobile=" + value}));
    QCOMPARE(m_key.key.VerMobile, flag);

    // Read back, a flag shows as "1" or "0", whatever the box held.
    m_window->cmdRead_Click();
    // Read back, the flags show as "1" or "0" whatever the box held.
    QCOMPARE(get(u"txtIsPrintBar_1"_qs)->text(), flag ? u"1"_qs : u"0"_qs);
    QCOMPARE(get(u"txtVerMobile_1"_qs)->text(), flag ? u"1"_qs : u"0"_qs);
}

void tst_FullDog::writeWithoutEditionFails()
{
    fillWriteSide();
    // No edition is chosen.
    get<QComboBox>(u"cmbVersion_0"_qs)->setCurrentIndex(-1);
    get(u"txtSerNo_1"_qs)->setText(u"kept"_qs);

    m_window->cmdWrite_Click();

    // The puts stop before Version, there is no WriteKey, and the key is still released.
    const Calls expected{"create", "put SerNo=HD2026-济南", "put NetUserCount=5",
        "put NetUserCount_Server=2", "put NetUserCount_Pos=3", "put RegisterTimeLimit=90",
        "put IsRegister=0", "release"};
    QCOMPARE(m_key.calls, expected);
    // The stored record still equals a default LicenceRecord, so none of the earlier puts reached
    // it.
    QCOMPARE(m_key.key, keyaccess::LicenceRecord());
    // The insert prompt comes first and the error second. The read side and the caption stay as
    // they were.
    QCOMPARE(m_messages.shown.size(), 2);
    QCOMPARE(m_messages.shown[1].text, u"无效的属性数组索引"_qs);
    QCOMPARE(m_messages.shown[1].title, u"提示"_qs);
    QCOMPARE(m_messages.shown[1].icon, frame::MessageIcon::Information);
    QCOMPARE(get(u"txtSerNo_1"_qs)->text(), u"kept"_qs);
    QCOMPARE(get<ThreedButton>(u"cmdWrite"_qs)->text(), u"  写一写  [F8]"_qs);
}

void tst_FullDog::cancelChangesNothing()
{
    fillWriteSide();
    get(u"txtSerNo_1"_qs)->setText(u"kept"_qs);
    // The fake answers Cancel to the insert prompt.
    m_messages.answers = {frame::MessageAnswer::Cancel};

    m_window->cmdWrite_Click();

    // Cancelling after the key is created releases it with no puts and no write.
    QCOMPARE(m_key.calls, (Calls{"create", "release"}));
    QCOMPARE(get(u"txtSerNo_1"_qs)->text(), u"kept"_qs);
    QCOMPARE(get<ThreedButton>(u"cmdWrite"_qs)->text(), u"  写一写  [F8]"_qs);
    QCOMPARE(m_messages.shown.size(), 1);
}

void tst_FullDog::errorsAreShown_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("readSideAfter");
    const QString noKey = u"没有检测到加密狗，请插入加密狗后再试。"_qs;
    // A failure before any field is read leaves all read-side fields at "old".
    QStringList kept(kReadSide.size(), u"old"_qs);
    // A read that fails at get NetUserCount_Server keeps SerNo "S1" and NetUserCount "4", which
    // were read before it, and clears the rest.
    QStringList partly(kReadSide.size(), QString());
    partly[0] = u"S1"_qs;
    partly[1] = u"4"_qs;
    QTest::newRow("read: create") << false << u"create"_qs << noKey << kept;
    // When ReadKey fails, every read-side field is cleared, although no get ran.
    QTest::newRow("read: ReadKey")
        << false << u"ReadKey"_qs << noKey << QStringList(kReadSide.size(), QString());
    QTest::newRow("read: get NetUserCount_Server")
        << false << u"get NetUserCount_Server"_qs << noKey << partly;
    QTest::newRow("write: create") << true << u"create"_qs << noKey << kept;
    QTest::newRow("write: put Version") << true << u"put Version"_qs << noKey << kept;
    // An empty call name means no key failure is scripted. Instead a non-numeric count, "三", gives
    // the type mismatch message.
    QTest::newRow("write: bad count") << true << QString() << u"类型不匹配"_qs << kept;
}

void tst_FullDog::errorsAreShown()
{
    QFETCH(bool, write);
    QFETCH(QString, failingCall);
    QFETCH(QString, message);
    QFETCH(QStringList, readSideAfter);
    fillWriteSide();
    for (const QString &name : kReadSide)
        get(name)->setText(u"old"_qs);
    m_key.key.SerNo = "S1";
    m_key.key.NetUserCount = 4;
    // An empty call name takes the bad-count path: the Pos box gets text that is no number.
    if (failingCall.isEmpty())
        get(u"txtNetUserCount_Pos_0"_qs)->setText(u"三"_qs);
    else
        m_key.failAt(failingCall.toStdString(), KeyError(1001, message.toStdString()));
    const QStringList writeSide = texts(kWriteSide);

    if (write)
        m_window->cmdWrite_Click();
    else
        m_window->cmdRead_Click();

    // Every key object created is released, even when a call fails.
    QCOMPARE(m_key.alive, 0);
    // No error case may reach WriteKey.
    QCOMPARE(std::count(m_key.calls.begin(), m_key.calls.end(), "WriteKey"), 0);
    QCOMPARE(texts(kReadSide), readSideAfter);
    QCOMPARE(texts(kWriteSide), writeSide);
    QVERIFY(!m_messages.shown.isEmpty());
    // The error is the last message shown, with the Information icon and only an OK button. The
    // window stays open.
    QCOMPARE(m_messages.shown.last().text, message);
    QCOMPARE(m_messages.shown.last().title, u"提示"_qs);
    QCOMPARE(m_messages.shown.last().icon, frame::MessageIcon::Information);
    QCOMPARE(m_messages.shown.last().buttons, frame::MessageButtons::Ok);
    QVERIFY(m_window->isVisible());
}

void tst_FullDog::failedWriteKeyRestoresCaption()
{
    fillWriteSide();
    get(u"txtSerNo_1"_qs)->setText(u"kept"_qs);
    // WriteKey fails with the message the dialog should show.
    m_key.failAt("WriteKey", KeyError(1004, "写加密狗失败，请检查加密狗后再写一次。"));

    m_window->cmdWrite_Click();

    // The caption goes back to its spaced form, the key is still released, and the read side is
    // not cleared.
    QCOMPARE(get<ThreedButton>(u"cmdWrite"_qs)->text(), u"  写一写  [F8]"_qs);
    QCOMPARE(m_key.calls.back(), std::string("release"));
    QCOMPARE(m_key.alive, 0);
    QCOMPARE(m_messages.shown.size(), 2);
    QCOMPARE(m_messages.shown[1].text, u"写加密狗失败，请检查加密狗后再写一次。"_qs);
    QCOMPARE(get(u"txtSerNo_1"_qs)->text(), u"kept"_qs);

    // A later failure puts back the caption of the success before it, not the first one.
    m_key = FakeKeyScript();
    // A fresh key and window; m_messages is kept, so it goes on collecting messages.
    m_window = std::make_unique<FullDog>(frame::Services{m_key.factory(), &m_messages});
    fillWriteSide();
    m_window->cmdWrite_Click();
    // The first write succeeds and sets the compact caption. The failing write after it must leave
    // that caption, not the starting one.
    QCOMPARE(get<ThreedButton>(u"cmdWrite"_qs)->text(), u"写一写[F8]"_qs);
    m_key.failAt("WriteKey", KeyError(1004, "写加密狗失败"));
    m_window->cmdWrite_Click();
    QCOMPARE(get<ThreedButton>(u"cmdWrite"_qs)->text(), u"写一写[F8]"_qs);
}

void tst_FullDog::serialLengthWarning()
{
    auto *box = get(u"txtSerNo_0"_qs);
    auto *counter = get<QLabel>(u"lblSerNoPointCount"_qs);
    auto *warning = get<QLabel>(u"lblWarn"_qs);
    const QColor normal = QGuiApplication::palette().color(QPalette::WindowText);
    const QColor red(255, 0, 0);
    // Checks the counter text, the colour shared by the counter and the serial text, and whether
    // the warning shows.
    const auto check = [&](const QString &count, const QColor &colour, bool warned) {
        QCOMPARE(counter->text(), count);
        QCOMPARE(counter->palette().color(QPalette::WindowText), colour);
        QCOMPARE(box->palette().color(QPalette::Text), colour);
        QCOMPARE(warning->isVisible(), warned);
    };
    QCOMPARE(counter->text(), QString());
    QVERIFY(!warning->isVisible());

    box->setFocus();
    // Twelve characters show "12 位" in the normal colour, with no warning.
    QTest::keyClicks(box, u"HD2026JN0001"_qs);
    check(u"12 位"_qs, normal, false);
    QTest::keyClick(box, Qt::Key_5);
    // A 13th character turns the counter and the serial red and shows the warning.
    check(u"13 位"_qs, red, true);
    QCOMPARE(warning->text(), u"错了！错了！写错了！"_qs);
    QCOMPARE(warning->palette().color(QPalette::WindowText), red);
    // The warning fills its background and is exactly as wide as its text.
    QVERIFY(warning->autoFillBackground());
    QCOMPARE(warning->width(), warning->sizeHint().width());
    QTest::keyClick(box, Qt::Key_6);
    check(u"14 位"_qs, red, true);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Backspace);
    // Deleting back to 12 characters restores the normal colour and hides the warning.
    check(u"12 位"_qs, normal, false);

    // The warning does not stop a write, and the read side's serial has no counter.
    get(u"txtSerNo_1"_qs)->setText(u"ABCDEFGHIJKLMNOP"_qs);
    // A long serial on the read side leaves the counter at 12.
    check(u"12 位"_qs, normal, false);
    box->setText(u"ABCDEFGHIJKLMNOP"_qs);
    m_window->cmdWrite_Click();
    // A 16-character serial is still written to the key whole.
    QCOMPARE(m_key.key.SerNo, std::string("ABCDEFGHIJKLMNOP"));
}

QTEST_MAIN(tst_FullDog)
#include "tst_fulldog.moc"
