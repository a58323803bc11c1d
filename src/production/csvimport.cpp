/*
 * Turns a CSV order file into licence records. parseOrderCsv pulls rows from a CsvReader.
 * readHeader maps each header column to a writable property, or to nullopt for a report column,
 * and RowReader turns each later row into a LicenceRecord. Every fault from the header, the rows
 * or the reader goes into one shared error list. Records are handed back only when that list stays
 * empty, and the list is capped at kCsvErrorLimit entries plus a closing line.
 */
#include "csvimport.h"

#include "csvreader.h"
#include "fieldtext.h"
#include "order.h"
#include "report.h"

#include "ledger/ledger.h"
#include "ledger/export.h"

#include "keyaccess/licencerecord.h"
#include "ledger/properties.h"

#include <QBuffer>
#include <QHash>

#include <algorithm>
#include <optional>

using keyaccess::Property;

namespace production {

// A QBuffer is seekable, as CsvReader's encoding decision needs. With no progress callback, this
// import cannot be cancelled.
CsvImport parseOrderCsv(const QByteArray &content)
{
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    return parseOrderCsv(buffer);
}

namespace {

// The property of each column of a file, nullopt for a column of a CSV report.
using Columns = std::vector<std::optional<Property>>;

// Reads the header: every writable property once, in any order, and nothing else but the
// columns of a CSV report, which are passed over, so that a report imports back. Returns what is
// wrong with it.
QStringList readHeader(const CsvRow &header, Columns &columns)
{
    QStringList errors;
    for (const QString &field : header.fields) {
        const QString name = ledger::csvUnprotect(field);
        // A report column gets nullopt rather than being dropped, so column indices stay aligned
        // with each row's fields.
        if (isReportColumn(name.trimmed())) {
            columns.push_back(std::nullopt);
            continue;
        }
        const auto property = keyaccess::propertyFromName(name.trimmed().toStdString());
        // No column is pushed for an unknown or read-only name. That is harmless only because any
        // header error ends the import before rows are read.
        if (!property || !keyaccess::propertyInfo(*property).writable) {
            errors << QStringLiteral(u"第 %1 行：不认识的列名“%2”。")
                          .arg(header.line)
                          .arg(shortened(name));
            continue;
        }
        // A duplicate is reported but still pushed, keeping one entry per header field.
        if (std::find(columns.begin(), columns.end(), *property) != columns.end())
            errors << QStringLiteral(u"第 %1 行：列名“%2”出现了两次。")
                          .arg(header.line)
                          .arg(shortened(name));
        columns.push_back(*property);
    }
    // Each missing written property gets its own line, so a header lacking two columns yields two
    // errors.
    for (Property p : writtenProperties())
        if (std::find(columns.begin(), columns.end(), p) == columns.end())
            errors << QStringLiteral(u"第 %1 行：缺少列“%2”。")
                          .arg(header.line)
                          .arg(QString::fromUtf8(keyaccess::propertyName(p)));
    return errors;
}

// Turns the rows after the header into records, noting each fault by its line; a serial must
// not repeat one of an earlier row.
class RowReader final
{
public:
    // Both references point at locals of parseOrderCsv, which outlive this reader.
    RowReader(const Columns &columns, QStringList &errors)
        : m_columns(columns)
        , m_errors(errors)
    { }

    // A field with a fault is left unset, but the record is still returned. The caller discards
    // every record once any error was noted.
    keyaccess::LicenceRecord read(const CsvRow &row)
    {
        keyaccess::LicenceRecord record;
        for (std::size_t c = 0; c < m_columns.size(); ++c) {
            if (m_columns[c])
                readField(row, c, record);
        }
        return record;
    }

private:
    void readField(const CsvRow &row, std::size_t c, keyaccess::LicenceRecord &record)
    {
        const Property p = *m_columns[c];
        const QString name = QString::fromUtf8(keyaccess::propertyName(p));
        // Text is taken in Unicode NFC, as it reads back from a report.
        const QString value = ledger::csvUnprotect(row.fields[static_cast<qsizetype>(c)]).normalized(QString::NormalizationForm_C);
        const auto fault = [&](const QString &what) {
            m_errors << QStringLiteral(u"第 %1 行：%2 %3").arg(row.line).arg(name, what);
        };
        // Non-text values are parsed by licenceValue, which explains a refusal through `problem`.
        // A Text-typed column falls through and is stored as the serial in SerNo.
        if (keyaccess::propertyInfo(p).type != keyaccess::ValueType::Text) {
            QString problem;
            if (const auto v = licenceValue(p, value, &problem))
                record.set(p, *v);
            else
                fault(problem);
            return;
        }
        // Checked first because an overlong value was already cut by the reader, so checking or
        // comparing the cut text would mislead.
        if (row.overlong[c]) {
            fault(QStringLiteral(u"序列号“%1”超过了 %2 个字节，加密狗最多只能存 %2 个字节"
                                 u"（一个汉字占 3 个字节），请缩短序列号。")
                      .arg(shortened(value))
                      .arg(kSerialByteLimit));
        } else if (const QString problem = checkSerial(value); !problem.isEmpty()) {
            fault(problem);
        } else if (const auto it = m_serialLines.constFind(value); it != m_serialLines.cend()) {
            fault(QStringLiteral(u"“%1”与第 %2 行重复，每个加密狗的序列号必须不同。")
                      .arg(shortened(value))
                      .arg(*it));
        } else {
            m_serialLines.insert(value, row.line);
            record.SerNo = value.toStdString();
        }
    }

