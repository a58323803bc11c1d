/*
 * Counts ledger entries per group and outcome with one grouped query, then turns the rows into
 * labelled, sorted groups. summarize() opens the ledger. For months it first asks timeSpan() for
 * the filtered range and builds one Month per local calendar month. It then binds the filter's
 * values behind the SQL that groupSql() writes. Rows with a NULL value, or with a customer missing
 * from the map, collect into a single none group, and the others merge by their key text. The
 * kGroupings table serves the code and label lookups used by the command line and the headings.
 */
#include "summary.h"

#include "dialect.h"
#include "internal.h"
#include "session.h"

#include <QDate>
#include <QHash>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace ledger {

namespace {

struct GroupingLabel
{
    Grouping grouping;
    const char16_t *code;
    const char16_t *label;
};

// Table order is the order allGroupings() returns; each lookup below scans the table and stops at
// the first entry for the value.
constexpr std::array<GroupingLabel, 5> kGroupings{{
    {Grouping::Customer, u"customer", u"客户"},
    {Grouping::Edition, u"edition", u"版本"},
    {Grouping::Month, u"month", u"月份"},
    {Grouping::Station, u"station", u"工作站"},
    {Grouping::Operator, u"operator", u"操作员"},
}};

// A local calendar month as the stored times bound it: from its first moment to the next
// month's, UTC text that sorts as the column does.
struct Month
{
    QString label; // "2026-12"
    QString from;
    QString until;
};

// The bound is the day's first local moment, so a month's edge follows the station's time zone,
// daylight saving included, rather than UTC midnight.
QString monthBound(QDate firstDay)
{
    return timeText(firstDay.startOfDay().toUTC());
}

// Starts at the first day of the first entry's local month and steps one month at a time while
// that day is not past the last entry's local date. A span from mid-November to early January
// yields November, December and January, each bounded by its own first moment and the next
// month's.
QList<Month> monthsBetween(const QDateTime &first, const QDateTime &last)
{
    const QDate firstDay = first.toLocalTime().date();
    const QDate lastDay = last.toLocalTime().date();
    QList<Month> months;
    for (QDate day(firstDay.year(), firstDay.month(), 1); day <= lastDay; day = day.addMonths(1))
        months << Month{
            day.toString(QStringLiteral("yyyy-MM")), monthBound(day), monthBound(day.addMonths(1))};
    return months;
}

// The first and the last entry's time under the filter; none on an empty ledger.
Result<std::optional<std::pair<QDateTime, QDateTime>>> timeSpan(
    Session &session, const Filter &filter)
{
    QVariantList values;
    QSqlQuery q = session.prepare(QStringLiteral("SELECT MIN(written_at), MAX(written_at) FROM "
                                                 "entries")
        + detail::filterSql(filter, session, &values));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return session.failed(q);
    // MIN over no rows is NULL, so a NULL first column means the filter let no entry through.
    if (q.value(0).isNull())
        return std::optional<std::pair<QDateTime, QDateTime>>();
    return std::optional(
        std::pair(timeFromText(q.value(0).toString()), timeFromText(q.value(1).toString())));
}

// One row per group and outcome: the group's value (NULL for none), the outcome's code and the
// count. Months are joined to their bounds, so that the store finds each month on its index of
// times; the group value is then the month's first moment.
QString groupSql(Session &session, Grouping grouping, const QList<Month> &months,
    const QString &where, QVariantList *values)
{
    // Column 1 is the group value and column 2 the outcome, so each branch only chooses what goes
    // in the first column.
    const QString tail = where + QStringLiteral(" GROUP BY 1, 2");
    switch (grouping) {
    case Grouping::Station:
        return QStringLiteral("SELECT station, outcome, COUNT(*) FROM entries") + tail;
    case Grouping::Operator:
        return QStringLiteral("SELECT operator, outcome, COUNT(*) FROM entries") + tail;
    case Grouping::Edition:
        return QStringLiteral("SELECT %1, outcome, COUNT(*) FROM entries")
                   .arg(dialect::jsonInteger(
                       session.kind(), QStringLiteral("properties"), QStringLiteral("Version")))
            + tail;
    case Grouping::Customer:
        // Counted per order: the few rows that production's customers are then summed from.
        return QStringLiteral("SELECT NULLIF(order_ref, ''), outcome, COUNT(*) FROM entries")
            + tail;
    case Grouping::Month: {
        QStringList rows;
        QVariantList bounds;
        for (const Month &m : months) {
            rows << QStringLiteral("(?, ?)");
            bounds << m.from << m.until;
        }
        *values = bounds + *values;
        // VALUES rows get the column names column1 and column2, so m.column1 is the month's first
        // bound; summarize() later matches it against Month::from.
        return QStringLiteral("SELECT m.column1, outcome, COUNT(*) FROM entries JOIN (VALUES ")
            + rows.join(QStringLiteral(", "))
            + QStringLiteral(") AS m ON written_at >= m.column1 AND written_at < m.column2") + tail;
    }
    }
    return QString();
}

QString noneLabel(Grouping grouping)
{
    return grouping == Grouping::Customer ? QStringLiteral(u"（不属于生产单）")
        : grouping == Grouping::Edition   ? QStringLiteral(u"（未写版本）")
                                          : QStringLiteral(u"（空）");
}

QString labelOf(Grouping grouping, const QString &key)
{
    // Edition keys are the stored integer version, so the label comes from versionText() rather
    // than from the raw key.
    if (grouping == Grouping::Edition)
        return versionText(static_cast<std::int16_t>(key.toInt()));
    if (key.isEmpty())
        return grouping == Grouping::Customer ? QStringLiteral(u"（未填客户）")
                                              : QStringLiteral(u"（空）");
    return key;
}

void sortGroups(Grouping grouping, QList<SummaryGroup> *groups)
{
    std::sort(groups->begin(), groups->end(), [grouping](const auto &a, const auto &b) {
        // Puts the none group after every named one. Among named groups, editions sort as numbers,
        // so 9 comes before 100, and other keys sort as text.
        if (a.none != b.none)
            return b.none;
        if (grouping == Grouping::Edition)
            return a.key.toInt() < b.key.toInt();
        return a.key < b.key;
    });
}

} // namespace

