/*
 * Paints a month-by-month bar chart of written keys: a legend of the outcomes that occur, a scale
 * from zero to a rounded top, and one bar per month stacked by outcome in the order
 * summaryOutcomes() gives. paintMonthChart sizes everything from the painter's font height, lays
 * out the legend first and fits the plot between it and the month labels. It saves and restores
 * the painter so the caller's pen and font survive. With no months or nothing written it draws
 * only a notice, and an area too small for a plot gets the legend alone.
 */
#include "summarychart.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace production {

namespace {

// 1, 2 or 5 times a power of ten: the step of a scale with at most `ticks` steps to `highest`.
qint64 scaleStep(qint64 highest, int ticks)
{
    // Tries 1, 2, 5, 10, 20, 50 … in turn and returns the first whose `ticks` steps reach
    // `highest`. E.g. highest 37 with 5 ticks: 5, 10 and 25 fall short, 10 × 5 = 50 reaches it, so
    // 10. A highest of 0 or less returns 1 at once.
    qint64 power = 1;
    for (;;) {
        for (const qint64 factor : {1, 2, 5}) {
            if (factor * power * ticks >= highest)
                return factor * power;
        }
        power *= 10;
    }
}

QList<ledger::Outcome> occurring(const ledger::Summary &months)
{
    QList<ledger::Outcome> found;
    for (ledger::Outcome outcome : ledger::summaryOutcomes())
        if (months.total.of(outcome) > 0)
            found << outcome;
    return found;
}

// The legend along the top of `area`, wrapped where it is wider; returns where it ends.
int paintLegend(QPainter &painter, const QRect &area, const QList<ledger::Outcome> &outcomes)
{
    const QFontMetrics metrics = painter.fontMetrics();
    const int line = metrics.height();
    const int box = line * 7 / 10;
    int x = area.left();
    int y = area.top();
    for (ledger::Outcome outcome : outcomes) {
        const QString label = ledger::outcomeText(outcome);
        // Each item is the swatch, a third of a line of gap, the label and a line of space after
        // it. An item wraps only when others already stand on its line, so one wider than the area
        // still gets a line of its own.
        const int itemWidth = box + line / 3 + metrics.horizontalAdvance(label) + line;
        if (x > area.left() && x + itemWidth > area.right()) {
            x = area.left();
            y += line;
        }
        painter.fillRect(QRect(x, y + (line - box) / 2, box, box), outcomeColour(outcome));
        painter.drawText(
            QRect(x + box + line / 3, y, itemWidth, line), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += itemWidth;
    }
    return y + line;
}

// The scale's lines and numbers from 0 to `top`; `plot` is the bars' area.
void paintScale(QPainter &painter, const QRect &plot, int labelLeft, qint64 top, qint64 step)
{
    const int line = painter.fontMetrics().height();
    const QPen text = painter.pen();
    for (qint64 value = 0; value <= top; value += step) {
        // The same mapping as the bars' yOf: 0 on the plot's bottom, `top` on its top edge. top is
        // a multiple of step, so the last line lands on the top.
        const int y = plot.bottom() - static_cast<int>(value * plot.height() / top);
        // The zero line is darker than the rest; the pen grows with the font, at least one pixel
        // wide.
        painter.setPen(QPen(value == 0 ? QColor(0x60, 0x60, 0x60) : QColor(0xd0, 0xd0, 0xd0),
            std::max(1, line / 24)));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(text);
        painter.drawText(QRect(labelLeft, y - line / 2, plot.left() - labelLeft - line / 4, line),
            Qt::AlignRight | Qt::AlignVCenter, QString::number(value));
    }
}

void paintBars(QPainter &painter, const QRect &plot, const ledger::Summary &months, qint64 top)
{
    const QFontMetrics metrics = painter.fontMetrics();
    const int line = metrics.height();
    const auto count = static_cast<int>(months.groups.size());
    // count is never zero here: paintMonthChart returns before painting when there are no months.
    const double slot = static_cast<double>(plot.width()) / count;
    const int barWidth = std::max(1, static_cast<int>(slot * 0.7));
    // Every month's name where they fit side by side, otherwise every second, third …
    const int every = std::max(1,
        static_cast<int>(
            std::ceil((metrics.horizontalAdvance(QStringLiteral("2026-12")) + line / 2) / slot)));
    const auto yOf = [&](qint64 value) {
        return plot.bottom() - static_cast<int>(value * plot.height() / top);
    };
    for (int i = 0; i < count; ++i) {
        const ledger::SummaryGroup &month = months.groups[i];
        const int centre = plot.left() + static_cast<int>(slot * i + slot / 2);
        const int x = centre - barWidth / 2;
        qint64 below = 0;
        for (ledger::Outcome outcome : ledger::summaryOutcomes()) {
            const qint64 n = month.counts.of(outcome);
            if (n == 0)
                continue;
            // Segments stack from the bottom, each from the running total below it to that plus
            // its count; the -1 keeps a segment off the one under it.
            painter.fillRect(
                QRect(QPoint(x, yOf(below + n)), QPoint(x + barWidth - 1, yOf(below) - 1)),
                outcomeColour(outcome));
            below += n;
        }
        const QString written = QString::number(month.counts.written());
        // The written count sits above the bar only when its text fits within the slot's width.
        if (below > 0 && metrics.horizontalAdvance(written) <= slot)
            painter.drawText(QRect(centre - static_cast<int>(slot / 2), yOf(below) - line,
                                 static_cast<int>(slot), line),
                Qt::AlignCenter, written);
        if (i % every == 0)
            painter.drawText(QRect(centre - line * 3, plot.bottom() + line / 4, line * 6, line),
                Qt::AlignHCenter | Qt::AlignTop, month.label);
    }
}

} // namespace

QColor outcomeColour(ledger::Outcome outcome)
{
    switch (outcome) {
    case ledger::Outcome::Verified: return QColor(0x2e, 0x7d, 0x32);
    case ledger::Outcome::Succeeded: return QColor(0x81, 0xc7, 0x84);
    case ledger::Outcome::VerificationFailed: return QColor(0xef, 0x6c, 0x00);
    case ledger::Outcome::Failed: return QColor(0xc6, 0x28, 0x28);
    case ledger::Outcome::Unknown: return QColor(0x9e, 0x9e, 0x9e);
    case ledger::Outcome::Writing: return QColor(0x64, 0xb5, 0xf6);
    }
    // Reached only for a value outside the enum's listed cases.
    return Qt::black;
}

void paintMonthChart(QPainter &painter, const QRect &area, const ledger::Summary &months)
{
    painter.save();
    if (months.groups.isEmpty() || months.total.written() == 0) {
        painter.drawText(area, Qt::AlignCenter, QStringLiteral(u"这段时间没有写过加密狗。"));
        painter.restore();
        return;
    }
    const QFontMetrics metrics = painter.fontMetrics();
    const int line = metrics.height();
    const int legendBottom = paintLegend(painter, area, occurring(months));

    // highest starts at 1 so that scaleStep and every division by top never see zero. E.g. highest
    // 37: step 10, top rounds up to 40, and the scale reads 0, 10, 20, 30, 40.
    qint64 highest = 1;
    for (const ledger::SummaryGroup &month : months.groups)
        highest = std::max(highest, month.counts.written());
    const qint64 step = scaleStep(highest, 5);
    const qint64 top = (highest + step - 1) / step * step;
    const int labelWidth = metrics.horizontalAdvance(QString::number(top)) + line / 2;
    // Room above the bars for the highest one's count, and below them for the months.
    const QRect plot(QPoint(area.left() + labelWidth, legendBottom + line * 3 / 2),
        QPoint(area.right(), area.bottom() - line * 3 / 2));
    if (plot.height() > line && plot.width() > line) {
        paintScale(painter, plot, area.left(), top, step);
        paintBars(painter, plot, months, top);
    }
    painter.restore();
}

} // namespace production
