#pragma once

#include "frame/services.h"

#include <QWidget>

#include <memory>

namespace Ui {
class LedgerWindow;
}

namespace ledger {
struct Filter;
}

class EntryModel;

// The ledger's history: every recorded write, newest first, filtered by serial, date and outcome,
// exported to CSV. Opens the ledger when it is shown, fetches rows as they are scrolled to; opens
// where the operator last closed it.
class LedgerWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LedgerWindow)

public:
    explicit LedgerWindow(const frame::Services &services, QWidget *parent = nullptr);
    ~LedgerWindow() override;

    // Writes every entry that the filters let through (not only the rows fetched so far) to
    // path as CSV; false, with the reason told to the operator, when it cannot.
    bool ExportCsv(const QString &path);

public slots:
    void cmdExport_Click();
    // Shows the full record of the entry in that row.
    void ShowEntry(int row);
    // Reads the filters and fetches the first page again.
    void Requery();
    // Counts the entries the filters let through for the 统计 view, by the grouping chosen
    // there and by month for its chart.
    void RefreshSummary();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    ledger::Filter currentFilter() const;

    std::unique_ptr<Ui::LedgerWindow> m_ui;
    frame::Services m_services;
    std::shared_ptr<ledger::Ledger> m_ledger;
    EntryModel *m_model = nullptr;
    // The 统计 view is counted when it is shown, not at each key typed into the filters.
    bool m_summaryStale = true;
};
