/*
 * A table model of one order's keys, kept in descending id order and filled page by page from the
 * store. setOrder resets it to the newest page. fetchMore appends the page after the last id
 * shown, and keyFinished places a finished key by binary search. m_more records whether the last
 * page came back full, the only sign that older keys remain. clear drops the store, so no further
 * page is requested.
 */
#include "keylistmodel.h"

#include <algorithm>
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
    // Cursor 0 asks for the newest page; on failure the model is still reset, left empty with
    // m_more false, so it never fetches more.
    auto page = m_store->orderKeysPage(m_order, m_page, 0, error);
    if (page) {
        m_keys = std::move(*page);
        // A full page means more may follow: with a page size of 200, 200 rows set m_more and 137
        // clear it. An order of exactly 200 keys costs one extra, empty fetch.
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
    // The rows stay in the order the serials were taken, newest first, as the store's pages come:
    // a key settled late (one interrupted long ago) is updated where it stands, not put on top
    // a second time.
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key.id,
        [](const production::OrderKey &shown, std::int64_t id) { return shown.id > id; });
    // lower_bound with the > comparator finds the first row whose id is not above key.id. With
    // rows 9, 7, 4, id 7 lands on row 1 and is updated there, and id 8 also lands on row 1 and is
    // inserted before 7.
    const int row = int(at - m_keys.begin());
    if (at != m_keys.end() && at->id == key.id) {
        *at = key;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        return;
    }
    // Older than every row shown while older pages are still to come: it comes with its page.
    if (at == m_keys.end() && m_more)
        return;
    // Inserting at that row keeps the descending order that both the binary search and fetchMore's
    // last-id cursor rely on.
    beginInsertRows({}, row, row);
    m_keys.insert(at, key);
    endInsertRows();
}

int KeyListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_keys.size());
}

int KeyListModel::columnCount(const QModelIndex &parent) const
{
    // Five columns: serial, local time, station, operator and result, matching the five titles in
    // headerData.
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
    // An empty list has no last id to page from.
    if (!canFetchMore(parent) || m_keys.empty())
        return;
    QString error;
    // The oldest id shown, the last row, is passed as the cursor for the next page.
    auto page = m_store->orderKeysPage(m_order, m_page, m_keys.back().id, &error);
    // A failed or short page ends the paging; the error text is dropped, and the view stops asking
    // for more.
    m_more = page && int(page->size()) == m_page;
    if (!page || page->empty())
        return;
    beginInsertRows({}, int(m_keys.size()), int(m_keys.size() + page->size()) - 1);
    m_keys.insert(m_keys.end(), page->begin(), page->end());
    endInsertRows();
}
