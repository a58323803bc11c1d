#pragma once

#include "ledger.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// What a manager asks of the ledger: how many keys were written, and how they ended, per
// customer, edition, month, station or operator. Counted by the store (GROUP BY), never by
// reading the entries one by one.
namespace ledger {

enum class Grouping { Customer, Edition, Month, Station, Operator };

// "customer", "edition", "month", "station", "operator": the word of the command line.
QString groupingCode(Grouping grouping);
std::optional<Grouping> groupingFromCode(const QString &code);
// "客户", "版本", "月份", "工作站", "操作员": the heading of the group column.
QString groupingText(Grouping grouping);
QList<Grouping> allGroupings();

// The outcomes in the order the summary shows them: the good ones first.
QList<Outcome> summaryOutcomes();

// How many entries ended in each outcome.
struct OutcomeCounts
{
    std::array<qint64, 6> counts{};

    qint64 of(Outcome outcome) const { return counts[static_cast<std::size_t>(outcome)]; }
    void add(Outcome outcome, qint64 n) { counts[static_cast<std::size_t>(outcome)] += n; }
    // Every entry: every key written, whatever became of it.
    qint64 written() const;
    OutcomeCounts &operator+=(const OutcomeCounts &other);
    bool operator==(const OutcomeCounts &other) const = default;
};

struct SummaryGroup
{
    // The stored value the group stands for ("2026-12", "100", the station's name).
    QString key;
    // The group as the operator reads it: "100（乙版）", "（不属于生产单）".
    QString label;
    OutcomeCounts counts;
    // The group of entries without a value: no order (customer), no Version (edition).
    bool none = false;
};

struct Summary
{
    Grouping grouping = Grouping::Month;
    // Sorted: months and editions in their order, names as text; the group of entries without
    // a value last. A month inside the range that has no entries is there with zeros.
    QList<SummaryGroup> groups;
    OutcomeCounts total;
};

// Each order's customer by the order's number. Production keeps the orders
// (production::orderCustomers); the ledger is given them and never reads production's tables.
using Customers = QHash<QString, QString>;

// The entries that `filter` lets through, counted per group. By customer, the entries are counted
// per order reference and each order's count goes to its customer in `customers`; entries of no
// order, or of an order not there, are a group of their own. Months are local calendar months,
// from the first entry's to the last one's.
Result<Summary> summarize(
    Ledger &ledger, const Filter &filter, Grouping grouping, const Customers &customers = {});

} // namespace ledger
