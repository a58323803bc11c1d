/*
 * Checks that parseOrderCsv turns order CSV files into licence records. A good file yields every
 * record, whatever its column order, line ends or byte-order mark. Any bad row, encoding fault or
 * size limit leaves the records empty, with errors that name the line. Fields written by
 * ledger::csvField and whole reports from reportCsv read back unchanged. Cancelling through the
 * progress callback imports nothing. Data-driven cases pair an input with the expected error
 * beginnings or serials, and each test compares only the parser's result.
 */
#include "production/csvimport.h"
#include "production/gb18030.h"
#include "production/order.h"
#include "production/report.h"

#include "ledger/ledger.h"
#include "ledger/export.h"

#include <QBuffer>
#include <QtTest>

namespace {

// The header has eleven column names, in the order most rows below use: a serial followed by ten
// numbers.
const QByteArray kHeader = "SerNo,NetUserCount,NetUserCount_Server,NetUserCount_Pos,Version,"
                           "RegisterTimeLimit,IsRegister,IsRemote,IsPrintBar,IsTillraDataTrans,"
                           "VerMobile\n";

} // namespace

class tst_CsvImport : public QObject
{
    Q_OBJECT

private slots:
    void goodFileGivesEveryRecord();
    void badRowsImportNothing_data();
    void badRowsImportNothing();
    void encodings_data();
    void encodings();
    void exportImportsBackUnchanged_data();
    void exportImportsBackUnchanged();
    void reportImportsBackToItsRecords();
    void errorsStopAtTheLimit();
    void limitsOfTheFile_data();
    void limitsOfTheFile();
    void cancelImportsNothing();
};

// The columns here are reordered, so values must be matched by header name; in this file VerMobile
// is the first field of each row. The second row holds the 16-bit extremes 32767 and -32768 and a
// quoted serial with a comma.
void tst_CsvImport::goodFileGivesEveryRecord()
{
    // A byte-order mark, CRLF line ends, columns in another order, a quoted serial with a comma.
    const QByteArray csv = "\xEF\xBB\xBF"
                           "VerMobile,SerNo,NetUserCount,NetUserCount_Server,NetUserCount_Pos,"
                           "Version,RegisterTimeLimit,IsRegister,IsRemote,IsPrintBar,"
                           "IsTillraDataTrans\r\n"
                           "1,HD-0001,5,2,3,1,365,1,0,1,0\r\n"
                           "0,\"济南,总店\",32767,0,0,-1,-32768,0,1,0,1\r\n";
    const production::CsvImport result = production::parseOrderCsv(csv);
    QCOMPARE(result.errors, QStringList());
    QCOMPARE(result.records.size(), std::size_t(2));
    const keyaccess::LicenceRecord &first = result.records[0];
    QCOMPARE(first.SerNo, std::string("HD-0001"));
    QCOMPARE(first.NetUserCount, 5);
    QCOMPARE(first.NetUserCount_Server, 2);
    QCOMPARE(first.NetUserCount_Pos, 3);
    QCOMPARE(first.Version, 1);
    QCOMPARE(first.RegisterTimeLimit, 365);
    QCOMPARE(first.IsRegister, 1);
    QVERIFY(!first.IsRemote && first.IsPrintBar && !first.IsTillraDataTrans && first.VerMobile);
    const keyaccess::LicenceRecord &second = result.records[1];
    QCOMPARE(QString::fromStdString(second.SerNo), u"济南,总店"_qs);
    QCOMPARE(second.NetUserCount, 32767);
    QCOMPARE(second.RegisterTimeLimit, -32768);
    QVERIFY(second.IsRemote && !second.IsPrintBar && second.IsTillraDataTrans && !second.VerMobile);
}

