// Paints the extended window's pictures into the folder named on the command line: the skin,
// the editor page, the button face, the pointer and the icon. It runs at build time, so the
// pictures are reproducible from the source alone. The window's pictures come twice: at their
// size, and with twice the pixels for screens at a scale factor of 2.

#include "skinlayout.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <utility>

namespace {

const QColor kNavyDark(0x14, 0x2c, 0x55);
const QColor kNavy(0x21, 0x4a, 0x86);
const QColor kNavyLight(0x3a, 0x6e, 0xb5);
const QColor kGold(0xf2, 0xb1, 0x34);
const QColor kGoldDark(0xb9, 0x7a, 0x12);
const QColor kPaper(0xf4, 0xf7, 0xfb);
const QColor kSideTop(0xe3, 0xeb, 0xf5);
const QColor kSideBottom(0xc9, 0xd7, 0xea);
const QColor kInk(0x0a, 0x24, 0x6a);

QFont uiFont(int pixelSize, bool bold = false)
{
    QFont font(QStringLiteral(u"Noto Sans CJK SC"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QLinearGradient vertical(const QRectF &r, const QColor &top, const QColor &bottom)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// A rounded, bevelled button face: a gradient body, a light upper gloss and a dark rim.
void paintBevelButton(QPainter &p, const QRectF &r, const QColor &top, const QColor &bottom,
    const QColor &rim, qreal radius)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = r.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(rim, 1));
    p.setBrush(vertical(body, top, bottom));
    p.drawRoundedRect(body, radius, radius);
    QRectF gloss = body.adjusted(1.5, 1.5, -1.5, 0);
    gloss.setHeight(body.height() * 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(gloss, QColor(255, 255, 255, 110), QColor(255, 255, 255, 25)));
    p.drawRoundedRect(gloss, radius - 1, radius - 1);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    p.restore();
}

// Text with a one-pixel shadow, for captions on dark backgrounds.
void paintShadowedText(QPainter &p, const QRectF &r, int flags, const QString &text,
    const QColor &colour, const QColor &shadow)
{
    p.setPen(shadow);
    p.drawText(r.translated(1, 1), flags, text);
    p.setPen(colour);
    p.drawText(r, flags, text);
}

// A key lying diagonally: a round bow with a hole, a shaft and two bits.
void paintKey(QPainter &p, const QRectF &r, const QColor &fill, const QColor &edge)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(r.topLeft());
    p.scale(r.width() / 32.0, r.height() / 32.0);
    QPainterPath bow;
    bow.addEllipse(QPointF(11, 11), 7, 7);
    QPainterPath shaft;
    shaft.moveTo(14.5, 16.5);
    shaft.lineTo(17, 14);
    shaft.lineTo(28.5, 25.5);
    shaft.lineTo(26, 28);
    shaft.closeSubpath();
    QPainterPath bits;
    bits.addRect(QRectF(0, 0, 3.2, 4.5));
    bits = QTransform().translate(21.5, 22.2).rotate(45).map(bits);
    QPainterPath bit2;
    bit2.addRect(QRectF(0, 0, 3.2, 3.5));
    bit2 = QTransform().translate(25.3, 26.0).rotate(45).map(bit2);
    QPainterPath hole;
    hole.addEllipse(QPointF(9.5, 9.5), 2.4, 2.4);
    const QPainterPath key = bow.united(shaft).united(bits).united(bit2).subtracted(hole);
    p.setPen(QPen(edge, 1.2));
    QRadialGradient shine(QPointF(9, 8), 14);
    shine.setColorAt(0, fill.lighter(135));
    shine.setColorAt(1, fill);
    p.setBrush(shine);
    p.drawPath(key);
    p.restore();
}

// An empty picture of the given size in logical pixels with ratio device pixels to each, so the
// drawing code is the same at every density.
QImage canvas(QSize size, int ratio, QImage::Format format)
{
    QImage image(size * ratio, format);
    image.setDevicePixelRatio(ratio);
    return image;
}

void paintIcon(QPainter &p, const QRectF &r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(r.topLeft());
    p.scale(r.width() / 32.0, r.height() / 32.0);
    const QRectF plate(1.5, 1.5, 29, 29);
    p.setPen(QPen(kNavyDark, 1));
    p.setBrush(vertical(plate, kNavyLight, kNavyDark));
    p.drawRoundedRect(plate, 6, 6);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(plate.adjusted(1, 1, -1, -1), 5, 5);
    p.restore();
    paintKey(p,
        r.adjusted(r.width() * 0.06, r.height() * 0.06, -r.width() * 0.1, -r.height() * 0.1), kGold,
        kGoldDark);
}

// The title bar with the icon, the title and the minimise button.
void paintTitleBar(QPainter &p)
{
    using namespace skin;
    p.fillRect(kTitleBar, vertical(kTitleBar, kNavyLight, kNavy));
    p.fillRect(QRect(0, kTitleBar.bottom(), kTitleBar.width(), 1), kNavyDark);
    paintIcon(p, QRectF(8, 5, 24, 24));
    p.setFont(uiFont(15, true));
    paintShadowedText(p, QRectF(40, 0, 400, kTitleBar.height()), Qt::AlignVCenter | Qt::AlignLeft,
        QStringLiteral(u"泓岱公司加密狗工具 V1.0"), Qt::white, QColor(0, 0, 0, 120));

    // Minimise button: a light chip on the title bar with a bar glyph.
    paintBevelButton(
        p, kMinimiseButton, QColor(0x7f, 0xa6, 0xdb), QColor(0x4a, 0x78, 0xb8), kNavyDark, 4);
    p.fillRect(QRectF(kMinimiseButton.center().x() - 5, kMinimiseButton.center().y() + 3, 11, 3),
        Qt::white);
}

// The content background and the recess the editor page sits in.
void paintContent(QPainter &p)
{
    using namespace skin;
    const QRect content(kSideBar.right() + 1, kTitleBar.bottom() + 1,
        kWindowRect.width() - kSideBar.width(), kSideBar.height());
    p.fillRect(content, vertical(content, QColor(0xdc, 0xe6, 0xf2), QColor(0xc4, 0xd3, 0xe7)));
    const QRect recess = kPageArea.adjusted(-3, -3, 3, 3);
    p.setPen(QColor(0x8a, 0xa2, 0xc2));
    p.drawRect(recess.adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    p.drawLine(recess.bottomLeft() + QPoint(1, 0), recess.bottomRight());
    p.drawLine(recess.topRight() + QPoint(0, 1), recess.bottomRight());
}

// The side bar with the page button, the selected one.
void paintSideBar(QPainter &p)
{
    using namespace skin;
    p.fillRect(kSideBar, vertical(kSideBar, kSideTop, kSideBottom));
    p.fillRect(
        QRect(kSideBar.right(), kSideBar.top(), 1, kSideBar.height()), QColor(0x8a, 0xa2, 0xc2));
    paintBevelButton(
        p, kPageButton, QColor(0x4b, 0x86, 0xd0), QColor(0x1f, 0x4f, 0x93), kNavyDark, 5);
    paintKey(p, QRectF(kPageButton.left() + 12, kPageButton.top() + 8, 23, 23), kGold, kGoldDark);
    p.setFont(uiFont(16, true));
    paintShadowedText(p, QRectF(kPageButton).adjusted(38, 0, -4, 0),
        Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral(u"加密狗"), Qt::white,
        QColor(0, 0, 0, 110));
    // The page button is the selected one: a gold marker at its outer edge.
    p.fillRect(QRect(kSideBar.left(), kPageButton.top() + 6, 3, kPageButton.height() - 12), kGold);
}

// The keyboard reference on the side bar, and a large faint key at its foot.
void paintShortcuts(QPainter &p)
{
    using namespace skin;
    const QRect help(10, 112, 116, 150);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xa9, 0xbc, 0xd6));
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawRoundedRect(QRectF(help).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setFont(uiFont(13, true));
    p.setPen(kInk);
    p.drawText(
        help.adjusted(10, 8, -6, 0), Qt::AlignTop | Qt::AlignLeft, QStringLiteral(u"快捷键"));
    p.fillRect(
        QRect(help.left() + 10, help.top() + 30, help.width() - 20, 1), QColor(0xa9, 0xbc, 0xd6));
    const std::pair<const char16_t *, const char16_t *> keys[] = {
        {u"F8", u"写入加密狗"},
        {u"F9", u"读出加密狗"},
        {u"F3", u"版本复位"},
        {u"Enter", u"下一项"},
        {u"Esc", u"退出"},
    };
    int y = help.top() + 38;
    for (const auto &[key, meaning] : keys) {
        const QRectF chip(help.left() + 8, y, 38, 17);
        p.setPen(QColor(0x7f, 0x9d, 0xc4));
        p.setBrush(vertical(chip, Qt::white, QColor(0xdd, 0xe7, 0xf4)));
        p.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.setFont(uiFont(10, true));
        p.setPen(kInk);
        p.drawText(chip, Qt::AlignCenter, QString::fromUtf16(key));
        p.setFont(uiFont(12));
        p.setPen(QColor(0x33, 0x44, 0x5c));
        p.drawText(QRectF(chip.right() + 6, y - 1, 70, 19), Qt::AlignVCenter | Qt::AlignLeft,
            QString::fromUtf16(meaning));
        y += 22;
    }

    // A large faint key at the foot of the side bar.
    p.setOpacity(0.18);
    paintKey(p, QRectF(30, 290, 80, 80), kNavy, kNavyDark);
    p.setOpacity(1);
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The status bar with the exit button.
void paintStatusBar(QPainter &p)
{
    using namespace skin;
    p.fillRect(kStatusBar, vertical(kStatusBar, kNavy, kNavyDark));
    p.fillRect(QRect(0, kStatusBar.top(), kStatusBar.width(), 1), kNavyLight);
    p.setFont(uiFont(12));
    p.setPen(QColor(0xc6, 0xd6, 0xee));
    p.drawText(QRect(14, kStatusBar.top(), 400, kStatusBar.height()),
        Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral(u"插入加密狗后：F9 读出，F8 写入"));
    paintBevelButton(p, kExitButton, QColor(0xe0, 0x5d, 0x55), QColor(0xa8, 0x22, 0x1c),
        QColor(0x5c, 0x0e, 0x0b), 6);
    p.setFont(uiFont(15, true));
    paintShadowedText(
        p, kExitButton, Qt::AlignCenter, QStringLiteral(u"退出"), Qt::white, QColor(0, 0, 0, 120));
}

// The outer frame at the window's edge; what lies beyond it is never shown.
void paintOuterFrame(QPainter &p)
{
    using namespace skin;
    p.setPen(kNavyDark);
    p.setBrush(Qt::NoBrush);
    p.drawRect(kWindowRect.adjusted(0, 0, -1, -1));
    p.setPen(QColor(255, 255, 255, 60));
    p.drawLine(1, 1, kWindowRect.right() - 1, 1);
}

// The painter's state (pen, font, hints) runs on from one part to the next, in this order.
QImage paintSkin(int ratio)
{
    QImage image = canvas(skin::kSkinSize, ratio, QImage::Format_RGB32);
    image.fill(kNavyDark);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintTitleBar(p);
    paintContent(p);
    paintSideBar(p);
    paintShortcuts(p);
    paintStatusBar(p);
    paintOuterFrame(p);
    return image;
}

QImage paintPage(int ratio)
{
    QImage image = canvas(skin::kPageSize, ratio, QImage::Format_RGB32);
    QPainter p(&image);
    const QRect all(QPoint(), skin::kPageSize);
    p.fillRect(all, vertical(all, QColor(0xfd, 0xfe, 0xff), kPaper));

    // The read side sits on a slightly cooler band, so what the key holds stands apart from
    // what is about to be written.
    const QRect readBand(0, 182, all.width(), all.height() - 182);
    p.fillRect(readBand, vertical(readBand, QColor(0xe9, 0xf0, 0xf9), QColor(0xdf, 0xe8, 0xf4)));
    p.fillRect(QRect(12, readBand.top() - 1, all.width() - 24, 1), QColor(0xa9, 0xbc, 0xd6));
    p.fillRect(QRect(12, readBand.top(), all.width() - 24, 1), Qt::white);

    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto tag = [&p](const QRectF &r, const QString &text, const QColor &colour) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(r, 4, 4);
        p.setFont(uiFont(12, true));
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, text);
    };
    tag(QRectF(306, 8, 88, 20), QStringLiteral(u"写入加密狗"), kNavyLight);
    tag(QRectF(306, 172, 88, 20), QStringLiteral(u"加密狗内容"), QColor(0x3b, 0x8a, 0x6e));
    return image;
}

