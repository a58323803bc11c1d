/*
 * Turns ledger summaries into the table rows and the PDF that the tool and the history window
 * share. summarize() reads production's customers only when grouping by customer. summaryHeader()
 * and summaryRow() walk ledger::summaryOutcomes() in the same order, so every row lines up with
 * the heading. summaryPdf() draws on one ReportPages in a fixed order: title and fields, then the
 * month chart, then the table laid out by summaryColumns(), then finish(), which returns the PDF
 * bytes.
 */
#include "summaryreport.h"

#include "ledgerstore.h"
#include "reportpages.h"
#include "summarychart.h"

#include <QDateTime>
#include <QFontMetrics>

#include <algorithm>

namespace production {

ledger::Result<ledger::Summary> summarize(
    ledger::Ledger &ledger, const ledger::Filter &filter, ledger::Grouping grouping)
{
    // Only customer grouping needs each order's customer, so the other groupings never read
    // production's orders.
    if (grouping != ledger::Grouping::Customer)
        return ledger::summarize(ledger, filter, grouping);
    const ledger::Result<ledger::Customers> customers = orderCustomers(ledger);
    // A failure to read the customers becomes the summary's failure; no summary is built without
    // them.
    if (!customers.ok())
        return customers.failure();
    return ledger::summarize(ledger, filter, grouping, customers.value());
}

QStringList summaryHeader(const ledger::Summary &summary)
{
    // The group column, the written column, then one column per outcome; summaryRow() must keep
    // exactly this count and order.
    QStringList header{ledger::groupingText(summary.grouping), QStringLiteral(u"写入")};
    for (ledger::Outcome outcome : ledger::summaryOutcomes())
        header << ledger::outcomeText(outcome);
    return header;
}

QStringList summaryRow(const QString &label, const ledger::OutcomeCounts &counts)
{
    QStringList row{label, QString::number(counts.written())};
    for (ledger::Outcome outcome : ledger::summaryOutcomes())
        row << QString::number(counts.of(outcome));
    return row;
}

QString describeCounts(const ledger::OutcomeCounts &counts)
{
    QStringList parts;
    for (ledger::Outcome outcome : ledger::summaryOutcomes())
        if (counts.of(outcome) > 0)
            parts << QStringLiteral(u"%1 %2")
                         .arg(ledger::outcomeText(outcome))
                         .arg(counts.of(outcome));
    const QString written = QStringLiteral(u"写入 %1 个").arg(counts.written());
    // With no outcome above zero, only the written part is returned, e.g. "写入 0 个"; otherwise the
    // outcomes that occur follow it, joined by "，".
    return parts.isEmpty() ? written : written + u'：' + parts.join(u'，');
}

namespace {

// The count columns as wide as their heading or the largest count, the group's the rest.
QList<ReportColumn> summaryColumns(ReportPages &pages, const ledger::Summary &summary)
{
    QFont bold = pages.body();
    bold.setBold(true);
    const QFontMetrics metrics(bold, pages.painter().device());
    const QStringList header = summaryHeader(summary);
    // Every count column is sized for the total's written count as the widest number.
    const int widest = metrics.horizontalAdvance(QString::number(summary.total.written()));
    // One line height of padding is added to each count column.
    const int gap = metrics.height();
    QList<int> widths;
    int counts = 0;
    for (qsizetype c = 1; c < header.size(); ++c) {
        widths << std::max(metrics.horizontalAdvance(header[c]), widest) + gap;
        counts += widths.last();
    }
    // The group column keeps at least a fifth of the width. Example: width 1000 and count columns
    // of 900 give left = max(200, 100) = 200 and squeeze = 800/900 ≈ 0.89; with 600 they give left
    // 400 and squeeze 1.0.
    int left = std::max(pages.width() / 5, pages.width() - counts);
    const double squeeze = std::min(1.0, double(pages.width() - left) / counts);
    QList<ReportColumn> columns{{header[0], 0, left}};
    for (qsizetype c = 1; c < header.size(); ++c) {
        // The last column runs to the page width, which absorbs the rounding of the squeezed
        // widths.
        const int right = c + 1 == header.size() ? pages.width()
                                                 : left + static_cast<int>(widths[c - 1] * squeeze);
        columns << ReportColumn{header[c], left, right, Qt::AlignRight};
        left = right;
    }
    return columns;
}

} // namespace

QByteArray summaryPdf(const ledger::Summary &table, const ledger::Summary &months,
    const QString &period, const QString &footerNote)
{
    const QString name = QStringLiteral(u"加密狗写入统计 %1").arg(period);
    ReportPages pages(
        name, footerNote.isEmpty() ? name : QStringLiteral(u"%1 · %2").arg(name, footerNote));
    pages.title(QStringLiteral(u"加密狗写入统计"));
    pages.fields({
        {QStringLiteral(u"时间范围"), period},
        {QStringLiteral(u"合计"), describeCounts(table.total)},
        {QStringLiteral(u"生成时间"),
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
    });

    pages.line(QStringLiteral(u"每月写入的加密狗（按结果分色）"));
    const int chartHeight = pages.width() * 2 / 5;
    // Called before pages.y() is read, so the chart's rectangle uses the position after room is
    // made.
    pages.makeRoom(chartHeight);
    paintMonthChart(pages.painter(), QRect(0, pages.y(), pages.width(), chartHeight), months);
    // Moves past the chart plus one line step, so the next heading does not touch it.
    pages.advance(chartHeight + pages.step());

    pages.line(QStringLiteral(u"按%1统计").arg(ledger::groupingText(table.grouping)));
    const auto rows = table.groups.size();
    // One row more than the groups: row `rows` is the total, and the second callback is true only
    // for that row.
    pages.table(
        summaryColumns(pages, table), rows + 1,
        [&](qsizetype r) {
            return r < rows ? summaryRow(table.groups[r].label, table.groups[r].counts)
                            : summaryRow(QStringLiteral(u"合计"), table.total);
        },
        [&](qsizetype r) { return r == rows; });
    return pages.finish();
}

} // namespace production
