/*
 * Checks SerialPattern, which builds a serial from a prefix and a number zero-padded to a width.
 * Also checks checkPattern, which judges a pattern against an order's quantity. The patternCheck
 * rows hold only a fragment of the expected message, so the wording around it can change without
 * breaking the test.
 */
#include "production/order.h"

#include <QtTest>

using production::SerialPattern;

class tst_Order : public QObject
{
    Q_OBJECT

private slots:
    void serialsArePaddedToTheWidth();
    void patternCheck_data();
    void patternCheck();
};

void tst_Order::serialsArePaddedToTheWidth()
{
    const SerialPattern pattern{u"HD2026-"_qs, 1, 4};
    // A width of 4 pads 1 to 0001. last gives 9999, the largest number that four digits hold.
    QCOMPARE(pattern.serial(1), u"HD2026-0001"_qs);
    QCOMPARE(pattern.serial(9999), u"HD2026-9999"_qs);
    QCOMPARE(pattern.last(), 9999);
    // With width 1 and a start of 0, the 7 needs no padding, and the prefix may be non-ASCII.
    QCOMPARE((SerialPattern{u"济南"_qs, 0, 1}.serial(7)), u"济南7"_qs);
}

void tst_Order::patternCheck_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QString>("problem"); // a part of the message; empty when accepted

    QTest::newRow("ordinary") << u"HD2026-"_qs << qint64(1) << 4 << 20 << QString();
    // Starting at 9980, 20 keys run from 9980 to 9999, exactly last(). Starting at 9981, the
    // twentieth key would be 10000, which has five digits.
    QTest::newRow("up to the last number") << u"A"_qs << qint64(9980) << 4 << 20 << QString();
    QTest::newRow("one past the width")
        << u"A"_qs << qint64(9981) << 4 << 20 << u"超出了 4 位数"_qs;
    // A negative start and a width of 0 are each refused by name.
    QTest::newRow("negative start") << u"A"_qs << qint64(-1) << 4 << 1 << u"负数"_qs;
    QTest::newRow("no width") << u"A"_qs << qint64(1) << 0 << 1 << u"位数"_qs;
    // 73 ASCII characters and 4 digits are exactly the 77 bytes a key holds.
    QTest::newRow("77 bytes") << QString(73, u'X') << qint64(1) << 4 << 1 << QString();
    QTest::newRow("78 bytes") << QString(74, u'X') << qint64(1) << 4 << 1 << u"78 个字节"_qs;
    // 25 Chinese characters are 75 bytes; three digits make 78.
    QTest::newRow("Chinese prefix") << QString(25, u'岚') << qint64(1) << 3 << 1 << u"78 个字节"_qs;
}

void tst_Order::patternCheck()
{
    QFETCH(QString, prefix);
    QFETCH(qint64, first);
    QFETCH(int, width);
    QFETCH(int, quantity);
    QFETCH(QString, problem);

    const QString message = production::checkPattern({prefix, first, width}, quantity);
    // An empty problem demands no message at all. Otherwise only containment is checked, and the
    // full message is printed on failure.
    if (problem.isEmpty())
        QCOMPARE(message, QString());
    else
        QVERIFY2(message.contains(problem), qPrintable(message));
}

QTEST_MAIN(tst_Order)
#include "tst_order.moc"
