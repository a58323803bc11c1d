/*
 * Checks how ledger summaries count entries: per group for each grouping, within date bounds that
 * fall at local day edges, and on a ledger with no entries. Each test function gets a fresh store
 * and ledger from init, and cleanup drops them. Tests that need data call fill first. It adds the
 * production tables and writes two orders and six entries straight into the database. Each summary
 * is flattened into space-separated lines and compared with the expected rows.
 */
#include "ledgertest.h"

#include "ledger/session.h"
#include "ledger/summary.h"
#include "production/ledgerstore.h"
#include "production/summaryreport.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using ledger::Grouping;

namespace {

// A group as one line: its label, 写入, then the outcomes in the summary's order.
QString line(const QString &label, const ledger::OutcomeCounts &counts)
{
    // The label comes first, then the written count, then one count per outcome in summaryOutcomes
    // order. For example, the November group becomes "2026-11 2 1 0 1 0 0 0".
    QStringList cells{label, QString::number(counts.written())};
    for (ledger::Outcome outcome : ledger::summaryOutcomes())
        cells << QString::number(counts.of(outcome));
    return cells.join(u' ');
}

QStringList lines(const ledger::Summary &summary)
{
    QStringList result;
    for (const ledger::SummaryGroup &g : summary.groups)
        result << line(g.label, g.counts);
    return result;
}

QDateTime local(const QString &text)
{
    // The text is read as local time in the process zone and then turned into UTC. This is how the
    // local times in the rows below become stored instants.
    return QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss.zzz"_qs).toUTC();
}

} // namespace

// The summary on the store: every grouping, the date bounds at their edges and an empty ledger,
// the same on SQLite and PostgreSQL.
class TestSummary final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void groupsEachWay_data();
    void groupsEachWay();
    void dateBoundsAtTheEdges_data();
    void dateBoundsAtTheEdges();
    void emptyLedger_data();
    void emptyLedger();

private:
    void fill();

    std::unique_ptr<TestStore> m_store;
    std::shared_ptr<ledger::Ledger> m_book;
};

void TestSummary::initTestCase()
{
    // Months and days are local: eight hours east of UTC, a local month starts in the UTC one
    // before. (Windows takes its zone from the system, not from TZ; the cases hold in any zone.)
#ifndef Q_OS_WIN
    qputenv("TZ", "Asia/Shanghai");
    // This confirms the zone change took effect before any case relies on it.
    QCOMPARE(local(u"2026-12-01 00:00:00.000"_qs),
        QDateTime(QDate(2026, 11, 30), QTime(16, 0), Qt::UTC));
#endif
}

void TestSummary::init()
{
    m_store = std::make_unique<TestStore>();
    m_book = m_store->open();
}

void TestSummary::cleanup()
{
    // The ledger is released before the store that opened it.
    m_book.reset();
    m_store.reset();
}

