/*
 * Opens named windows through windowByName with a fake key script and fake messages, and checks
 * how they behave at a device pixel ratio of 2. It checks three things: pictures are held at
 * double density, the skin reaches the screen without rescaling, and shown text fits its controls.
 * Every test goes through open, which shows the window and ends the whole run if it is never
 * exposed. Each test then inspects children that it finds by object name.
 */
#include "../windowbyname.h"
#include "windows/extended/skinlayout.h"

#include "fakekey.h"
#include "fakemessages.h"

#include "frame/threed.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <memory>

// Runs with QT_SCALE_FACTOR=2; textFits also runs alone at a scale factor of 1.
class tst_HighDpi : public QObject
{
    Q_OBJECT

private slots:
    void extendedPicturesAreDense();
    void extendedSkinIsShownPixelForPixel();
    void textFits_data();
    void textFits();

private:
    // Uses qFatal rather than QVERIFY, because QVERIFY returns from the function on failure and so
    // cannot be used in a function that returns a widget.
    std::unique_ptr<QWidget> open(const QString &window);

    FakeKeyScript m_key;
    FakeMessages m_messages;
};

std::unique_ptr<QWidget> tst_HighDpi::open(const QString &window)
{
    auto w = windowByName(window, {m_key.factory(), &m_messages});
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        qFatal("window %s not shown", qPrintable(window));
    return w;
}

void tst_HighDpi::extendedPicturesAreDense()
{
    const auto window = open(u"extended"_qs);
    // The window paints at ratio 2, while its size stays the skin's logical size.
    QCOMPARE(window->devicePixelRatioF(), 2.0);
    QCOMPARE(window->size(), skin::kWindowRect.size());

    const auto *buttonRead = window->findChild<ThreedButton *>(u"cmdRead"_qs);
    const auto *buttonWrite = window->findChild<ThreedButton *>(u"cmdWrite"_qs);
    QVERIFY(buttonRead && buttonWrite);
    // Pairs each picture with its logical size. At ratio 2 a logical 30x20 picture must be a 60x40
    // pixmap whose device-independent size is 30x20 again.
    const std::pair<QPixmap, QSize> pictures[] = {
        {window->findChild<QLabel *>(u"img1"_qs)->pixmap(), skin::kSkinSize},
        {window->findChild<ThreedPanel *>(u"panGroup1"_qs)->picture(), skin::kPageSize},
        {buttonRead->picture(), skin::kButtonSize},
        {buttonWrite->picture(), skin::kButtonSize},
        {buttonWrite->cursor().pixmap(), skin::kPointerSize},
    };
    for (const auto &[picture, size] : pictures) {
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        QCOMPARE(picture.size(), size * 2);
        QCOMPARE(picture.deviceIndependentSize(), QSizeF(size));
    }
    // The cursor's hot spot is compared in logical coordinates, not in pixmap pixels.
    QCOMPARE(buttonWrite->cursor().hotSpot(), skin::kPointerHotSpot);
}

// The title bar on screen holds exactly the dense skin's pixels: nothing was scaled up.
void tst_HighDpi::extendedSkinIsShownPixelForPixel()
{
    const auto window = open(u"extended"_qs);
    const QPixmap skin = window->findChild<QLabel *>(u"img1"_qs)->pixmap();
    // The strip starts 40 from the left, is 400 wide and spans the title bar's full height.
    const QRect titleText(40, 0, 400, skin::kTitleBar.height());
    // Grabbing at ratio 2 yields device pixels. Both images go to RGB32 so that a difference in
    // format or alpha cannot fail the pixel comparison.
    const QImage shown = window->grab(titleText).toImage().convertToFormat(QImage::Format_RGB32);
    // The skin pixmap is addressed in device pixels, so the strip's origin and size are doubled: x
    // 40 becomes 80 and width 400 becomes 800.
    const QImage painted = skin.toImage()
                               .copy(QRect(titleText.topLeft() * 2, titleText.size() * 2))
                               .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), titleText.size() * 2);
    QCOMPARE(shown.devicePixelRatio(), 2.0);
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            // Stops at the first differing pixel and reports its device coordinates.
            if (shown.pixel(x, y) != painted.pixel(x, y))
                QFAIL(qPrintable(u"pixel %1,%2 differs"_qs.arg(x).arg(y)));
        }
    }
}

void tst_HighDpi::textFits_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("serial");
    // A long serial fills the counters and, on the extended window, raises the warning.
    const QString longSerial = u"HD2026-济南-00000001"_qs;
    QTest::newRow("main") << u"main"_qs << QString();
    QTest::newRow("main, long serial") << u"main"_qs << longSerial;
    QTest::newRow("extended") << u"extended"_qs << QString();
    QTest::newRow("extended, long serial") << u"extended"_qs << longSerial;
    QTest::newRow("viewer") << u"viewer"_qs << QString();
    QTest::newRow("login") << u"login"_qs << QString();
}

// No shown label or button has text wider than the room its control gives it.
void tst_HighDpi::textFits()
{
    QFETCH(QString, window);
    QFETCH(QString, serial);
    const auto w = open(window);
    if (!serial.isEmpty())
        w->findChild<QLineEdit *>(u"txtSerNo_0"_qs)->setText(serial);

    QStringList clipped;
    int measured = 0;
    // findChildren searches recursively, so controls nested inside panels are measured too.
    const auto controls = w->findChildren<QWidget *>();
    for (const QWidget *control : controls) {
        QString text;
        int room = control->contentsRect().width();
        if (const auto *label = qobject_cast<const QLabel *>(control)) {
            text = label->text();
            // Takes a margin off each side. A negative indent, which QLabel uses for an automatic
            // indent, counts as zero.
            room -= 2 * label->margin() + qMax(label->indent(), 0);
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
            text = button->text();
        }
        // Skips controls without text and those hidden inside the window.
        if (text.isEmpty() || !control->isVisibleTo(w.get()))
            continue;
        ++measured;
        // Passing the control as the paint device makes the metrics follow that control's screen.
        const qreal needed = QFontMetricsF(control->font(), control).horizontalAdvance(text);
        if (needed > room)
            clipped << u"%1 \"%2\" needs %3, has %4"_qs.arg(control->objectName(), text)
                           .arg(needed)
                           .arg(room);
    }
    // Requiring a few measured controls keeps an empty scan from passing vacuously.
    QVERIFY(measured >= 3);
    // Comparing against an empty list makes a failure print every clipped control with its needed
    // and available width.
    QCOMPARE(clipped, QStringList());
}

QTEST_MAIN(tst_HighDpi)
#include "tst_highdpi.moc"