QString groupingCode(Grouping grouping)
{
    for (const GroupingLabel &g : kGroupings)
        if (g.grouping == grouping)
            return QString::fromUtf16(g.code);
    return {};
}

std::optional<Grouping> groupingFromCode(const QString &code)
{
    for (const GroupingLabel &g : kGroupings)
        if (code == QStringView(g.code))
            return g.grouping;
    return std::nullopt;
}

QString groupingText(Grouping grouping)
{
    for (const GroupingLabel &g : kGroupings)
        if (g.grouping == grouping)
            return QString::fromUtf16(g.label);
    return {};
}

QList<Grouping> allGroupings()
{
    QList<Grouping> all;
    for (const GroupingLabel &g : kGroupings)
        all << g.grouping;
    return all;
}

QList<Outcome> summaryOutcomes()
{
    return {Outcome::Verified, Outcome::Succeeded, Outcome::VerificationFailed, Outcome::Failed,
        Outcome::Unknown, Outcome::Writing};
}

qint64 OutcomeCounts::written() const
{
    qint64 all = 0;
    for (qint64 n : counts)
        all += n;
    return all;
}

OutcomeCounts &OutcomeCounts::operator+=(const OutcomeCounts &other)
{
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] += other.counts[i];
    return *this;
}

Result<Summary> summarize(
    Ledger &ledger, const Filter &filter, Grouping grouping, const Customers &customers)
{
    if (Status opened = ledger.open())
        return *opened;
    Session &session = ledger.session();
    Summary summary;
    summary.grouping = grouping;

    QList<Month> months;
    if (grouping == Grouping::Month) {
        const auto span = timeSpan(session, filter);
        if (!span.ok())
            return span.failure();
        // An empty filtered ledger gives a summary with no groups and zero totals.
        if (!span.value())
            return summary;
        months = monthsBetween(span.value()->first, span.value()->second);
    }
    QVariantList values;
    const QString where = detail::filterSql(filter, session, &values);
    QSqlQuery q = session.prepare(groupSql(session, grouping, months, where, &values));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        return session.failed(q);

    QHash<QString, SummaryGroup> named;
    std::optional<SummaryGroup> none;
    while (q.next()) {
        // An outcome code the program does not know is counted as Unknown, so the totals still
        // cover every entry.
        const Outcome outcome = outcomeFromCode(q.value(1).toString()).value_or(Outcome::Unknown);
        const qint64 n = q.value(2).toLongLong();
        QVariant value = q.value(0);
        if (grouping == Grouping::Customer && !value.isNull()) {
            // The query gave an order reference, which is replaced here by its customer's name.
            // Several orders of one customer thus fold into one group, and an order missing from
            // the map goes to the none group.
            const auto customer = customers.constFind(value.toString());
            value = customer == customers.constEnd() ? QVariant() : QVariant(*customer);
        }
        SummaryGroup *group = nullptr;
        if (value.isNull()) {
            if (!none)
                none = SummaryGroup{QString(), noneLabel(grouping), {}, true};
            group = &*none;
        } else {
            const QString key = value.toString();
            auto it = named.find(key);
            if (it == named.end())
                it = named.insert(key, SummaryGroup{key, labelOf(grouping, key), {}, false});
            group = &*it;
        }
        group->counts.add(outcome, n);
        summary.total.add(outcome, n);
    }
    if (grouping == Grouping::Month) {
        // Every month of the range, the quiet ones too, so that a chart shows the gap.
        for (const Month &m : months) {
            // Looked up by the month's first bound, the value the query grouped on; a month with
            // no rows gets a default group with zero counts.
            SummaryGroup group = named.value(m.from);
            summary.groups << SummaryGroup{m.label, m.label, group.counts, false};
        }
        return summary;
    }
    summary.groups = named.values();
    if (none)
        summary.groups << *none;
    sortGroups(grouping, &summary.groups);
    return summary;
}

} // namespace ledger
