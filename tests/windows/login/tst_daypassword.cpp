/*
 * Checks the login password scheme: a six-digit HOTP value taken from a secret and a counter,
 * where the counter is the number of calendar days since 1 January 1970 in local time. The tests
 * cover the published counter values, the day count across a leap day, the change of password
 * exactly at local midnight, and exact text matching. They run in a fixed zone set once before any
 * test function.
 */
#include "windows/login/daypassword.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

namespace {

// The secret of the published HOTP test values.
const QByteArray kRfcSecret = QByteArrayLiteral("12345678901234567890");

} // namespace

class tst_DayPassword : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void publishedValues_data();
    void publishedValues();
    void dayPasswordCountsCalendarDays_data();
    void dayPasswordCountsCalendarDays();
    void dayChangesAtLocalMidnight_data();
    void dayChangesAtLocalMidnight();
    void matchesOnlyTheExactText_data();
    void matchesOnlyTheExactText();
};

// A POSIX TZ value counts its offset westward, so "CST-8" is eight hours ahead of UTC; every
// toLocalTime and local QDateTime below depends on it.
void tst_DayPassword::initTestCase()
{
    // A zone far from UTC, so that local and universal dates differ for eight hours a day.
    qputenv("TZ", "CST-8");
}

void tst_DayPassword::publishedValues_data()
{
    QTest::addColumn<quint64>("counter");
    QTest::addColumn<QString>("password");
    const char *values[] = {"755224", "287082", "359152", "969429", "338314", "254676", "287922",
        "162583", "399871", "520489"};
    // Row "counter N" pairs counter N with values[N]; the bound of 10 is the array's length.
    for (quint64 counter = 0; counter < 10; ++counter)
        QTest::addRow("counter %llu", counter) << counter << QString::fromLatin1(values[counter]);
}

void tst_DayPassword::publishedValues()
{
    QFETCH(quint64, counter);
    QFETCH(QString, password);
    QCOMPARE(login::hotp(kRfcSecret, counter), password);
}

void tst_DayPassword::dayPasswordCountsCalendarDays_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<qint64>("day");
    QTest::addColumn<QString>("password");
    // 1 January 1970 is day 0, so these two rows reuse the published values for counters 0 and 9,
    // showing that the day password is hotp of the day number.
    QTest::newRow("first day") << QDate(1970, 1, 1) << qint64(0) << u"755224"_qs;
    QTest::newRow("tenth day") << QDate(1970, 1, 10) << qint64(9) << u"520489"_qs;
    // 2024-01-01 is day 19723 (54 years of 365 days plus 13 leap days), and 59 more days reach 29
    // February; an empty password skips the password check.
    QTest::newRow("leap day") << QDate(2024, 2, 29) << qint64(19782) << QString();
    QTest::newRow("after the leap day") << QDate(2024, 3, 1) << qint64(19783) << QString();
}

void tst_DayPassword::dayPasswordCountsCalendarDays()
{
    QFETCH(QDate, date);
    QFETCH(qint64, day);
    QFETCH(QString, password);
    QCOMPARE(login::dayNumber(date), day);
    // Rows with no password check only the day number.
    if (!password.isEmpty())
        QCOMPARE(login::dayPassword(kRfcSecret, date), password);
}

void tst_DayPassword::dayChangesAtLocalMidnight_data()
{
    QTest::addColumn<QDateTime>("before");
    QTest::addColumn<QDateTime>("after");
    const QDate day(2026, 3, 14);
    // The two times are one millisecond apart on either side of local midnight.
    QTest::newRow("local clock") << QDateTime(day, QTime(23, 59, 59, 999))
                                 << QDateTime(day.addDays(1), QTime(0, 0));
    // In the test's zone, midnight at the start of 15 March is 16:00 on 14 March universal time.
    QTest::newRow("universal clock")
        << QDateTime(day, QTime(15, 59, 59, 999), Qt::UTC) << QDateTime(day, QTime(16, 0), Qt::UTC);
}

void tst_DayPassword::dayChangesAtLocalMidnight()
{
    QFETCH(QDateTime, before);
    QFETCH(QDateTime, after);
    // Confirms that each row straddles a local date change, so a zone setting that did not take
    // effect fails here rather than in the password checks.
    QCOMPARE(before.toLocalTime().date().addDays(1), after.toLocalTime().date());

    const QString old = login::expectedPassword(before);
    const QString next = login::expectedPassword(after);
    QVERIFY(old != next);
    QCOMPARE(next.size(), 6);
    // Twelve hours after the change is noon on 15 March local, and twelve hours before it is
    // 11:59:59.999 on 14 March, so each password holds all day and changes only at midnight.
    QCOMPARE(login::expectedPassword(after.addSecs(12 * 3600)), next);
    QCOMPARE(login::expectedPassword(before.addSecs(-12 * 3600)), old);
}

void tst_DayPassword::matchesOnlyTheExactText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("matches");
    QTest::newRow("exact") << u"287082"_qs << true;
    QTest::newRow("trailing blank") << u"287082 "_qs << false;
    QTest::newRow("leading blank") << u" 287082"_qs << false;
    QTest::newRow("one digit short") << u"28708"_qs << false;
    QTest::newRow("last digit wrong") << u"287083"_qs << false;
    // Other Unicode digits are not folded to ASCII.
    QTest::newRow("full-width digits") << u"２８７０８２"_qs << false;
    // A null string is also refused.
    QTest::newRow("empty") << QString() << false;
}

void tst_DayPassword::matchesOnlyTheExactText()
{
    QFETCH(QString, typed);
    QFETCH(bool, matches);
    // The match is on the whole text, with no trimming.
    QCOMPARE(login::passwordMatches(typed, u"287082"), matches);
}

QTEST_MAIN(tst_DayPassword)
#include "tst_daypassword.moc"