    const Columns &m_columns;
    QStringList &m_errors;
    // Each accepted serial, mapped to the line that first held it.
    QHash<QString, int> m_serialLines;
};

} // namespace

CsvImport parseOrderCsv(QIODevice &input, const CsvProgress &progress)
{
    CsvImport result;
    // No field of a record is longer than a serial the key holds, so a longer one is cut there.
    CsvReader reader(
        input, {kCsvFileBytes, static_cast<qsizetype>(kSerialByteLimit), 64 * 1024}, progress);
    // A reader fault takes precedence over the cancel message. Row faults already noted are kept,
    // and records stay empty.
    const auto stopped = [&] {
        result.cancelled = reader.cancelled();
        if (!reader.error().isEmpty())
            result.errors << reader.error();
        else if (result.cancelled)
            result.errors << QStringLiteral(u"导入已取消，没有导入任何记录。");
        return result;
    };
    CsvRow header;
    // False on the first row means a fault, a cancel, or a file with no non-blank row.
    if (!reader.next(header)) {
        if (!reader.error().isEmpty() || reader.cancelled())
            return stopped();
        result.errors << QStringLiteral(u"文件是空的：第一行应是属性名，之后每行一个加密狗。");
        return result;
    }
    Columns columns;
    // Header faults replace the list and are followed by the expected header. No rows are read.
    if (const QStringList headerErrors = readHeader(header, columns); !headerErrors.isEmpty()) {
        result.errors = headerErrors;
        result.errors << QStringLiteral(u"第一行应是这些属性名，用逗号隔开：%1。")
                             .arg(ledger::recordHeader());
        return result;
    }
    std::vector<keyaccess::LicenceRecord> records;
    // One row can add several faults, so the list may pass the limit. It is cut back to exactly
    // kCsvErrorLimit before the note is added. The check runs before each row and once after the
    // loop.
    const auto tooManyErrors = [&] {
        if (result.errors.size() < kCsvErrorLimit)
            return false;
        result.errors.resize(kCsvErrorLimit);
        result.errors << QStringLiteral(u"错误太多，只列出了前 %1 处，后面的没有再检查。")
                             .arg(kCsvErrorLimit);
        return true;
    };
    RowReader rows(columns, result.errors);
    CsvRow row;
    int rowCount = 0;
    while (reader.next(row)) {
        if (tooManyErrors())
            return result;
        // Every row counts, bad ones too. Reading stops at row kMaxQuantity + 1.
        if (++rowCount > kMaxQuantity) {
            result.errors << QStringLiteral(
                u"文件里的记录超过了 %1 条，一个生产单最多 %1 个加密狗，请分成几个文件。")
                                 .arg(kMaxQuantity);
            return result;
        }
        // A row with the wrong field count yields no record, and its fields are not checked.
        if (row.fields.size() != static_cast<qsizetype>(columns.size())) {
            result.errors << QStringLiteral(u"第 %1 行：应有 %2 个字段，实际有 %3 个。")
                                 .arg(row.line)
                                 .arg(columns.size())
                                 .arg(row.fields.size());
            continue;
        }
        records.push_back(rows.read(row));
    }
    // A reader stop mid-file ends the import even when rows before it were good.
    if (!reader.error().isEmpty() || reader.cancelled())
        return stopped();
    if (tooManyErrors())
        return result;
    if (rowCount == 0) {
        result.errors << QStringLiteral(u"文件里只有列名，没有加密狗记录。");
        return result;
    }
    // All or nothing: a single fault anywhere leaves records empty.
    if (result.errors.isEmpty())
        result.records = std::move(records);
    return result;
}

} // namespace production
