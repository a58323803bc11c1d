#include "production/csvimport.h"

#include <QtTest>

namespace {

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
};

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
    QTest::newRow("count out of range")
        << kHeader + good + "HD-0002,32768,2,3,1,365,1,0,1,0,1\n"
            + "HD-0003,5,-1,3,1,365,1,0,1,0,1\n"
        << QStringList{u"第 3 行：NetUserCount 的值 32768 超出范围"_qs,
               u"第 4 行：NetUserCount_Server 的值 -1 超出范围"_qs};
    QTest::newRow("not a number") << kHeader + "HD-0001,5 ,2,3,1,365,1,0,1,0,1\n"
                                  << QStringList{
                                         u"第 2 行：NetUserCount 的值“5 ”不是十进制整数"_qs};
    QTest::newRow("flag text") << kHeader + good + "HD-0002,5,2,3,1,365,1,是,1,0,1\n"
                               << QStringList{u"第 3 行：IsRemote 的值“是”不是 0 或 1"_qs};
    QTest::newRow("duplicate serial") << kHeader + good + "HD-0002,5,2,3,1,365,1,0,1,0,1\n" + good
                                      << QStringList{u"第 4 行：SerNo “HD-0001”与第 2 行重复"_qs};
    QTest::newRow("serial too long") << kHeader + QByteArray(78, 'X') + ",5,2,3,1,365,1,0,1,0,1\n"
                                     << QStringList{u"第 2 行：SerNo 序列号“"_qs};
    QTest::newRow("empty serial") << kHeader + ",5,2,3,1,365,1,0,1,0,1\n"
                                  << QStringList{u"第 2 行：SerNo 序列号是空的"_qs};
    QTest::newRow("unknown column")
        << QByteArray("SerNo,Colour\nHD-1,red\n")
        << QStringList{u"第 1 行：不认识的列名“Colour”"_qs, u"第 1 行：缺少列“NetUserCount”"_qs};
    QTest::newRow("not UTF-8") << kHeader + good + "HD-\xB0\xA1,5,2,3,1,365,1,0,1,0,1\n"
                               << QStringList{u"第 3 行：不是 UTF-8 文字"_qs};
    QTest::newRow("open quote") << kHeader + good + "\"HD-0002,5,2,3,1,365,1,0,1,0,1\n"
                                << QStringList{u"第 3 行：引号没有结束"_qs};
    QTest::newRow("header only") << kHeader << QStringList{u"文件里只有列名"_qs};
}

void tst_CsvImport::badRowsImportNothing()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, errors);

    const production::CsvImport result = production::parseOrderCsv(csv);
    QVERIFY(result.records.empty());
    QVERIFY(!result.ok());
    QVERIFY2(result.errors.size() >= errors.size(), qPrintable(result.errors.join(u'\n')));
    for (qsizetype i = 0; i < errors.size(); ++i)
        QVERIFY2(result.errors[i].startsWith(errors[i]), qPrintable(result.errors[i]));
}

QTEST_MAIN(tst_CsvImport)
#include "tst_csvimport.moc"