void tst_CsvImport::badRowsImportNothing_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("errors"); // each error's beginning, in order

    const QByteArray good = "HD-0001,5,2,3,1,365,1,0,1,0,1\n";
    QTest::newRow("missing field") << kHeader + good + "HD-0002,5,2,3,1,365,1,0,1,0\n"
                                   << QStringList{u"第 3 行：应有 11 个字段，实际有 10 个"_qs};
    // Two bad rows both get reported, so parsing goes on after the first error. 32768 is one past
    // the 16-bit maximum. -1 is out of range for NetUserCount_Server, while RegisterTimeLimit
    // takes negatives.
    QTest::newRow("count out of range")
        << kHeader + good + "HD-0002,32768,2,3,1,365,1,0,1,0,1\n"
            + "HD-0003,5,-1,3,1,365,1,0,1,0,1\n"
        << QStringList{u"第 3 行：NetUserCount 的值 32768 超出范围"_qs,
               u"第 4 行：NetUserCount_Server 的值 -1 超出范围"_qs};
    // The trailing blank makes the value not a decimal integer: fields are not trimmed.
    QTest::newRow("not a number") << kHeader + "HD-0001,5 ,2,3,1,365,1,0,1,0,1\n"
                                  << QStringList{
                                         u"第 2 行：NetUserCount 的值“5 ”不是十进制整数"_qs};
    // Flag columns take only the digits 0 and 1.
    QTest::newRow("flag text") << kHeader + good + "HD-0002,5,2,3,1,365,1,是,1,0,1\n"
                               << QStringList{u"第 3 行：IsRemote 的值“是”不是 0 或 1"_qs};
    QTest::newRow("duplicate serial") << kHeader + good + "HD-0002,5,2,3,1,365,1,0,1,0,1\n" + good
                                      << QStringList{u"第 4 行：SerNo “HD-0001”与第 2 行重复"_qs};
    // 78 bytes is one more than the 77-byte limit given in the long serial row below.
    QTest::newRow("serial too long") << kHeader + QByteArray(78, 'X') + ",5,2,3,1,365,1,0,1,0,1\n"
                                     << QStringList{u"第 2 行：SerNo 序列号“"_qs};
    QTest::newRow("empty serial") << kHeader + ",5,2,3,1,365,1,0,1,0,1\n"
                                  << QStringList{u"第 2 行：SerNo 序列号是空的"_qs};
    QTest::newRow("unknown column")
        << QByteArray("SerNo,Colour\nHD-1,red\n")
        << QStringList{u"第 1 行：不认识的列名“Colour”"_qs, u"第 1 行：缺少列“NetUserCount”"_qs};
    QTest::newRow("neither UTF-8 nor GB18030")
        << kHeader + good + "HD-\xFF\xFE,5,2,3,1,365,1,0,1,0,1\n"
        << QStringList{u"第 3 行：既不是 UTF-8 也不是 GB18030（GBK）文字"_qs};
    // After a byte-order mark the file must be UTF-8; there is no fallback to GB18030.
    QTest::newRow("not UTF-8 after a byte-order mark") << "\xEF\xBB\xBF" + kHeader + good
            + "HD-\xB0\xA1,5,2,3,1,365,1,0,1,0,1\n" << QStringList{u"第 3 行：不是 UTF-8 文字"_qs};
    // Control and invisible characters in a serial are refused with their code point named, not
    // removed.
    QTest::newRow("TAB in a serial")
        << kHeader + "\tW-1,5,2,3,1,365,1,0,1,0,1\n"
        << QStringList{u"第 2 行：SerNo 序列号含有制表符（U+0009），请删去。"_qs};
    QTest::newRow("NUL in a serial")
        << kHeader + QByteArray("W-") + '\0' + QByteArray("1,5,2,3,1,365,1,0,1,0,1\n")
        << QStringList{u"第 2 行：SerNo 序列号含有空字符（U+0000），请删去。"_qs};
    QTest::newRow("LF in a quoted serial")
        << kHeader + good + "\"W\n1\",5,2,3,1,365,1,0,1,0,1\n"
        << QStringList{u"第 3 行：SerNo 序列号含有换行符（U+000A），请删去。"_qs};
    QTest::newRow("zero-width space")
        << kHeader
            + "W-\xE2\x80\x8B"
              "1,5,2,3,1,365,1,0,1,0,1\n"
        << QStringList{u"第 2 行：SerNo 序列号含有零宽空格（U+200B），请删去。"_qs};
    // Leading or trailing blanks, full-width ones included, are refused rather than trimmed.
    QTest::newRow("leading blank")
        << kHeader + " W-1,5,2,3,1,365,1,0,1,0,1\n"
        << QStringList{u"第 2 行：SerNo 序列号开头有空格（U+0020），请删去。"_qs};
    QTest::newRow("trailing full-width blank")
        << kHeader + "W-1\xE3\x80\x80,5,2,3,1,365,1,0,1,0,1\n"
        << QStringList{u"第 2 行：SerNo 序列号末尾有全角空格（U+3000），请删去。"_qs};
    // A field longer than any serial is cut where it is read and shown cut.
    QTest::newRow("long serial") << kHeader + QByteArray(5000, 'X') + ",5,2,3,1,365,1,0,1,0,1\n"
                                 << QStringList{u"第 2 行：SerNo 序列号“"_qs + QString(40, u'X')
                                        + u"…”超过了 77 个字节"_qs};
    // A long number is cut to 40 characters and an ellipsis in the message, like a long serial.
    QTest::newRow("long number") << kHeader + "W-1," + QByteArray(5000, '7')
            + ",2,3,1,365,1,0,1,0,1\n"
                                 << QStringList{u"第 2 行：NetUserCount 的值“"_qs
                                        + QString(40, u'7') + u"…”不是十进制整数"_qs};
    // An opening quote with no closing one is an error, not a field running to the end of the
    // file.
    QTest::newRow("open quote") << kHeader + good + "\"HD-0002,5,2,3,1,365,1,0,1,0,1\n"
                                << QStringList{u"第 3 行：引号没有结束"_qs};
    // A file with only the header is refused, not imported as an empty order.
    QTest::newRow("header only") << kHeader << QStringList{u"文件里只有列名"_qs};
}

