#include "csvimport.h"

#include "order.h"

#include "keyaccess/licencerecord.h"
#include "ledger/properties.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <optional>

using keyaccess::Property;

namespace production {

namespace {

struct Row
{
    int line = 0;
    QStringList fields;
};

// RFC 4180 fields: commas, double quotes around a field, "" for a quote inside one; a quoted
// field may span lines. A row is numbered by the line it starts on.
std::vector<Row> splitRows(const QString &text, QStringList &errors)
{
    std::vector<Row> rows;
    Row row{1, {}};
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    int line = 1;
    const auto endRow = [&] {
        row.fields << field;
        const bool blank = row.fields.size() == 1 && row.fields.first().isEmpty() && !wasQuoted;
        if (!blank)
            rows.push_back(row);
        field.clear();
        wasQuoted = false;
        row = Row{line, {}};
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == u'\n')
                    ++line;
                field += c;
            }
        } else if (c == u'"' && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == u',') {
            row.fields << field;
            field.clear();
            wasQuoted = false;
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            ++line;
            endRow();
        } else if (wasQuoted) {
            errors << QStringLiteral(u"第 %1 行：引号后面还有文字，请检查这一行的引号。").arg(line);
            return {};
        } else {
            field += c;
        }
    }
    if (quoted) {
        errors << QStringLiteral(u"第 %1 行：引号没有结束，请检查这一行的引号。").arg(row.line);
        return {};
    }
    endRow();
    return rows;
}

// Plain decimal: an optional minus sign and digits, nothing else.
std::optional<qint64> decimal(const QString &text)
{
    qsizetype i = text.startsWith(u'-') ? 1 : 0;
    if (i == text.size() || text.size() > 12)
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text.at(j) < u'0' || text.at(j) > u'9')
            return std::nullopt;
    return text.toLongLong();
}

bool isStationCount(Property p)
{
    return p == Property::NetUserCount || p == Property::NetUserCount_Server
        || p == Property::NetUserCount_Pos;
}

// The line of the first byte that is not UTF-8, or 0 when the whole content is.
int firstBadUtf8Line(const QByteArray &content)
{
    int line = 1;
    qsizetype start = 0;
    while (start <= content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(QByteArrayView(content).sliced(start, end - start));
        if (decoder.hasError())
            return line;
        ++line;
        start = end + 1;
    }
    return 0;
}

} // namespace

CsvImport parseOrderCsv(const QByteArray &content)
{
    CsvImport result;
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (const int bad = firstBadUtf8Line(bytes)) {
        result.errors << QStringLiteral(
            u"第 %1 行：不是 UTF-8 文字，请把文件另存为 UTF-8 编码的 CSV。")
                             .arg(bad);
        return result;
    }
    const std::vector<Row> rows = splitRows(QString::fromUtf8(bytes), result.errors);
    if (!result.errors.isEmpty())
        return result;
    if (rows.empty()) {
        result.errors << QStringLiteral(u"文件是空的：第一行应是属性名，之后每行一个加密狗。");
        return result;
    }

    // The header: every writable property once, in any order, nothing else.
    const Row &header = rows.front();
    std::vector<Property> columns;
    QStringList headerErrors;
    for (const QString &name : header.fields) {
        const auto property = keyaccess::propertyFromName(name.trimmed().toStdString());
        if (!property || !keyaccess::propertyInfo(*property).writable) {
            headerErrors
                << QStringLiteral(u"第 %1 行：不认识的列名“%2”。").arg(header.line).arg(name);
            continue;
        }
        if (std::find(columns.begin(), columns.end(), *property) != columns.end())
            headerErrors
                << QStringLiteral(u"第 %1 行：列名“%2”出现了两次。").arg(header.line).arg(name);
        columns.push_back(*property);
    }
    for (Property p : writtenProperties())
        if (std::find(columns.begin(), columns.end(), p) == columns.end())
            headerErrors << QStringLiteral(u"第 %1 行：缺少列“%2”。")
                                .arg(header.line)
                                .arg(QString::fromUtf8(keyaccess::propertyName(p)));
    if (!headerErrors.isEmpty()) {
        result.errors = headerErrors;
        result.errors << QStringLiteral(u"第一行应是这些属性名，用逗号隔开：%1。")
                             .arg(ledger::recordHeader());
        return result;
    }
    if (rows.size() == 1) {
        result.errors << QStringLiteral(u"文件里只有列名，没有加密狗记录。");
        return result;
    }
    if (rows.size() - 1 > static_cast<std::size_t>(kMaxQuantity)) {
        result.errors << QStringLiteral(
            u"文件里有 %1 条记录，一个生产单最多 %2 个加密狗，请分成几个文件。")
                             .arg(rows.size() - 1)
                             .arg(kMaxQuantity);
        return result;
    }

    QHash<QString, int> serialLines;
    std::vector<keyaccess::LicenceRecord> records;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Row &row = rows[r];
        if (row.fields.size() != static_cast<qsizetype>(columns.size())) {
            result.errors << QStringLiteral(u"第 %1 行：应有 %2 个字段，实际有 %3 个。")
                                 .arg(row.line)
                                 .arg(columns.size())
                                 .arg(row.fields.size());
            continue;
        }
        keyaccess::LicenceRecord record;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Property p = columns[c];
            const QString name = QString::fromUtf8(keyaccess::propertyName(p));
            const QString &value = row.fields[static_cast<qsizetype>(c)];
            const auto fault = [&](const QString &what) {
                result.errors << QStringLiteral(u"第 %1 行：%2 %3").arg(row.line).arg(name, what);
            };
            switch (keyaccess::propertyInfo(p).type) {
            case keyaccess::ValueType::Text: {
                if (const QString problem = checkSerial(value); !problem.isEmpty()) {
                    fault(problem);
                    break;
                }
                if (const auto it = serialLines.constFind(value); it != serialLines.cend()) {
                    fault(QStringLiteral(u"“%1”与第 %2 行重复，每个加密狗的序列号必须不同。")
                              .arg(value)
                              .arg(*it));
                    break;
                }
                serialLines.insert(value, row.line);
                record.SerNo = value.toStdString();
                break;
            }
            case keyaccess::ValueType::Integer: {
                const auto number = decimal(value);
                if (!number) {
                    fault(QStringLiteral(u"的值“%1”不是十进制整数。").arg(value));
                    break;
                }
                const qint64 low = isStationCount(p) ? 0 : std::numeric_limits<std::int16_t>::min();
                const qint64 high = std::numeric_limits<std::int16_t>::max();
                if (*number < low || *number > high) {
                    fault(QStringLiteral(u"的值 %1 超出范围，应在 %2 到 %3 之间。")
                              .arg(*number)
                              .arg(low)
                              .arg(high));
                    break;
                }
                record.set(p, static_cast<std::int16_t>(*number));
                break;
            }
            case keyaccess::ValueType::Boolean:
                if (value != u"0" && value != u"1") {
                    fault(QStringLiteral(u"的值“%1”不是 0 或 1。").arg(value));
                    break;
                }
                record.set(p, value == u"1");
                break;
            }
        }
        records.push_back(std::move(record));
    }
    if (result.errors.isEmpty())
        result.records = std::move(records);
    return result;
}

} // namespace production
