/*
 * Checks the shared text rule for serials, order numbers and customers in three ways. Each case
 * from textcases goes straight through checkText. Order headers and serial prefixes go through
 * checkOrderHeader and then checkPattern. shortened is checked for cutting long text and for
 * spelling out invisible characters as their code points. Each data function fills rows that its
 * paired test function fetches by column name, so the QFETCH names must match the columns.
 */
#include "production/fieldtext.h"
#include "production/order.h"
#include "textcases.h"

#include <QtTest>

// The one rule for the text of serials, order numbers and customers; its cases are shared with
// the server's copy of the rule (tests/ledger/tst_ledgerserver.cpp).
class tst_FieldText : public QObject
{
    Q_OBJECT

private slots:
    void followsTheTextRule_data();
    void followsTheTextRule();
    void ordersApplyTheRule_data();
    void ordersApplyTheRule();
    void shortenedCutsAndShowsInvisibles();
};

void tst_FieldText::followsTheTextRule_data()
{
    // The shared list adds the rows and also the columns, so the label, text and message names
    // fetched below must match what it adds.
    textcases::addTextCases();
}

void tst_FieldText::followsTheTextRule()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // A row with an empty message expects acceptance. Any other row must match the wording
    // exactly, not just the fact of a refusal.
    QCOMPARE(production::checkText(label, text), message);
}

void tst_FieldText::ordersApplyTheRule_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("message"); // empty when accepted

    // A number made only of sign characters and digits is accepted.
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
    // Unlike the leading blank in the row above, a trailing blank in the prefix passes both
    // checks.
    QTest::newRow("prefix ending in a blank") << u"SO-1"_qs << QString() << u"QC "_qs << QString();
    QTest::newRow("prefix with an override")
        << u"SO-1"_qs << QString() << u"QC\u202E-"_qs
        << u"序列号前缀含有从右到左覆盖符（U+202E），请删去。"_qs;
    QTest::newRow("customer with an emoji")
        << u"SO-1"_qs << u"泉城\U0001F600"_qs << u"QC-"_qs
        << u"客户含有生产报告无法打印的字符（U+1F600），请删去或换成其他字符。"_qs;
}

void tst_FieldText::ordersApplyTheRule()
{
    QFETCH(QString, number);
    QFETCH(QString, customer);
    QFETCH(QString, prefix);
    QFETCH(QString, message);
    // The header is checked first and the pattern only if the header passes, so each row expects
    // the first problem found. The pattern keeps a fixed start of 1 and width of 4, with a
    // quantity of 1.
    QString problem = production::checkOrderHeader(number, 1, customer);
    if (problem.isEmpty())
        problem = production::checkPattern({prefix, 1, 4}, 1);
    QCOMPARE(problem, message);
}

void tst_FieldText::shortenedCutsAndShowsInvisibles()
{
    // 52 characters are cut to the first 40 plus an ellipsis. Exactly 40 come back whole, so 40 is
    // the limit.
    QCOMPARE(production::shortened(QString(52, u'X')), QString(40, u'X') + u'…');
    QCOMPARE(production::shortened(QString(40, u'X')), QString(40, u'X'));
    // A tab and a zero-width character are each replaced by their code point in angle brackets,
    // and visible characters stay as they are.
    QCOMPARE(production::shortened(u"A\tB\u200B"_qs), u"A<U+0009>B<U+200B>"_qs);
    // By character, and direction characters shown too, so that a message reads the right way.
    QCOMPARE(production::shortened(u"A\u202EB\U000E0041\U0001F600"_qs),
        u"A<U+202E>B<U+E0041>\U0001F600"_qs);
    QString emoji;
    for (int i = 0; i < 41; ++i)
        emoji += u"\U0001F600"_qs;
    // 41 emoji take 82 UTF-16 units. The result keeps 80 units, which are 40 whole emoji. So the
    // limit counts characters and never splits a surrogate pair.
    QCOMPARE(production::shortened(emoji), emoji.left(80) + u'…');
}

QTEST_MAIN(tst_FieldText)
#include "tst_fieldtext.moc"
