#include "production/fieldtext.h"
#include "production/order.h"

#include <QtTest>

// The one rule for the text of serials, order numbers and customers.
class tst_FieldText : public QObject
{
    Q_OBJECT

private slots:
    void refusesInvisibleAndOuterBlanks_data();
    void refusesInvisibleAndOuterBlanks();
    void ordersApplyTheRule_data();
    void ordersApplyTheRule();
    void shortenedCutsAndShowsInvisibles();
};

void tst_FieldText::refusesInvisibleAndOuterBlanks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty when accepted

    QTest::newRow("plain") << u"HD-0001"_qs << QString();
    QTest::newRow("blank inside") << u"济南 总店"_qs << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("NUL") << u"W-"_qs + QChar(0) + u"1"_qs
                         << u"序列号含有空字符（U+0000），请删去。"_qs;
    QTest::newRow("TAB") << u"\t=1+1"_qs << u"序列号含有制表符（U+0009），请删去。"_qs;
    QTest::newRow("CR") << u"W-1\r"_qs << u"序列号含有回车符（U+000D），请删去。"_qs;
    QTest::newRow("LF") << u"W\n1"_qs << u"序列号含有换行符（U+000A），请删去。"_qs;
    QTest::newRow("ESC") << u"W-\x1b[1m"_qs << u"序列号含有退出符（ESC）（U+001B），请删去。"_qs;
    QTest::newRow("DEL") << u"W-\x7f"_qs << u"序列号含有控制字符（U+007F），请删去。"_qs;
    QTest::newRow("zero-width space")
        << u"W-\u200B1"_qs << u"序列号含有零宽空格（U+200B），请删去。"_qs;
    QTest::newRow("zero-width joiner")
        << u"W-\u200D1"_qs << u"序列号含有零宽连字（U+200D），请删去。"_qs;
    QTest::newRow("word joiner") << u"W-\u20601"_qs
                                 << u"序列号含有零宽不换行符（U+2060），请删去。"_qs;
    QTest::newRow("BOM") << u"\uFEFFW-1"_qs
                         << u"序列号含有零宽不换行空格（BOM）（U+FEFF），请删去。"_qs;
    QTest::newRow("leading blank") << u" W-1"_qs << u"序列号开头有空格（U+0020），请删去。"_qs;
    QTest::newRow("trailing blank") << u"W-1 "_qs << u"序列号末尾有空格（U+0020），请删去。"_qs;
    QTest::newRow("ideographic blank")
        << u"W-1\u3000"_qs << u"序列号末尾有全角空格（U+3000），请删去。"_qs;
}

void tst_FieldText::refusesInvisibleAndOuterBlanks()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(production::checkText(u"序列号"_qs, text), message);
}

void tst_FieldText::ordersApplyTheRule_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("message"); // empty when accepted

    QTest::newRow("good") << u"-2+3"_qs << u"泉城超市"_qs << u"QC-"_qs << QString();
    QTest::newRow("number with TAB")
        << u"SO\t1"_qs << QString() << u"QC-"_qs << u"生产单号含有制表符（U+0009），请删去。"_qs;
    QTest::newRow("number with blank")
        << u"SO-1 "_qs << QString() << u"QC-"_qs << u"生产单号末尾有空格（U+0020），请删去。"_qs;
    QTest::newRow("customer with LF")
        << u"SO-1"_qs << u"泉城\n超市"_qs << u"QC-"_qs << u"客户含有换行符（U+000A），请删去。"_qs;
    QTest::newRow("customer with full-width blank")
        << u"SO-1"_qs << u"\u3000泉城超市"_qs << u"QC-"_qs
        << u"客户开头有全角空格（U+3000），请删去。"_qs;
    QTest::newRow("prefix with zero width") << u"SO-1"_qs << QString() << u"QC\u200C-"_qs
                                            << u"序列号前缀含有零宽不连字（U+200C），请删去。"_qs;
    QTest::newRow("prefix with leading blank")
        << u"SO-1"_qs << QString() << u" QC-"_qs << u"序列号前缀开头有空格（U+0020），请删去。"_qs;
    QTest::newRow("prefix ending in a blank") << u"SO-1"_qs << QString() << u"QC "_qs << QString();
}

void tst_FieldText::ordersApplyTheRule()
{
    QFETCH(QString, number);
    QFETCH(QString, customer);
    QFETCH(QString, prefix);
    QFETCH(QString, message);
    QString problem = production::checkOrderHeader(number, 1, customer);
    if (problem.isEmpty())
        problem = production::checkPattern({prefix, 1, 4}, 1);
    QCOMPARE(problem, message);
}

void tst_FieldText::shortenedCutsAndShowsInvisibles()
{
    QCOMPARE(production::shortened(QString(52, u'X')), QString(40, u'X') + u'…');
    QCOMPARE(production::shortened(QString(40, u'X')), QString(40, u'X'));
    QCOMPARE(production::shortened(u"A\tB\u200B"_qs), u"A<U+0009>B<U+200B>"_qs);
}

QTEST_MAIN(tst_FieldText)
#include "tst_fieldtext.moc"
