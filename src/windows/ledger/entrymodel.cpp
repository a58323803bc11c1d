/*
 * Presents ledger entries as a flat table that grows as the view scrolls. setFilter resets the
 * model, loads the first kPage entries and asks the ledger for the total count. fetchMore then
 * appends each further page after the id of the last loaded entry, and m_more records whether the
 * last page came back full. Columns fall into three bands: seven fixed entry fields, one column
 * per kPropertyColumns item, then three error and difference columns. data and headerData both
 * reach a band by subtracting kLeading and then the property count, and ledger failures leave
 * their text in m_problem.
 */
#include "entrymodel.h"

#include "ledger/properties.h"

#include <QBrush>
#include <QColor>

#include <array>

namespace {

using keyaccess::Property;

// The record's properties follow the entry's own columns, as ledger::kLicenceProperties has them.
constexpr auto &kPropertyColumns = ledger::kLicenceProperties;

constexpr int kLeading = 7; // 时间 … 生产单
constexpr int kTrailing = 3; // 错误号, 错误说明, 差异

// Returns the first property of the entry that matches p, as text. A Version held as std::int16_t
// goes through versionText and any other value through valueText. An entry without p yields an
// empty string, so its cell stays blank.
QString propertyText(const ledger::Entry &e, Property p)
{
    for (const auto &[property, value] : e.properties)
        if (property == p) {
            if (const auto *number = std::get_if<std::int16_t>(&value);
                number != nullptr && p == Property::Version)
                return ledger::versionText(*number);
            return ledger::valueText(value);
        }
    return {};
}

} // namespace

EntryModel::EntryModel(std::shared_ptr<ledger::Ledger> ledger, QObject *parent)
    : QAbstractTableModel(parent)
    , m_ledger(std::move(ledger))
{ }

bool EntryModel::setFilter(const ledger::Filter &filter)
{
    // Everything changes inside one reset, so the view never pairs old rows with the new filter.
    beginResetModel();
    m_filter = filter;
    m_entries.clear();
    m_more = false;
    m_total = 0;
    m_problem.clear();
    const auto page = m_ledger->entries(m_filter, kPage);
    // The count is asked for only when the first page succeeded. If either call fails, the model
    // stays empty and keeps the failure's text, and a page failure wins over a count failure.
    const auto total = page.ok() ? m_ledger->count(m_filter) : ledger::Result<qint64>(0);
    if (!page.ok() || !total.ok()) {
        m_problem = page.ok() ? total.failure().text : page.failure().text;
    } else {
        m_entries = page.value();
        // A full page means more may follow. If exactly 200 entries match, m_more is still true
        // here, and the next fetchMore gets an empty page that only clears it.
        m_more = m_entries.size() == kPage;
        m_total = total.value();
    }
    endResetModel();
    return m_problem.isEmpty();
}

int EntryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int EntryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kLeading + static_cast<int>(kPropertyColumns.size()) + kTrailing;
}

QVariant EntryModel::data(const QModelIndex &index, int role) const
{
    // Rows beyond the loaded entries have no data.
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const ledger::Entry &e = m_entries.at(index.row());
    // Only the outcome column is coloured: failed and verification-failed outcomes in red, unknown
    // and writing outcomes in a dark orange, and all others in the view's default colour.
    if (role == Qt::ForegroundRole && index.column() == 2) {
        switch (e.outcome) {
        case ledger::Outcome::Failed:
        case ledger::Outcome::VerificationFailed: return QBrush(QColor(0xC0, 0x00, 0x00));
        case ledger::Outcome::Unknown:
        case ledger::Outcome::Writing: return QBrush(QColor(0xB0, 0x60, 0x00));
        default: return {};
        }
    }
    // Tooltips carry the same text as the cell, so a truncated value can be read on hover.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const int column = index.column();
    switch (column) {
    case 0: return m_times.text(e.time);
    case 1: return e.serial;
    case 2: return ledger::outcomeText(e.outcome);
    case 3: return e.station;
    case 4: return e.operatorName;
    case 5: return ledger::sourceText(e.source);
    case 6: return e.orderReference;
    default: break;
    }
    // For example, if kPropertyColumns held 5 items, column 9 would be property 2, and column 12
    // would give 12 − 7 − 5 = 0, the error number.
    const int property = column - kLeading;
    if (property < static_cast<int>(kPropertyColumns.size()))
        return propertyText(e, kPropertyColumns.at(static_cast<size_t>(property)).property);
    switch (property - static_cast<int>(kPropertyColumns.size())) {
    case 0: return e.errorNumber ? QString::number(*e.errorNumber) : QString();
    case 1: return e.errorDescription;
    // Line breaks in the differences become full-width semicolons, so the text fits one table row.
    case 2: return QString(e.differences).replace(u'\n', QStringLiteral("；"));
    default: return {};
    }
}

QVariant EntryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static constexpr std::array<const char16_t *, kLeading> leading{
        u"时间", u"序列号", u"结果", u"工位", u"操作员", u"来源", u"生产单"};
    static constexpr std::array<const char16_t *, kTrailing> trailing{
        u"错误号", u"错误说明", u"差异"};
    // Uses the same band arithmetic as data, so each header stays aligned with its cells.
    if (section < kLeading)
        return QString::fromUtf16(leading.at(static_cast<size_t>(section)));
    const int property = section - kLeading;
    if (property < static_cast<int>(kPropertyColumns.size()))
        return QString::fromUtf16(kPropertyColumns.at(static_cast<size_t>(property)).label);
    const int rest = property - static_cast<int>(kPropertyColumns.size());
    if (rest < kTrailing)
        return QString::fromUtf16(trailing.at(static_cast<size_t>(rest)));
    return {};
}

bool EntryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_more;
}

void EntryModel::fetchMore(const QModelIndex &parent)
{
    // With no rows loaded there is no last id to continue from, so nothing is fetched.
    if (parent.isValid() || !m_more || m_entries.isEmpty())
        return;
    const auto page = m_ledger->entries(m_filter, kPage, m_entries.last().id);
    // A failed page stops any further fetching and records the reason, but the rows already shown
    // stay.
    if (!page.ok()) {
        m_more = false;
        m_problem = page.failure().text;
        return;
    }
    m_more = page.value().size() == kPage;
    // An empty page is not inserted, since beginInsertRows needs last ≥ first.
    if (page.value().isEmpty())
        return;
    const int first = static_cast<int>(m_entries.size());
    beginInsertRows({}, first, first + static_cast<int>(page.value().size()) - 1);
    m_entries += page.value();
    endInsertRows();
}
