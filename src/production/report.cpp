/*
 * Builds an order's production reports and the one-line texts that describe it. reportCsv lays out
 * its header from kLeadingColumns, writtenProperties() and kTrailingColumns, and fills each key's
 * row in that same order; isReportColumn checks names against the same two arrays, so an import
 * can pass over the report's own columns. reportPdf feeds ReportPages a title, the order's fields
 * (counts worked out from the keys given) and a table with one row per key. saveReport sends
 * either report through ledger::OutputFile.
 */
#include "report.h"

#include "reportpages.h"

#include "ledger/ledger.h"
#include "ledger/export.h"
#include "ledger/outputfile.h"
#include "ledger/properties.h"

#include <algorithm>
#include <array>

namespace production {

using keyaccess::Property;

namespace {

QString localTime(const QDateTime &utc)
{
    // Keys and orders keep their times in UTC; reports show them in the machine's local zone.
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString outcome(const OrderKey &key)
{
    // The state's text, then the detail in full-width parentheses when there is one.
    return key.detail.isEmpty() ? stateText(key.state)
                                : QStringLiteral(u"%1（%2）").arg(stateText(key.state), key.detail);
}

QString flag(bool on)
{
    return on ? QStringLiteral(u"是") : QStringLiteral(u"否");
}

// The CSV report's columns before the record and after it.
constexpr std::array<const char16_t *, 2> kLeadingColumns{u"生产单号", u"序号"};
constexpr std::array<const char16_t *, 6> kTrailingColumns{
    u"时间", u"工作站", u"操作员", u"结果", u"说明", u"台账编号"};

} // namespace

bool isReportColumn(const QString &name)
{
    const auto named = [&](const char16_t *column) { return name == QStringView(column); };
    return std::any_of(kLeadingColumns.begin(), kLeadingColumns.end(), named)
        || std::any_of(kTrailingColumns.begin(), kTrailingColumns.end(), named);
}

QString describeLicence(const Order &order)
{
    if (order.imported())
        return QStringLiteral(u"每个加密狗按导入的记录写入");
    QStringList terms;
    for (const ledger::LicenceProperty &p : ledger::kLicenceProperties) {
        // Flags read 是 or 否; every other value goes through ledger::valueText, the same as in the
        // CSV cells.
        const keyaccess::Value value = order.licence.get(p.property);
        const auto *on = std::get_if<bool>(&value);
        terms << QString::fromUtf16(p.label) + u' ' + (on ? flag(*on) : ledger::valueText(value));
    }
    return terms.join(QStringLiteral(u"，"));
}

QString describeSerials(const Order &order)
{
    if (order.imported())
        return QStringLiteral(u"导入的 %1 条记录").arg(order.quantity);
    // The first serial comes from the pattern itself: prefix "HD2026-", first 1, width 4 gives
    // "HD2026-0001".
    return QStringLiteral(u"%1 起（前缀“%2”，从 %3 起，%4 位）")
        .arg(order.pattern->serial(order.pattern->first), order.pattern->prefix)
        .arg(order.pattern->first)
        .arg(order.pattern->width);
}

QByteArray reportCsv(const Order &order, const std::vector<OrderKey> &keys)
{
    QStringList header;
    for (const char16_t *column : kLeadingColumns)
        header << QString::fromUtf16(column);
    // The header and every row call writtenProperties(), so each cell lines up under its
    // property's name.
    for (Property p : writtenProperties())
        header << QString::fromUtf8(keyaccess::propertyName(p));
    for (const char16_t *column : kTrailingColumns)
        header << QString::fromUtf16(column);
    QString text = header.join(u',') + QStringLiteral("\r\n");
    for (const OrderKey &key : keys) {
        QStringList row{ledger::csvField(order.number), QString::number(key.sequence)};
        for (Property p : writtenProperties())
            row << ledger::csvField(ledger::valueText(key.record.get(p)));
        // The time, the state text and the ledger entry number skip csvField; the fields that can
        // hold free text go through it.
        row << localTime(key.time) << ledger::csvField(key.station)
            << ledger::csvField(key.operatorName) << stateText(key.state)
            << ledger::csvField(key.detail)
            << (key.entryId ? QString::number(*key.entryId) : QString());
        text += row.join(u',') + QStringLiteral("\r\n");
    }
    // The byte-order mark goes in front of the UTF-8 text, and every line, the header's included,
    // ends in CRLF.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

namespace {

QList<QPair<QString, QString>> orderFields(const Order &order, const std::vector<OrderKey> &keys)
{
    int produced = 0;
    int failed = 0;
    // Counted from the keys passed in: Mismatch and Interrupted count as failed, and a Claimed key
    // counts in neither total.
    for (const OrderKey &key : keys) {
        produced += key.state == KeyState::Verified;
        failed += key.state == KeyState::Failed || key.state == KeyState::Mismatch
            || key.state == KeyState::Interrupted;
    }
    return {
        {QStringLiteral(u"生产单号"), order.number},
        {QStringLiteral(u"客户"), order.customer},
        {QStringLiteral(u"创建时间"), localTime(order.created)},
        {QStringLiteral(u"数量"),
            QStringLiteral(u"%1 个，已写好并校验 %2 个，失败 %3 个")
                .arg(order.quantity)
                .arg(produced)
                .arg(failed)},
        {QStringLiteral(u"序列号"), describeSerials(order)},
        {QStringLiteral(u"授权内容"), describeLicence(order)},
    };
}

} // namespace

QByteArray reportPdf(
    const Order &order, const std::vector<OrderKey> &keys, const QString &footerNote)
{
    ReportPages pages(QStringLiteral(u"生产报告 %1").arg(order.number),
        footerNote.isEmpty() ? order.number
                             : QStringLiteral(u"%1 · %2").arg(order.number, footerNote));
    pages.title(QStringLiteral(u"生产报告"));
    pages.fields(orderFields(order, keys));

    const int width = pages.width();
    // Columns are fractions of the page width: with a width of 1000 the serial spans 0–300, the
    // time 300–520, and the outcome 790 to the edge.
    const QList<ReportColumn> columns{
        {QStringLiteral(u"序列号"), 0, width * 30 / 100},
        {QStringLiteral(u"时间"), width * 30 / 100, width * 52 / 100},
        {QStringLiteral(u"工作站"), width * 52 / 100, width * 67 / 100},
        {QStringLiteral(u"操作员"), width * 67 / 100, width * 79 / 100},
        {QStringLiteral(u"结果"), width * 79 / 100, width},
    };
    pages.table(columns, static_cast<qsizetype>(keys.size()), [&](qsizetype i) {
        const OrderKey &key = keys[static_cast<std::size_t>(i)];
        return QStringList{QString::fromStdString(key.record.SerNo), localTime(key.time),
            key.station, key.operatorName, outcome(key)};
    });
    // A report with no keys still gets its header and empty table, with this line after them.
    if (keys.empty())
        pages.line(QStringLiteral(u"这个生产单还没有写过加密狗。"));
    return pages.finish();
}

bool saveReport(const QString &path, const QByteArray &content, QString *error)
{
    ledger::OutputFile file(path);
    // Each step runs only if the one before it succeeded; the message uses whatever error the file
    // reports.
    if (!file.open() || !file.write(content) || !file.commit()) {
        *error = QStringLiteral(u"报告没能保存到“%1”：%2。请换一个文件夹或文件名再试。")
                     .arg(path, file.error());
        return false;
    }
    return true;
}

} // namespace production