QImage paintButtonFace(int ratio)
{
    QImage image = canvas(skin::kButtonSize, ratio, QImage::Format_RGB32);
    image.fill(kPaper);
    QPainter p(&image);
    paintBevelButton(p, QRect(QPoint(), skin::kButtonSize), QColor(0xfb, 0xfd, 0xff),
        QColor(0xbf, 0xd3, 0xee), QColor(0x5f, 0x80, 0xb0), 6);
    return image;
}

// A pointing hand whose index finger ends at the pointer's hot spot.
QImage paintPointer(int ratio)
{
    QImage image = canvas(skin::kPointerSize, ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const auto rounded = [](const QRectF &r, qreal radius) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        return path;
    };
    const QPointF tip = skin::kPointerHotSpot;
    QPainterPath hand = rounded(QRectF(tip.x() - 2.5, tip.y() - 0.5, 6, 17), 3);
    hand = hand.united(rounded(QRectF(tip.x() + 3, 9, 5, 10), 2.5));
    hand = hand.united(rounded(QRectF(tip.x() + 7.5, 10, 5, 10), 2.5));
    hand = hand.united(rounded(QRectF(tip.x() + 12, 12, 4.5, 9), 2.2));
    hand = hand.united(rounded(QRectF(tip.x() - 2.5, 14, 19, 12), 4));
    QPainterPath thumb = rounded(QRectF(-2.5, 0, 5.5, 10), 2.7);
    thumb = QTransform().translate(tip.x() - 7, 14).rotate(-40).map(thumb);
    hand = hand.united(thumb);
    hand = hand.united(rounded(QRectF(tip.x() + 0.5, 25, 15, 6), 1));
    p.setPen(QPen(Qt::black, 1.1));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 0.9));
    for (const qreal x : {tip.x() + 3.2, tip.x() + 7.7, tip.x() + 12.2})
        p.drawLine(QPointF(x, 14), QPointF(x, 18.5));
    p.drawLine(QPointF(tip.x() + 0.5, 25), QPointF(tip.x() + 15.5, 25));
    return image;
}

