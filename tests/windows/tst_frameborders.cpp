#include "windowbyname.h"

#include "fakekey.h"
#include "fakemessages.h"

#include "frame/framestyle.h"
#include "frame/threed.h"

#include <QGroupBox>
#include <QImage>
#include <QtTest>

#include <memory>

namespace {

// The inside of a frame's border in device pixels: from the first pixel past the top, left,
// right and bottom lines as the frame paints them, without its children.
struct Border
{
    QRect inside;
    bool captionOnLine = false;
};

bool opaque(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) != 0;
}

// Scans from `from` in steps of `step` over the line and returns the first clear pixel past it,
// or -1 when there is no line.
int pastLine(const QImage &image, QPoint from, QPoint step)
{
    QPoint p = from;
    const auto inside = [&image](QPoint q) { return image.rect().contains(q); };
    while (inside(p) && !opaque(image, p.x(), p.y()))
        p += step;
    if (!inside(p))
        return -1;
    while (inside(p) && opaque(image, p.x(), p.y()))
        p += step;
    return step.x() != 0 ? p.x() : p.y();
}

Border groupBoxBorder(QGroupBox &box)
{
    const qreal ratio = box.devicePixelRatioF();
    QImage image(box.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    box.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());

    // Columns and rows away from the caption, which sits at the top left.
    const int column = image.width() * 7 / 8;
    const int row = image.height() * 3 / 4;
    Border border;
    const int top = pastLine(image, {column, 0}, {0, 1});
    const int bottom = pastLine(image, {column, image.height() - 1}, {0, -1});
    const int left = pastLine(image, {0, row}, {1, 0});
    const int right = pastLine(image, {image.width() - 1, row}, {-1, 0});
    if (top < 0 || bottom < 0 || left < 0 || right < 0)
        return border;
    border.inside = QRect(QPoint(left, top), QPoint(right, bottom));

    // The top line's first row; where the caption interrupts it, the caption's ink lies both
    // above and below that row.
    int line = 0;
    while (!opaque(image, column, line))
        ++line;
    bool above = false;
    bool below = false;
    for (int x = left; x < column; ++x) {
        if (opaque(image, x, line))
            continue;
        for (int y = 0; y < line; ++y)
            above = above || opaque(image, x, y);
        for (int y = line + 1; y <= bottom; ++y)
            below = below || opaque(image, x, y);
    }
    border.captionOnLine = above && below;
    return border;
}

} // namespace

// Every frame in every window draws its caption on its top line, and every child that shows
// lies inside the frame's border. Runs at a scale factor of 1 and of 2.
class tst_FrameBorders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void childrenInsideBorders_data();
    void childrenInsideBorders();

private:
    FakeKeyScript m_key;
    FakeMessages m_messages;
};

void tst_FrameBorders::initTestCase()
{
    frame::installFrameStyle(*qApp);
}

void tst_FrameBorders::childrenInsideBorders_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("frames");
    QTest::newRow("main") << u"main"_qs << 3;
    QTest::newRow("extended") << u"extended"_qs << 1;
    QTest::newRow("viewer") << u"viewer"_qs << 1;
    QTest::newRow("login") << u"login"_qs << 1;
}

void tst_FrameBorders::childrenInsideBorders()
{
    QFETCH(QString, window);
    QFETCH(int, frames);
    const auto w = windowByName(window, {m_key.factory(), &m_messages});
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    QStringList faults;
    int checked = 0;
    const auto containers = w->findChildren<QWidget *>();
    for (QWidget *container : containers) {
        auto *box = qobject_cast<QGroupBox *>(container);
        if (!box && !qobject_cast<ThreedPanel *>(container))
            continue;
        ++checked;
        const qreal ratio = container->devicePixelRatioF();
        QRect inside;
        if (box) {
            const Border border = groupBoxBorder(*box);
            inside = border.inside;
            if (inside.isNull())
                faults << u"%1: no border found"_qs.arg(box->objectName());
            if (!box->title().isEmpty() && !border.captionOnLine)
                faults << u"%1: the caption is not on the top line"_qs.arg(box->objectName());
        } else {
            const QRect contents = container->contentsRect();
            inside = QRect(contents.topLeft() * ratio, contents.size() * ratio);
        }
        for (QWidget *child : container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // Controls placed wholly outside a frame are clipped away and never show.
            if (!child->isVisibleTo(w.get()) || !child->geometry().intersects(container->rect()))
                continue;
            const QRect shown(child->pos() * ratio, child->size() * ratio);
            if (!inside.contains(shown))
                faults << u"%1 in %2: %3,%4 %5×%6 crosses the border inside %7,%8 %9×%10"_qs
                              .arg(child->objectName(), container->objectName())
                              .arg(shown.x())
                              .arg(shown.y())
                              .arg(shown.width())
                              .arg(shown.height())
                              .arg(inside.x())
                              .arg(inside.y())
                              .arg(inside.width())
                              .arg(inside.height());
        }
    }
    QCOMPARE(checked, frames);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

QTEST_MAIN(tst_FrameBorders)
#include "tst_frameborders.moc"