void tst_CsvImport::badRowsImportNothing()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, errors);

    const production::CsvImport result = production::parseOrderCsv(csv);
    QVERIFY(result.records.empty());
    QVERIFY(!result.ok());
    // At least the listed errors must appear, in order, each starting with the expected text; more
    // may follow.
    QVERIFY2(result.errors.size() >= errors.size(), qPrintable(result.errors.join(u'\n')));
    for (qsizetype i = 0; i < errors.size(); ++i)
        QVERIFY2(result.errors[i].startsWith(errors[i]), qPrintable(result.errors[i]));
}

void tst_CsvImport::encodings_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("serials"); // empty: refused
    QTest::addColumn<QString>("error");

    const QByteArray rows = "\xE5\xAE\xA2\xE6\x88\xB7\xE7\x94\xB2-0001,5,2,3,1,365,1,0,1,0,1\r\n"
                            "\"\xE6\xB5\x8E\xE5\x8D\x97,\xE6\x80\xBB\xE5\xBA\x97\",5,2,3,1,"
                            "365,1,0,1,0,1\r\n";
    const QStringList serials{u"客户甲-0001"_qs, u"济南,总店"_qs};
    QTest::newRow("UTF-8") << kHeader + rows << serials << QString();
    QTest::newRow("UTF-8 with BOM") << "\xEF\xBB\xBF" + kHeader + rows << serials << QString();
    // As Chinese Excel saves it (GBK).
    const QByteArray gbkRows = "\xBF\xCD\xBB\xA7\xBC\xD7-0001,5,2,3,1,365,1,0,1,0,1\r\n"
                               "\"\xBC\xC3\xC4\xCF,\xD7\xDC\xB5\xEA\",5,2,3,1,365,1,0,1,0,1\r\n";
    QTest::newRow("GBK") << kHeader + gbkRows << serials << QString();
    // The last serial has a character only GB18030 has (four bytes); wine converts GBK only.
    if (production::convertsAllOfGb18030()) {
        QTest::newRow("GB18030") << kHeader + gbkRows
                + "\xBF\xCD\xBB\xA7\xD2\xD2-\x81\x39\xEE\x39,5,2,3,1,365,1,0,1,0,1\r\n"
                                 << QStringList{u"客户甲-0001"_qs, u"济南,总店"_qs,
                                        u"客户乙-\u3400"_qs}
                                 << QString();
    }
    // Line 4 lost the last byte of a character. Read as GB18030 the file has no fault, but
    // its lines are mostly UTF-8: it is damaged UTF-8, not GB18030.
    QTest::newRow("damaged UTF-8")
        << kHeader + "\xE5\xAE\xA2\xE6\x88\xB7-0001,5,2,3,1,365,1,0,1,0,1\r\n"
            + "\xE5\xAE\xA2\xE6\x88\xB7-0002,5,2,3,1,365,1,0,1,0,1\r\n"
            + "\xE5\xAE\xA2\xE6\x88\xB7\xE7\x94-0003,5,2,3,1,365,1,0,1,0,1\r\n"
        << QStringList() << u"第 4 行：不是 UTF-8 文字，请把文件另存为 UTF-8 编码的 CSV。"_qs;
    // GB18030 up to line 3, then a byte that is in neither encoding.
    QTest::newRow("neither")
        << kHeader + "\xBF\xCD\xBB\xA7\xBC\xD7-0001,5,2,3,1,365,1,0,1,0,1\r\n"
            + "A-\xFF,5,2,3,1,365,1,0,1,0,1\r\n"
        << QStringList()
        << u"第 3 行：既不是 UTF-8 也不是 GB18030（GBK）文字，请把文件另存为 UTF-8 编码的 CSV。"_qs;
}

