/*
 * Turns ledger entries into export lines, CSV or one compact JSON object per line, and compares an
 * entry's recorded properties with what a key reads back. csvHeader() and csvLine() both walk
 * keyaccess::kProperties and keep only its writable properties, so their columns line up. Every
 * CSV field passes through csvField(), which guards against spreadsheet formulas in a way that
 * csvUnprotect() undoes. LocalTimes caches UTC offsets, so a caller that keeps one instance across
 * many lines asks for each hour's offset only once.
 */
#include "export.h"

#include "internal.h"

#include "keyaccess/licencerecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace ledger {

namespace {

// Text becomes a JSON string and an int16 a JSON number; any other value is read as the flag.
QJsonValue jsonValue(const keyaccess::Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return QString::fromStdString(*text);
    if (const auto *number = std::get_if<std::int16_t>(&value))
        return *number;
    return std::get<bool>(value);
}

} // namespace

namespace {

// What a spreadsheet may take as the start of a formula (OWASP's list).
bool startsFormula(QStringView text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// "-5" is a number to a spreadsheet, never a formula; it stays a number in the columns of
// the record.
bool isNegativeNumber(QStringView text)
{
    // Needs a digit after the minus: "-5" counts, while "-" and "-5a" do not and still get the
    // quote.
    return text.size() > 1 && text.front() == u'-'
        && std::all_of(text.begin() + 1, text.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

QString csvField(const QString &text)
{
    QString field = text;
    // A field that starts with "'" gets one too, so that csvUnprotect() gives back every text.
    if ((startsFormula(text) && !isNegativeNumber(text)) || text.startsWith(u'\''))
        field.prepend(u'\'');
    // The quote prefix is added before this test, so it ends up inside the double quotes. For
    // example, a,"b" becomes "a,""b""" and =1 becomes '=1.
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n')
        && !field.contains(u'\r'))
        return field;
    field.replace(u'"', QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QString csvUnprotect(const QString &field)
{
    // Strips the quote only where csvField() would have added one; "'abc" stays as it is.
    const QStringView rest = QStringView(field).mid(1);
    if (field.startsWith(u'\'') && (startsFormula(rest) || rest.startsWith(u'\'')))
        return rest.toString();
    return field;
}

QByteArray csvBom()
{
    // The UTF-8 byte order mark, written before the header so that spreadsheets read the Chinese
    // column names as UTF-8.
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

QString csvHeader()
{
    QStringList columns{QStringLiteral(u"编号"), QStringLiteral(u"时间"), QStringLiteral(u"序列号"),
        QStringLiteral(u"结果"), QStringLiteral(u"工位"), QStringLiteral(u"操作员"),
        QStringLiteral(u"来源"), QStringLiteral(u"生产单"), QStringLiteral(u"错误号"),
        QStringLiteral(u"错误说明"), QStringLiteral(u"差异")};
    // One column per writable property, in kProperties order, matching the loop in csvLine().
    for (const auto &info : keyaccess::kProperties)
        if (info.writable)
            columns << QString::fromUtf8(info.name);
    return columns.join(u',') + QStringLiteral("\r\n");
}

QString LocalTimes::text(const QDateTime &utc)
{
    const qint64 seconds = utc.toSecsSinceEpoch();
    // Offsets are cached by whole hour since the epoch, so 7200 s and 10799 s share hour 2 and one
    // lookup.
    const qint64 hour = seconds / 3600;
    auto offset = m_offsets.constFind(hour);
    if (offset == m_offsets.constEnd())
        offset = m_offsets.insert(hour, utc.toLocalTime().offsetFromUtc());
    // The offset is added to the seconds and the result formatted as UTC, which gives local
    // wall-clock time without converting each entry.
    return QDateTime::fromSecsSinceEpoch(seconds + *offset, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString csvLine(const Entry &entry)
{
    // A fresh cache lasts only for this one line; exports of many entries should pass one
    // LocalTimes to the other overload.
    LocalTimes times;
    return csvLine(entry, times);
}

QString csvLine(const Entry &entry, LocalTimes &times)
{
    QStringList fields{QString::number(entry.id), times.text(entry.time), entry.serial,
        outcomeText(entry.outcome), entry.station, entry.operatorName, entry.source,
        entry.orderReference, entry.errorNumber ? QString::number(*entry.errorNumber) : QString(),
        entry.errorDescription, entry.differences};
    for (const auto &info : keyaccess::kProperties) {
        if (!info.writable)
            continue;
        QString text;
        // A property that was not put leaves its column empty; if a property appears twice, the
        // last value wins.
        for (const auto &[property, value] : entry.properties)
            if (property == info.id)
                text = valueText(value);
        fields << text;
    }
    for (QString &field : fields)
        field = csvField(field);
    return fields.join(u',') + QStringLiteral("\r\n");
}

QString jsonLine(const Entry &entry)
{
    QJsonObject properties;
    for (const auto &[property, value] : entry.properties)
        properties.insert(QString::fromUtf8(keyaccess::propertyName(property)), jsonValue(value));
    // Unlike the CSV, time stays in UTC with milliseconds, errorNumber is null when absent, and
    // properties holds only those that were put.
    QJsonObject object{{QStringLiteral("id"), entry.id},
        {QStringLiteral("time"), entry.time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("serial"), entry.serial},
        {QStringLiteral("outcome"), outcomeText(entry.outcome)},
        {QStringLiteral("station"), entry.station},
        {QStringLiteral("operator"), entry.operatorName}, {QStringLiteral("source"), entry.source},
        {QStringLiteral("order"), entry.orderReference},
        {QStringLiteral("errorNumber"),
            entry.errorNumber ? QJsonValue(*entry.errorNumber) : QJsonValue()},
        {QStringLiteral("errorDescription"), entry.errorDescription},
        {QStringLiteral("differences"), entry.differences},
        {QStringLiteral("properties"), properties}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString differences(const Entry &entry, const keyaccess::LicenceRecord &key)
{
    QStringList lines;
    for (const auto &[property, recorded] : entry.properties) {
        // AllData is skipped, because only the single properties are compared one by one.
        if (property == keyaccess::Property::AllData)
            continue;
        const keyaccess::Value held = key.get(property);
        if (held != recorded)
            lines << QStringLiteral(u"%1：台账 %2，加密狗 %3")
                         .arg(QString::fromUtf8(keyaccess::propertyName(property)),
                             valueText(recorded), valueText(held));
    }
    // Empty when every recorded property matches the key.
    return lines.join(u'\n');
}

QString readBackText(const keyaccess::LicenceRecord &key)
{
    std::vector<std::pair<keyaccess::Property, keyaccess::Value>> props;
    // Reads every writable property from the key, not only those the entry put, in kProperties
    // order.
    for (const auto &info : keyaccess::kProperties)
        if (info.writable)
            props.emplace_back(info.id, key.get(info.id));
    return detail::propertiesJson(props);
}

} // namespace ledger