void TestSummary::fill()
{
    production::addProductionSchema(*m_book);
    QVERIFY(!m_book->open());
    // Raw SQL goes through this second connection to the same database rather than through the
    // ledger.
    QSqlDatabase db = m_store->side();
    // The rows are made as no program makes them, with times of their own: the server's event
    // chain would refuse them, and the counts do not depend on it.
    if (TestStore::postgres())
        QVERIFY(execute(db,
            u"ALTER TABLE orders DISABLE TRIGGER USER; "
            "ALTER TABLE entries DISABLE TRIGGER USER"_qs));
    // SO-2 has an empty customer, so its one entry falls under （未填客户） when grouping by customer.
    // The order versions 100 and 200 match the entries' own Version values.
    QVERIFY(execute(db,
        u"INSERT INTO orders (number, customer, quantity, created_utc, next_sequence, "
        "net_user_count, net_user_count_server, net_user_count_pos, version, register_time_limit, "
        "is_register, is_remote, is_print_bar, is_tillra_data_trans, ver_mobile) VALUES "
        "('SO-1', '泉城连锁超市', 10, '2026-11-01T00:00:00.000Z', 3, 0, 0, 0, 100, 0, 0, 0, 0, 0, "
        "0), "
        "('SO-2', '', 10, '2026-11-01T00:00:00.000Z', 2, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0)"_qs));
    struct Row
    {
        const char16_t *time; // local
        const char16_t *station;
        const char16_t *operatorName;
        const char16_t *order;
        int version; // -1: none put
        const char16_t *outcome;
    };
    // There is one entry per outcome, so every total reads "6 1 1 1 1 1 1". The times sit on both
    // edges of November and at December's first local moment. No entry falls in January 2027, so
    // the month grouping must produce an all-zero row between December and February.
    const Row rows[] = {
        {u"2026-11-01 00:00:00.000", u"产线一号", u"wang", u"SO-1", 100, u"verified"},
        {u"2026-11-30 23:59:59.999", u"产线一号", u"wang", u"SO-1", 100, u"verification_failed"},
        {u"2026-12-01 00:00:00.000", u"产线二号", u"li", u"SO-2", 200, u"failed"},
        {u"2026-12-15 10:00:00.000", u"desk", u"li", u"", 0, u"succeeded"},
        {u"2027-02-01 09:00:00.000", u"desk", u"zhao", u"", -1, u"unknown"},
        // An order the ledger does not hold counts with the entries of no order.
        {u"2027-02-02 09:00:00.000", u"desk", u"zhao", u"SO-404", 150, u"writing"},
    };
    QSqlQuery q(db);
    QVERIFY(q.prepare(u"INSERT INTO entries (written_at, serial, properties, station, operator, "
                      "source, order_ref, outcome) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_qs));
    int serial = 0;
    for (const Row &r : rows) {
        const QString serialText = u"S-%1"_qs.arg(++serial);
        // A negative version leaves the Version key out of the properties, which gives the （未写版本）
        // edition group.
        const QString properties = r.version < 0
            ? u"{\"SerNo\":\"%1\"}"_qs.arg(serialText)
            : u"{\"SerNo\":\"%1\",\"NetUserCount\":5,\"Version\":%2}"_qs.arg(serialText)
                  .arg(r.version);
        // Values are bound in the same order as the placeholders. The time is stored as
        // ledger::timeText of its UTC instant.
        for (const QVariant &v :
            QVariantList{ledger::timeText(local(QString::fromUtf16(r.time))), serialText,
                properties, QString::fromUtf16(r.station), QString::fromUtf16(r.operatorName),
                u"main"_qs, QString::fromUtf16(r.order), QString::fromUtf16(r.outcome)})
            q.addBindValue(v);
        // On failure the driver's error text is reported.
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }
}

void TestSummary::groupsEachWay_data()
{
    QTest::addColumn<Grouping>("grouping");
    QTest::addColumn<QStringList>("expected");
    // Columns: label, 写入, 成功，已校验, 成功, 校验失败, 失败, 结果未知, 写入中.
    QTest::newRow("month") << Grouping::Month
                           << QStringList{u"2026-11 2 1 0 1 0 0 0"_qs, u"2026-12 2 0 1 0 1 0 0"_qs,
                                  u"2027-01 0 0 0 0 0 0 0"_qs, u"2027-02 2 0 0 0 0 1 1"_qs};
    // Entries with an empty order_ref and the SO-404 entry together make up the three under
    // （不属于生产单）.
    QTest::newRow("customer") << Grouping::Customer
                              << QStringList{u"（未填客户） 1 0 0 0 1 0 0"_qs,
                                     u"泉城连锁超市 2 1 0 1 0 0 0"_qs,
                                     u"（不属于生产单） 3 0 1 0 0 1 1"_qs};
    // The edition comes from each entry's Version property, not from the order. This is why the
    // SO-404 entry still forms its own 150 group.
    QTest::newRow("edition") << Grouping::Edition
                             << QStringList{u"0（甲版） 1 0 1 0 0 0 0"_qs,
                                    u"100（乙版） 2 1 0 1 0 0 0"_qs,
                                    u"150（丁版） 1 0 0 0 0 0 1"_qs,
                                    u"200（丙版） 1 0 0 0 1 0 0"_qs,
                                    u"（未写版本） 1 0 0 0 0 1 0"_qs};
    QTest::newRow("station") << Grouping::Station
                             << QStringList{u"desk 3 0 1 0 0 1 1"_qs, u"产线一号 2 1 0 1 0 0 0"_qs,
                                    u"产线二号 1 0 0 0 1 0 0"_qs};
    QTest::newRow("operator") << Grouping::Operator
                              << QStringList{u"li 2 0 1 0 1 0 0"_qs, u"wang 2 1 0 1 0 0 0"_qs,
                                     u"zhao 2 0 0 0 0 1 1"_qs};
}

void TestSummary::groupsEachWay()
{
    QFETCH(Grouping, grouping);
    QFETCH(QStringList, expected);
    fill();
    // The empty filter sets no date bounds, so all six entries are counted.
    const auto summary = production::summarize(*m_book, {}, grouping);
    QVERIFY2(summary.ok(), qPrintable(summary.ok() ? QString() : summary.failure().text));
    QCOMPARE(lines(summary.value()), expected);
    // The total is formatted the same way as a group line, under the label 合计.
    QCOMPARE(line(u"合计"_qs, summary.value().total), u"合计 6 1 1 1 1 1 1"_qs);
}

void TestSummary::dateBoundsAtTheEdges_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a month's first moment")
        << QDate(2026, 11, 1) << QDate(2026, 11, 1) << QStringList{u"2026-11 1 1 0 0 0 0 0"_qs};
    QTest::newRow("a day's last moment")
        << QDate(2026, 11, 30) << QDate(2026, 11, 30) << QStringList{u"2026-11 1 0 0 1 0 0 0"_qs};
    QTest::newRow("the day before left out")
        << QDate(2026, 11, 2) << QDate(2026, 11, 30) << QStringList{u"2026-11 1 0 0 1 0 0 0"_qs};
    QTest::newRow("across a local month's start")
        << QDate(2026, 11, 30) << QDate(2026, 12, 1)
        << QStringList{u"2026-11 1 0 0 1 0 0 0"_qs, u"2026-12 1 0 0 0 1 0 0"_qs};
    QTest::newRow("from only") << QDate(2026, 12, 2) << QDate()
                               << QStringList{u"2026-12 1 0 1 0 0 0 0"_qs,
                                      u"2027-01 0 0 0 0 0 0 0"_qs, u"2027-02 2 0 0 0 0 1 1"_qs};
    QTest::newRow("to only") << QDate() << QDate(2026, 11, 30)
                             << QStringList{u"2026-11 2 1 0 1 0 0 0"_qs};
    // January alone holds no entries. The result is then no rows at all: zero months show up only
    // between months that have entries.
    QTest::newRow("nothing between") << QDate(2027, 1, 1) << QDate(2027, 1, 31) << QStringList();
}

void TestSummary::dateBoundsAtTheEdges()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, expected);
    fill();
    ledger::Filter filter;
    // The lower bound is the local start of the from day. For example, 2026-11-02 gives 2026-11-01
    // 16:00 UTC, which leaves out both November 1 entries.
    if (from.isValid())
        filter.since = from.startOfDay().toUTC();
    if (to.isValid())
        filter.until = to.addDays(1).startOfDay().toUTC();
    // This is the ledger's own summarize, not the production one used by groupsEachWay.
    const auto summary = ledger::summarize(*m_book, filter, Grouping::Month);
    QVERIFY2(summary.ok(), qPrintable(summary.ok() ? QString() : summary.failure().text));
    QCOMPARE(lines(summary.value()), expected);
    // The other groupings count the same entries.
    const auto byStation = ledger::summarize(*m_book, filter, Grouping::Station);
    QVERIFY(byStation.ok());
    // Only the totals are compared, since the station groups differ from the month groups.
    QCOMPARE(byStation.value().total, summary.value().total);
}

void TestSummary::emptyLedger_data()
{
    QTest::addColumn<Grouping>("grouping");
    // There is one row per grouping, named by its code.
    for (Grouping g : ledger::allGroupings())
        QTest::newRow(qPrintable(ledger::groupingCode(g))) << g;
}

void TestSummary::emptyLedger()
{
    QFETCH(Grouping, grouping);
    // A new ledger, without production's tables until the customers are asked for.
    const auto summary = production::summarize(*m_book, {}, grouping);
    QVERIFY2(summary.ok(), qPrintable(summary.ok() ? QString() : summary.failure().text));
    QVERIFY(summary.value().groups.isEmpty());
    QCOMPARE(summary.value().total.written(), 0);
    // The result still reports the grouping it was asked for even when there are no groups.
    QCOMPARE(summary.value().grouping, grouping);
}

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestSummary)
#include "tst_summary.moc"