QImage paintIconImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintIcon(p, image.rect());
    return image;
}

bool save(const QImage &image, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    if (!QFileInfo(path).dir().mkpath(QStringLiteral(".")))
        return false;
    const bool jpeg = name.endsWith(u".jpg");
    const char *format = jpeg ? "JPG" : name.endsWith(u".ico") ? "ICO" : "PNG";
    if (image.save(path, format, jpeg ? 92 : -1))
        return true;
    std::fprintf(stderr, "skinpainter: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: skinpainter OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral(".")))
        return 1;
    for (const int ratio : {1, 2}) {
        // The suffix by which Qt knows a picture for denser screens.
        const QString suffix = ratio == 1 ? QString() : QStringLiteral("@%1x").arg(ratio);
        const bool ok = save(paintSkin(ratio), folder, QStringLiteral("skin%1.jpg").arg(suffix))
            && save(paintPage(ratio), folder, QStringLiteral("group1%1.jpg").arg(suffix))
            && save(paintButtonFace(ratio), folder, QStringLiteral("button%1.jpg").arg(suffix))
            && save(paintPointer(ratio), folder, QStringLiteral("pointer%1.png").arg(suffix));
        if (!ok)
            return 1;
    }
    if (!save(paintIconImage(skin::kIconSize), folder, QStringLiteral("icon.png"))
        || !save(paintIconImage(skin::kIconSize), folder, QStringLiteral("lanyao.ico")))
        return 1;
    // The same icon at the sizes desktops look for, for installing.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString name = QStringLiteral("hicolor/%1x%1/apps/lanyao.png").arg(size);
        if (!save(paintIconImage(QSize(size, size)), folder, name))
            return 1;
    }
    return 0;
}
