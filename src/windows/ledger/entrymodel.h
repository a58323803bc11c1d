#pragma once

#include "ledger/ledger.h"
#include "ledger/export.h"

#include <QAbstractTableModel>

#include <memory>

// The ledger's entries for a table view, newest first, fetched a page at a time as the view
// scrolls, so that the first page shows at once however large the ledger is.
class EntryModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EntryModel)

public:
    explicit EntryModel(std::shared_ptr<ledger::Ledger> ledger, QObject *parent = nullptr);

    // Starts again with the entries this filter lets through; false when the ledger failed,
    // with the reason in problem().
    bool setFilter(const ledger::Filter &filter);
    const ledger::Filter &filter() const { return m_filter; }
    const ledger::Entry &entryAt(int row) const { return m_entries.at(row); }
    // How many entries the filter lets through, fetched or not.
    qint64 total() const { return m_total; }
    QString problem() const { return m_problem; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    static constexpr int kPage = 200;

private:
    std::shared_ptr<ledger::Ledger> m_ledger;
    ledger::Filter m_filter;
    QList<ledger::Entry> m_entries;
    bool m_more = false;
    qint64 m_total = 0;
    QString m_problem;
    // Painting asks for the time of every visible row again and again.
    mutable ledger::LocalTimes m_times;
};
