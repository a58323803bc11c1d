/*
 * Holds a month-grouped summary and passes it to the shared chart painter, which draws into the
 * widget's area inset by half a text line on each side; a new summary schedules a repaint.
 */
#include "monthchart.h"

#include "production/summarychart.h"

#include <QPaintEvent>
#include <QPainter>

MonthChart::MonthChart(QWidget *parent)
    : QWidget(parent)
{
    // Marked opaque because paintEvent first fills all of rect() with the palette's base colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MonthChart::setMonths(ledger::Summary months)
{
    m_months = std::move(months);
    update();
}

QSize MonthChart::minimumSizeHint() const
{
    const int line = fontMetrics().height();
    return {line * 16, line * 10};
}

void MonthChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().text().color());
    const int margin = fontMetrics().height() / 2;
    production::paintMonthChart(
        painter, rect().adjusted(margin, margin, -margin, -margin), m_months);
}
