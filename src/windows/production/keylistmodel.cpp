#include "keylistmodel.h"

#include <array>

KeyListModel::KeyListModel(QObject *parent, int page)
    : QAbstractTableModel(parent)
    , m_page(page)
{ }

bool KeyListModel::setOrder(
    production::ProductionStore *store, const production::Order &order, QString *error)
{
    beginResetModel();
    m_store = store;
    m_order = order;
    m_keys.clear();
    m_more = false;
    auto page = m_store->orderKeysPage(m_order, m_page, 0, error);
    if (page) {
        m_keys = std::move(*page);
        m_more = int(m_keys.size()) == m_page;
    }
    endResetModel();
    return page.has_value();
}

void KeyListModel::clear()
{
    beginResetModel();
    m_store = nullptr;
    m_keys.clear();
    m_more = false;
    endResetModel();
}

void KeyListModel::keyFinished(const production::OrderKey &key)
{
    // A key finished twice (its state settled later) is near the top: look there only.
    for (std::size_t row = 0; row < m_keys.size() && row < 8; ++row)
        if (m_keys[row].id == key.id) {
            m_keys[row] = key;
            emit dataChanged(index(int(row), 0), index(int(row), columnCount() - 1));
            return;
        }
    beginInsertRows({}, 0, 0);
    m_keys.insert(m_keys.begin(), key);
    endInsertRows();
}

int KeyListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_keys.size());
}

int KeyListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant KeyListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_keys.size())
        || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const production::OrderKey &key = m_keys[std::size_t(index.row())];
    switch (index.column()) {
    case 0: return QString::fromStdString(key.record.SerNo);
    case 1: return key.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case 2: return key.station;
    case 3: return key.operatorName;
    case 4:
        return key.detail.isEmpty()
            ? production::stateText(key.state)
            : QStringLiteral(u"%1：%2").arg(production::stateText(key.state), key.detail);
    default: return {};
    }
}

QVariant KeyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static constexpr std::array<const char16_t *, 5> headers{
        u"序列号", u"时间", u"工作站", u"操作员", u"结果"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= int(headers.size()))
        return {};
    return QString::fromUtf16(headers[std::size_t(section)]);
}

bool KeyListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_more && m_store != nullptr;
}

void KeyListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent) || m_keys.empty())
        return;
    QString error;
    auto page = m_store->orderKeysPage(m_order, m_page, m_keys.back().id, &error);
    m_more = page && int(page->size()) == m_page;
    if (!page || page->empty())
        return;
    beginInsertRows({}, int(m_keys.size()), int(m_keys.size() + page->size()) - 1);
    m_keys.insert(m_keys.end(), page->begin(), page->end());
    endInsertRows();
}