void tst_CsvImport::encodings()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, serials);
    QFETCH(QString, error);

    const production::CsvImport result = production::parseOrderCsv(csv);
    // Errors are compared exactly: none, or the one expected message.
    QCOMPARE(result.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QStringList found;
    for (const auto &record : result.records)
        found << QString::fromStdString(record.SerNo);
    QCOMPARE(found, serials);
}

void tst_CsvImport::exportImportsBackUnchanged_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("field"); // as an export writes it

    // Fields starting with =, +, - or @ get a leading apostrophe, while a plain negative number
    // such as -5 does not. An existing leading apostrophe is doubled, so reading strips exactly
    // one. Quotes and commas make the field quoted, with quotes doubled.
    QTest::newRow("plain") << u"HD-0001"_qs << u"HD-0001"_qs;
    QTest::newRow("formula") << u"=HYPERLINK(\"http://x\",\"y\")"_qs
                             << u"\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""_qs;
    QTest::newRow("plus") << u"+1+1"_qs << u"'+1+1"_qs;
    QTest::newRow("minus") << u"-2+3"_qs << u"'-2+3"_qs;
    QTest::newRow("at") << u"@SUM(A1)"_qs << u"'@SUM(A1)"_qs;
    QTest::newRow("negative number") << u"-5"_qs << u"-5"_qs;
    QTest::newRow("apostrophe") << u"'=1"_qs << u"''=1"_qs;
    QTest::newRow("apostrophe before text") << u"'HD"_qs << u"''HD"_qs;
    QTest::newRow("comma") << u"济南,总店"_qs << u"\"济南,总店\""_qs;
}

void tst_CsvImport::exportImportsBackUnchanged()
{
    QFETCH(QString, serial);
    QFETCH(QString, field);

    QCOMPARE(ledger::csvField(serial), field);
    // RegisterTimeLimit is -1 so the round trip also shows that a leading minus in a number column
    // is left as it is.
    const production::CsvImport result
        = production::parseOrderCsv(kHeader + field.toUtf8() + ",5,2,3,1,-1,1,0,1,0,1\n");
    QCOMPARE(result.errors, QStringList());
    QCOMPARE(QString::fromStdString(result.records.at(0).SerNo), serial);
    QCOMPARE(result.records.at(0).RegisterTimeLimit, -1);
    // Spreadsheet cells that start a formula are taken apart from the serial too.
    QCOMPARE(ledger::csvField(u"\t=1"_qs), u"'\t=1"_qs);
    QCOMPARE(ledger::csvField(u"\r=1"_qs), u"\"'\r=1\""_qs);
}

