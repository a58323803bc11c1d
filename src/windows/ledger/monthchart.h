#pragma once

#include "ledger/summary.h"

#include <QWidget>

// The 统计 view's chart: keys written per month, stacked by outcome, drawn as the summary PDF
// draws it (production/summarychart.h).
class MonthChart final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MonthChart)

public:
    explicit MonthChart(QWidget *parent = nullptr);

    // A summary grouped by month.
    void setMonths(ledger::Summary months);
    const ledger::Summary &months() const { return m_months; }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ledger::Summary m_months;
};
