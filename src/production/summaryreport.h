#pragma once

#include "ledger/summary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace production {

// The ledger's summary, with each order's customer from production's orders when grouped by
// customer: what the tool and the history window show.
ledger::Result<ledger::Summary> summarize(
    ledger::Ledger &ledger, const ledger::Filter &filter, ledger::Grouping grouping);

// The heading and the cells of a summary's table, the same in the PDF, the window and the
// tool's CSV: the group, 写入, then one column per outcome in ledger::summaryOutcomes() order.
QStringList summaryHeader(const ledger::Summary &summary);
QStringList summaryRow(const QString &label, const ledger::OutcomeCounts &counts);
// "写入 120 个：成功，已校验 100，失败 20": the counts of the outcomes that occur.
QString describeCounts(const ledger::OutcomeCounts &counts);

// The summary as PDF: the period, the totals, the chart of keys per month (months: grouped by
// month) and the table of `table` with its total. The footer of each page names the summary
// and its period, then `footerNote` where given. Needs a QGuiApplication for its fonts.
QByteArray summaryPdf(const ledger::Summary &table, const ledger::Summary &months,
    const QString &period, const QString &footerNote = {});

} // namespace production
