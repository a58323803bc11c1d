#pragma once

#include "ledger/summary.h"

#include <QColor>
#include <QRect>

class QPainter;

namespace production {

// The colour of an outcome in the charts, the same in the window and in the PDF.
QColor outcomeColour(ledger::Outcome outcome);

// Keys written per month: one bar a month, stacked by outcome (in ledger::summaryOutcomes()
// order from the bottom), a scale of counts on the left, the months below, the count above each
// bar where it fits, and a legend of the outcomes that occur above the chart. Draws inside
// `area` with the painter's font; a summary without months says so instead.
void paintMonthChart(QPainter &painter, const QRect &area, const ledger::Summary &months);

} // namespace production
