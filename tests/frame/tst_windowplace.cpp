/*
 * Checks frame::saveWindowPlace and restoreWindowPlace against a lanyao.ini in a temporary folder.
 * A window is saved under a key, then a fresh 400×300 window is restored from that key and must
 * get the expected size, the expected position or a centred one, and the expected maximised state.
 * The rows are all built from the primary screen's available area. They show that a window off the
 * screen, with its top edge above it, or with only a corner on it, opens centred at its saved
 * size. The second test checks that saving an unchanged place leaves the file as it was,
 * hand-written lines included.
 */
#include "frame/windowplace.h"

#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

// A resizable window's place, kept when it is closed and taken again when it is next opened:
// as it was left, but never where it could not be taken hold of.
class tst_WindowPlace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensWhereItWasLeft_data();
    void opensWhereItWasLeft();
    void anUnchangedPlaceIsNotWrittenAgain();

private:
    // The available geometry leaves out task bars. Building every row from it keeps the
    // expectations right on any screen size.
    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
};

void tst_WindowPlace::init()
{
    // Each test gets its own QSettings object over the same file name in the temporary folder.
    m_settings = std::make_unique<QSettings>(
        m_dir.filePath(QStringLiteral("lanyao.ini")), QSettings::IniFormat);
}

void tst_WindowPlace::cleanup()
{
    // The settings object is destroyed before the file is removed, so a final write from it cannot
    // bring the file back for the next test.
    m_settings.reset();
    QFile::remove(m_dir.filePath(QStringLiteral("lanyao.ini")));
}

void tst_WindowPlace::opensWhereItWasLeft_data()
{
    // Where the window was when it was closed (none: never closed), and how it opens next.
    QTest::addColumn<std::optional<QRect>>("closedAt");
    QTest::addColumn<bool>("closedMaximized");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<std::optional<QPoint>>("position"); // none: centred on the screen
    QTest::addColumn<bool>("maximized");

    const QRect area = screenArea();
    // 30 pixels right of and 40 below the area's top-left corner: well inside the area on any
    // screen.
    const QPoint inside = area.topLeft() + QPoint(30, 40);
    QTest::newRow("never closed: its own size, centred")
        << std::optional<QRect>() << false << QSize(400, 300) << std::optional<QPoint>() << false;
    QTest::newRow("on the screen: as it was left")
        << std::optional(QRect(inside, QSize(500, 350))) << false << QSize(500, 350)
        << std::optional(inside) << false;
    QTest::newRow("maximised: maximised, over the place it was left")
        << std::optional(QRect(inside, QSize(500, 350))) << true << QSize(500, 350)
        << std::optional(inside) << true;
    // Saved at twice the area's size. For a 1920×1040 area that is 3840×2080, which must come back
    // as 1920×1040 at the area's top-left.
    QTest::newRow("larger than the screen now: no larger than it")
        << std::optional(QRect(area.topLeft(), area.size() * 2)) << false << area.size()
        << std::optional(area.topLeft()) << false;
    // The saved rectangle starts 2000 right of and 1000 below the bottom-right corner, so none of
    // it is on the screen.
    QTest::newRow("off every screen: its size, centred")
        << std::optional(QRect(area.bottomRight() + QPoint(2000, 1000), QSize(500, 350))) << false
        << QSize(500, 350) << std::optional<QPoint>() << false;
    // The top edge is 200 pixels above the area, so the window is centred even though most of it
    // would be visible.
    QTest::newRow("top edge above the screen: centred")
        << std::optional(QRect(area.topLeft() + QPoint(100, -200), QSize(500, 350))) << false
        << QSize(500, 350) << std::optional<QPoint>() << false;
    // The left edge is 40 pixels from the right of the area, so only a narrow strip would show.
    QTest::newRow("only a corner on the screen: centred")
        << std::optional(QRect(QPoint(area.right() - 40, area.top() + 100), QSize(500, 350)))
        << false << QSize(500, 350) << std::optional<QPoint>() << false;
}

void tst_WindowPlace::opensWhereItWasLeft()
{
    QFETCH(std::optional<QRect>, closedAt);
    QFETCH(bool, closedMaximized);
    QFETCH(QSize, size);
    QFETCH(std::optional<QPoint>, position);
    QFETCH(bool, maximized);

    // The closed window is shown and exposed before saving, so the saved geometry is the one the
    // window system actually gave it; maximising is awaited with QTRY because it completes
    // asynchronously.
    if (closedAt) {
        QWidget closed;
        closed.resize(closedAt->size());
        closed.move(closedAt->topLeft());
        closed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&closed));
        if (closedMaximized) {
            closed.showMaximized();
            QTRY_VERIFY(closed.isMaximized());
        }
        frame::saveWindowPlace(closed, *m_settings, QStringLiteral("ledger"));
        m_settings->sync();
        QCOMPARE(m_settings->status(), QSettings::NoError);
        // In the user's lanyao.ini, where an administrator finds it.
        QVERIFY(QSettings(m_settings->fileName(), QSettings::IniFormat)
                    .contains(QStringLiteral("windows/ledger/size")));
    }

    QWidget window;
    window.resize(400, 300);
    frame::restoreWindowPlace(window, *m_settings, QStringLiteral("ledger"));
    QCOMPARE(window.size(), size);
    if (position) {
        QCOMPARE(window.pos(), *position);
    } else {
        // Centring is judged by the frame's centre against the area's centre, allowing 2 pixels in
        // all for rounding when a size is odd.
        const QPoint offCentre = window.frameGeometry().center() - screenArea().center();
        QVERIFY2(offCentre.manhattanLength() <= 2,
            qPrintable(QStringLiteral("%1,%2").arg(window.x()).arg(window.y())));
    }
    QCOMPARE(window.windowState().testFlag(Qt::WindowMaximized), maximized);
}

// The line appended by hand survives the second save only if that save writes nothing. Moving 10
// pixels then has to write the new position, which is read back through a separate QSettings.
void tst_WindowPlace::anUnchangedPlaceIsNotWrittenAgain()
{
    // What the operator or an administrator wrote into lanyao.ini is rewritten only when the
    // window has a new place to keep.
    QWidget window;
    window.resize(500, 350);
    window.move(screenArea().topLeft() + QPoint(30, 40));
    frame::saveWindowPlace(window, *m_settings, QStringLiteral("production"));
    m_settings->sync();
    QFile file(m_settings->fileName());
    QVERIFY(file.open(QIODevice::Append));
    file.write("; written by hand\n");
    file.close();

    frame::saveWindowPlace(window, *m_settings, QStringLiteral("production"));
    m_settings->sync();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("; written by hand"));
    file.close();

    window.move(window.pos() + QPoint(10, 0));
    frame::saveWindowPlace(window, *m_settings, QStringLiteral("production"));
    m_settings->sync();
    QCOMPARE(QSettings(m_settings->fileName(), QSettings::IniFormat)
                 .value(QStringLiteral("windows/production/position"))
                 .toPoint(),
        window.pos());
}

QTEST_MAIN(tst_WindowPlace)
#include "tst_windowplace.moc"
