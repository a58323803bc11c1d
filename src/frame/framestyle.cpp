/*
 * Puts a proxy style over the application's style that lays out and paints plain group boxes
 * itself, and passes every other control to the base style. isPlainFrame picks the cases.
 * subControlRect derives the frame, contents and caption rectangles from the caption font's
 * height. drawComplexControl asks for those same rectangles, then paints the etched frame with the
 * caption cut out of it, followed by the caption text.
 */
#include "framestyle.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>

namespace frame {

namespace {

// The caption starts this far from the frame's left edge, as on Windows.
constexpr int kCaptionIndent = 8;

class FrameStyle final : public QProxyStyle
{
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
        SubControl subControl, const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
        QPainter *painter, const QWidget *widget) const override;

private:
    static bool isPlainFrame(ComplexControl control, const QStyleOptionComplex *option);
};

bool FrameStyle::isPlainFrame(ComplexControl control, const QStyleOptionComplex *option)
{
    // Checkable and flat frames do not occur in the windows; they keep the platform's look.
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    // Any other complex control, and a group box without a group box option, goes to the base
    // style as well.
    return control == CC_GroupBox && box && !(box->subControls & SC_GroupBoxCheckBox)
        && !(box->features & QStyleOptionFrame::Flat);
}

QRect FrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
    SubControl subControl, const QWidget *widget) const
{
    if (!isPlainFrame(control, option))
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    // An empty caption takes no height, so the frame then starts at the box's top.
    const int captionHeight = box->text.isEmpty() ? 0 : box->fontMetrics.height();
    QRect frame = box->rect;
    // The top line runs through the caption's middle: with a 14-pixel caption, the frame starts 7
    // pixels below the box's top.
    frame.setTop(box->rect.top() + captionHeight / 2);
    switch (subControl) {
    case SC_GroupBoxFrame: return frame;
    case SC_GroupBoxContents: {
        const int line = 2; // the etched line: a dark and a light pixel
        // The rest of the caption's height is added below the line, so odd heights are covered
        // too. With a 15-pixel caption the frame top is top+7, and the contents start 2+8 further
        // down, at top+17, just below the caption.
        return frame.adjusted(line, line + captionHeight - captionHeight / 2, -line, -line);
    }
    case SC_GroupBoxLabel: {
        if (box->text.isEmpty())
            return {};
        // A blank on either side keeps the line clear of the caption.
        const int width
            = box->fontMetrics.size(Qt::TextShowMnemonic, box->text + QLatin1Char(' ')).width();
        // The label starts at the box's top, not at the frame's, so the line crosses its middle.
        // It is one space wider than the text; because the text is drawn centred, half a space
        // falls on each side.
        return QRect(box->rect.left() + kCaptionIndent, box->rect.top(), width, captionHeight);
    }
    default: return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

void FrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
    QPainter *painter, const QWidget *widget) const
{
    if (!isPlainFrame(control, option)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    const QRect caption = subControlRect(control, option, SC_GroupBoxLabel, widget);
    painter->save();
    if (box->subControls & SC_GroupBoxFrame) {
        // Cutting the caption out of the clip region keeps the line from being painted under the
        // text.
        painter->setClipRegion(QRegion(box->rect).subtracted(caption));
        // Sunken, with a line width of 1 and a mid-line width of 0, gives one dark and one light
        // pixel: the etched look.
        qDrawShadeRect(painter, frame, box->palette, true, 1, 0);
        painter->setClipping(false);
    }
    if ((box->subControls & SC_GroupBoxLabel) && !box->text.isEmpty()) {
        int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextShowMnemonic;
        // Mnemonic underlines are shown only when the style hint asks for them.
        if (!styleHint(SH_UnderlineShortcut, option, widget))
            flags |= Qt::TextHideMnemonic;
        drawItemText(painter, caption, flags, box->palette, box->state & State_Enabled, box->text,
            QPalette::WindowText);
    }
    painter->restore();
}

} // namespace

void installFrameStyle(QApplication &app)
{
    // The application owns the style from here on.
    app.setStyle(new FrameStyle);
}

} // namespace frame
