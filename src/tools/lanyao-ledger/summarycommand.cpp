/*
 * Runs the summary subcommand. parseSummaryOptions checks --by, allows only one of --csv, --pdf
 * and --json, and turns --from/--to into the ledger filter and a period text. runSummary then
 * opens the ledger and summarizes it. It prints a table or JSON to standard output, or saves a CSV
 * or PDF file. The table and CSV both use summaryHeader and summaryRow, with the total row last.
 */
#include "summarycommand.h"

#include "tool.h"

#include "ledger/chain.h"
#include "ledger/export.h"
#include "ledger/ledger.h"
#include "ledger/summary.h"
#include "production/report.h"
#include "production/summaryreport.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>

namespace lanyaoledger {

namespace {

// At most one of csv, pdf and json is set. csv and pdf hold file paths and stay empty when not
// given.
struct SummaryOptions
{
    ledger::Filter filter;
    ledger::Grouping grouping = ledger::Grouping::Month;
    QString period; // "2026-12-01 至 2026-12-31", for people
    QString csv;
    QString pdf;
    bool json = false;
};

// Returns kExitError so that callers can return its result directly.
int refuse(const QString &text)
{
    printError(QStringLiteral(u"lanyao-ledger：%1\n").arg(text));
    return kExitError;
}

// Nothing, after the reason was told: the command line is wrong.
std::optional<SummaryOptions> wrong(const QString &text)
{
    refuse(text);
    return std::nullopt;
}

// The days of --from and --to as the filter's bounds: from the start of the first day to the
// end of the last, local time.
std::optional<SummaryOptions> readPeriod(const Arguments &arguments, SummaryOptions options)
{
    const QString from = QStringLiteral("from");
    const QString to = QStringLiteral("to");
    QString problem;
    std::optional<QDate> first;
    std::optional<QDate> last;
    // first and last are only set when dayOption accepts the text. A bad --from stops before --to
    // is read, so only one problem is told.
    if ((arguments.isSet(from) && !(first = dayOption(from, arguments.value(from), &problem)))
        || (arguments.isSet(to) && !(last = dayOption(to, arguments.value(to), &problem))))
        return wrong(problem);
    // Equal days are allowed. With --from and --to both 2026-12-01, since is the start of that day
    // and until is the start of the next.
    if (first && last && *first > *last)
        return wrong(QStringLiteral(u"--from 的日期 %1 晚于 --to 的日期 %2，请改正其中一个。")
                         .arg(first->toString(Qt::ISODate), last->toString(Qt::ISODate)));
    if (first)
        options.filter.since = dayStart(*first);
    if (last)
        options.filter.until = dayEnd(*last);
    const QString a = first ? first->toString(Qt::ISODate) : QString();
    const QString b = last ? last->toString(Qt::ISODate) : QString();
    options.period = first && last ? QStringLiteral(u"%1 至 %2").arg(a, b)
        : first                    ? QStringLiteral(u"%1 起").arg(a)
        : last                     ? QStringLiteral(u"至 %1").arg(b)
                                   : QStringLiteral(u"全部记录");
    return options;
}

// What the options of summary ask for; nothing after a wrong command line was told.
std::optional<SummaryOptions> parseSummaryOptions(const Arguments &arguments)
{
    SummaryOptions options;
    const QString by = QStringLiteral("by");
    if (arguments.isSet(by)) {
        const auto grouping = ledger::groupingFromCode(arguments.value(by));
        if (!grouping)
            return wrong(QStringLiteral(u"--by 不能是“%1”，应是 customer、edition、month、"
                                        u"station 或 operator。")
                             .arg(arguments.value(by)));
        options.grouping = *grouping;
    }
    const QString csv = QStringLiteral("csv");
    const QString pdf = QStringLiteral("pdf");
    options.csv = arguments.value(csv);
    options.pdf = arguments.value(pdf);
    options.json = arguments.isSet(QStringLiteral("json"));
    if (int(arguments.isSet(csv)) + int(arguments.isSet(pdf)) + int(options.json) > 1)
        return wrong(QStringLiteral(u"--csv、--pdf 和 --json 只能选一个。"));
    // An empty file name would leave toFile false in runSummary and print to the terminal instead,
    // so it is refused here.
    for (const QString &file : {csv, pdf})
        if (arguments.isSet(file) && arguments.value(file).isEmpty())
            return wrong(
                QStringLiteral(u"--%1 后面的文件名是空的，请给出要保存到的文件。").arg(file));
    return readPeriod(arguments, std::move(options));
}

// Columns on a terminal: a Chinese character takes two.
int displayWidth(const QString &text)
{
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 && !c.isLowSurrogate() ? 2 : 1;
    return width;
}

QString tableText(const ledger::Summary &summary)
{
    QList<QStringList> rows{production::summaryHeader(summary)};
    for (const ledger::SummaryGroup &g : summary.groups)
        rows << production::summaryRow(g.label, g.counts);
    rows << production::summaryRow(QStringLiteral(u"合计"), summary.total);
    // Each column's width is the widest cell in it, across the header, the groups and the total.
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(row[c]));
    QString text;
    for (const QStringList &row : rows) {
        // The first column is padded on the right. Every other cell is padded on the left after a
        // two-space gap, so a cell "12" in a column 5 wide gets 5 spaces before it.
        QString line = row[0] + QString(widths[0] - displayWidth(row[0]), u' ');
        for (qsizetype c = 1; c < row.size(); ++c)
            line += QString(widths[c] - displayWidth(row[c]) + 2, u' ') + row[c];
        text += line + u'\n';
    }
    return text;
}

QByteArray csvText(const ledger::Summary &summary)
{
    const auto line = [](const QStringList &cells) {
        QStringList fields;
        for (const QString &cell : cells)
            fields << ledger::csvField(cell);
        return fields.join(u',') + QStringLiteral("\r\n");
    };
    QString text = line(production::summaryHeader(summary));
    for (const ledger::SummaryGroup &g : summary.groups)
        text += line(production::summaryRow(g.label, g.counts));
    text += line(production::summaryRow(QStringLiteral(u"合计"), summary.total));
    // Fields are escaped by csvField, lines end in CRLF, and the text is UTF-8 after csvBom's
    // prefix.
    return ledger::csvBom() + text.toUtf8();
}

QJsonObject countsJson(const ledger::OutcomeCounts &counts)
{
    // "written" comes first, then one key per outcome from summaryOutcomes, named by outcomeCode.
    QJsonObject object{{QStringLiteral("written"), counts.written()}};
    for (ledger::Outcome outcome : ledger::summaryOutcomes())
        object.insert(ledger::outcomeCode(outcome), counts.of(outcome));
    return object;
}

QString jsonText(const ledger::Summary &summary, const ledger::Filter &filter)
{
    // The filter's bounds are UTC instants, turned back into local dates. until is the start of
    // the day after --to, so a shift of -1 gives the --to day back. An unset or invalid bound
    // becomes null.
    const auto day = [](const QDateTime &utc, int shift) {
        return utc.isValid()
            ? QJsonValue(utc.toLocalTime().date().addDays(shift).toString(Qt::ISODate))
            : QJsonValue(QJsonValue::Null);
    };
    QJsonArray groups;
    for (const ledger::SummaryGroup &g : summary.groups) {
        QJsonObject object = countsJson(g.counts);
        object.insert(
            QStringLiteral("key"), g.none ? QJsonValue(QJsonValue::Null) : QJsonValue(g.key));
        object.insert(QStringLiteral("label"), g.label);
        groups.append(object);
    }
    const QJsonObject object{{QStringLiteral("by"), ledger::groupingCode(summary.grouping)},
        {QStringLiteral("from"), day(filter.since, 0)},
        {QStringLiteral("to"), day(filter.until, -1)}, {QStringLiteral("groups"), groups},
        {QStringLiteral("total"), countsJson(summary.total)}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

} // namespace

int runSummary(const Arguments &arguments)
{
    const auto options = parseSummaryOptions(arguments);
    // parseSummaryOptions has already printed the reason.
    if (!options)
        return kExitError;
    ledger::Ledger book;
    if (book.isOff())
        return refuse(QStringLiteral(u"台账已关闭（LANYAO_LEDGER=off），没有可统计的记录。"));
    if (const auto refused = refuseMissingFile(book))
        return *refused;
    const bool toFile = !options->csv.isEmpty() || !options->pdf.isEmpty();
    // The check on standard output only refuses when the result goes there, not when it is saved
    // to a file.
    if (const QString problem = checkStandardOutput(); !toFile && !problem.isEmpty())
        return refuse(QStringLiteral(u"不能输出到这里：%1。请把输出转到别的文件。").arg(problem));
    const auto summary = production::summarize(book, options->filter, options->grouping);
    if (!summary.ok())
        return failed(summary.failure());

    if (!toFile)
        return printOut(options->json ? jsonText(summary.value(), options->filter)
                                      : tableText(summary.value()))
            ? kExitOk
            : kExitError;
    QByteArray content;
    if (!options->pdf.isEmpty()) {
        // The PDF also needs the counts by month. The summary is reused when it is already grouped
        // by month; otherwise the ledger is summarized a second time.
        const auto months = options->grouping == ledger::Grouping::Month
            ? summary
            : production::summarize(book, options->filter, ledger::Grouping::Month);
        if (!months.ok())
            return failed(months.failure());
        content = production::summaryPdf(
            summary.value(), months.value(), options->period, ledger::chainHeadText(book));
    } else {
        content = csvText(summary.value());
    }
    // Only one of pdf and csv is non-empty here, because parseSummaryOptions refused both
    // together.
    const QString path = options->pdf.isEmpty() ? options->csv : options->pdf;
    QString error;
    if (!production::saveReport(path, content, &error))
        return refuse(error);
    // The confirmation gives the number of groups and the total written, not including the total
    // row.
    printOut(QStringLiteral(u"统计已保存到 %1（%2 组，共写入 %3 个加密狗）。\n")
                 .arg(path)
                 .arg(summary.value().groups.size())
                 .arg(summary.value().total.written()));
    return kExitOk;
}

} // namespace lanyaoledger
