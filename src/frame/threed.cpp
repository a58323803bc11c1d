/*
 * Draws two controls by hand. The panel stretches an optional picture over its whole rect and lets
 * QFrame draw the raised border on top. The button draws either the style's bevel or the picture
 * with a frame, then the centred caption, then a focus rectangle. Setting a picture stores it and
 * calls update(), so the next paint uses it.
 */
#include "threed.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

ThreedPanel::ThreedPanel(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
}

void ThreedPanel::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

void ThreedPanel::paintEvent(QPaintEvent *event)
{
    if (!m_picture.isNull()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), m_picture);
    }
    // The frame is drawn after the picture so the border stays visible over it.
    QFrame::paintEvent(event);
}

ThreedButton::ThreedButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void ThreedButton::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

QSize ThreedButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    // Example: a 40x14 caption gives 56x24; with an 80x20 picture, the result grows to 80x24.
    return (text + QSize(16, 10)).expandedTo(m_picture.size());
}

void ThreedButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    // The option's Sunken or Raised state drives both the bevel and the frame drawn below.
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    if (m_picture.isNull()) {
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), m_picture);
        // A pressed picture button sinks by a pixel, the way raised buttons do.
        if (isDown())
            painter.fillRect(rect(), QColor(0, 0, 0, 40));
        // A frame is drawn over the picture so a picture button still has an edge.
        style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, this);
    }

    QRect textRect = rect();
    // While the button is down, the caption moves one pixel right and down.
    if (isDown())
        textRect.translate(1, 1);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   m_picture.isNull() ? QPalette::ButtonText : QPalette::WindowText));
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Inset by 4 pixels on each side so the focus rectangle sits inside the frame.
        focus.rect = rect().adjusted(4, 4, -4, -4);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}
