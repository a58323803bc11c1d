#pragma once

#include "production/productionstore.h"

#include <QAbstractTableModel>

#include <vector>

// The keys of the order on show, newest first: a page from the store when the order is chosen,
// older pages as the table scrolls, and each key the engine finishes put in at the top. An order
// of 100,000 keys is never read whole, and never again after each key.
class KeyListModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyListModel)

public:
    static constexpr int kPage = 200;

    explicit KeyListModel(QObject *parent = nullptr, int page = kPage);

    // Shows the newest page of the order's keys; false (and the store's message) when it fails.
    bool setOrder(
        production::ProductionStore *store, const production::Order &order, QString *error);
    void clear();
    // A key the engine finished: put in at the top when it is the newest, or updated where it is
    // already shown.
    void keyFinished(const production::OrderKey &key);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    const int m_page;
    production::ProductionStore *m_store = nullptr;
    production::Order m_order;
    std::vector<production::OrderKey> m_keys;
    bool m_more = false;
};