void tst_CsvImport::reportImportsBackToItsRecords()
{
    // Records that differ in every property, and in the report's own columns what a spreadsheet
    // or the reader could stumble on: quotes, commas, a line break, a field longer than any
    // serial, a formula, an empty ledger entry.
    production::Order order;
    order.number = u"-2+3"_qs;
    order.quantity = 3;
    const QStringList serials{u"济南,总店"_qs, u"-2+3"_qs, u"'=1"_qs};
    std::vector<production::OrderKey> keys;
    for (int i = 0; i < 3; ++i) {
        production::OrderKey key;
        key.id = i + 1;
        key.sequence = i;
        key.record.SerNo = serials[i].toStdString();
        // The values run 32767, 32766, 32765 for NetUserCount, -1, -2, -3 for Version, and -32768,
        // -32767, -32766 for RegisterTimeLimit, so each key differs in every property.
        key.record.NetUserCount = static_cast<std::int16_t>(32767 - i);
        key.record.NetUserCount_Server = static_cast<std::int16_t>(i);
        key.record.NetUserCount_Pos = 3;
        key.record.Version = static_cast<std::int16_t>(-1 - i);
        key.record.RegisterTimeLimit = static_cast<std::int16_t>(-32768 + i);
        key.record.IsRegister = static_cast<std::int16_t>(i);
        key.record.IsRemote = i == 1;
        key.record.IsPrintBar = i != 1;
        key.record.IsTillraDataTrans = i == 2;
        key.record.VerMobile = i == 0;
        // Key 1 is Failed with a long multi-line detail, and key 2 has no entry number. The
        // records must still come back in key order.
        key.state = i == 1 ? production::KeyState::Failed : production::KeyState::Verified;
        key.detail
            = i == 1 ? u"错误 1005：写入\"加密狗\"失败，\n"_qs + QString(200, u'满') : QString();
        key.time = QDateTime(QDate(2026, 12, 1), QTime(8, i), Qt::UTC);
        key.station = u"产线,一号"_qs;
        key.operatorName = u"=王师傅"_qs;
        if (i != 2)
            key.entryId = 100 + i;
        keys.push_back(key);
    }

    const production::CsvImport result
        = production::parseOrderCsv(production::reportCsv(order, keys));
    QCOMPARE(result.errors, QStringList());
    QCOMPARE(result.records.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        QCOMPARE(result.records[i], keys[i].record);
}

void tst_CsvImport::errorsStopAtTheLimit()
{
    QByteArray csv = kHeader;
    // IsRemote is 2 in every row, so all 500 rows are bad.
    for (int i = 0; i < 500; ++i)
        csv += "W-" + QByteArray::number(i) + ",5,2,3,1,365,1,2,1,0,1\n";
    const production::CsvImport result = production::parseOrderCsv(csv);
    QCOMPARE(result.errors.size(), production::kCsvErrorLimit + 1);
    QVERIFY(result.errors[99].startsWith(u"第 101 行：IsRemote"_qs));
    QCOMPARE(result.errors.last(), u"错误太多，只列出了前 100 处，后面的没有再检查。"_qs);
    QVERIFY(result.records.empty());
}

void tst_CsvImport::limitsOfTheFile_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("error");

    // The header plus kCsvFileBytes of data puts the file over the byte limit.
    QTest::newRow("larger than 32 MB")
        << kHeader + QByteArray(production::kCsvFileBytes, 'X')
        << u"文件有 33 MB，超过了 32 MB，生产单的文件用不了这么大，请检查是不是选错了文件，"
           u"或分成几个文件。"_qs;
    QTest::newRow("a line of 100 KB")
        << kHeader + "W-1,5,2,3,1,365,1,0,1,0,1\n" + QByteArray(100 * 1024, 'X')
        << u"第 3 行超过了 64 KB，生产单的一行用不了这么长，请检查这一行。"_qs;
    QByteArray tooMany = kHeader;
    // Running i from 0 to kMaxQuantity inclusive writes kMaxQuantity + 1 rows, one more than an
    // order holds.
    for (int i = 0; i <= production::kMaxQuantity; ++i)
        tooMany += "W" + QByteArray::number(i) + ",1,0,0,0,0,0,0,0,0,0\n";
    QTest::newRow("more records than an order holds")
        << tooMany
        << u"文件里的记录超过了 100000 条，一个生产单最多 100000 个加密狗，请分成几个文件。"_qs;
}

void tst_CsvImport::limitsOfTheFile()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, error);
    const production::CsvImport result = production::parseOrderCsv(csv);
    // Each limit gives exactly one error and no records.
    QCOMPARE(result.errors, QStringList{error});
    QVERIFY(result.records.empty());
}

void tst_CsvImport::cancelImportsNothing()
{
    QByteArray csv = kHeader;
    for (int i = 0; i < 50000; ++i)
        csv += "W" + QByteArray::number(i) + ",1,0,0,0,0,0,0,0,0,0\n";
    QBuffer buffer(&csv);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    qint64 seen = -1;
    // Returning false stops the import. The first call, with 0 bytes done, is let through, and the
    // next call stops it.
    const production::CsvImport result
        = production::parseOrderCsv(buffer, [&](qint64 done, qint64) {
              seen = done;
              // 取消 once the rows are being read, after the encoding was decided.
              return done == 0;
          });
    QVERIFY(result.cancelled);
    // seen must lie strictly inside the file, showing the cancel came while rows were being read.
    QVERIFY(seen > 0 && seen < csv.size());
    QVERIFY(result.records.empty());
    QCOMPARE(result.errors, QStringList{u"导入已取消，没有导入任何记录。"_qs});
}

QTEST_MAIN(tst_CsvImport)
#include "tst_csvimport.moc"
