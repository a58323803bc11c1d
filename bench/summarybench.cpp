// Measures lanyao-ledger summary's counting over 100,000 entries, per grouping, and prints a
// table; target <= 300 ms each. The entries span twelve months, twenty customers' orders, four
// editions, eight stations and ten operators, with every outcome.
//
//   lanyao-summarybench                       a fresh SQLite ledger in $TMPDIR (or /tmp)
//   lanyao-summarybench postgresql:///db?…    an empty PostgreSQL database of the caller's
//
// Each figure is the median of five runs: the wall time, and this process's CPU time, which a
// busy machine does not inflate (on PostgreSQL the server's share is in the wall time only).
#include "ledger/ledger.h"
#include "ledger/session.h"
#include "ledger/summary.h"
#include "production/ledgerstore.h"
#include "production/summaryreport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEntries = 100000;

double cpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool exec(QSqlQuery &q, const QString &sql)
{
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "fill: %s\n", qPrintable(q.lastError().text()));
    return false;
}

// The orders and the entries, 500 rows a statement, in one transaction. The rows are made as no
// program makes them: a window's source with an order number, so that no claimed key is asked
// for, and on PostgreSQL with the event chain's triggers off, which would refuse the owner's own
// rows. The counts depend on neither.
bool fill(ledger::Ledger &book)
{
    QSqlDatabase db = book.database();
    QSqlQuery q(db);
    if (!exec(q, QStringLiteral("SELECT COUNT(*) FROM entries")) || !q.next()
        || q.value(0).toLongLong() != 0) {
        std::fprintf(stderr, "the ledger must be empty\n");
        return false;
    }
    if (book.kind() == ledger::StoreKind::PostgreSQL
        && !exec(q,
            QStringLiteral("ALTER TABLE orders DISABLE TRIGGER USER; "
                           "ALTER TABLE entries DISABLE TRIGGER USER")))
        return false;
    if (!db.transaction())
        return false;
    QStringList orders;
    for (int c = 0; c < 20; ++c)
        orders << QStringLiteral("('SO-%1', '客户%1', 100000, '2026-01-01T00:00:00.000Z', 1, 0, 0, "
                                 "0, 100, 0, 0, 0, 0, 0, 0)")
                      .arg(c);
    if (!exec(q,
            QStringLiteral("INSERT INTO orders (number, customer, quantity, created_utc, "
                           "next_sequence, net_user_count, net_user_count_server, "
                           "net_user_count_pos, version, register_time_limit, is_register, "
                           "is_remote, is_print_bar, is_tillra_data_trans, ver_mobile) VALUES ")
                + orders.join(u',')))
        return false;
    const QStringList outcomes{QStringLiteral("verified"), QStringLiteral("succeeded"),
        QStringLiteral("failed"), QStringLiteral("verification_failed"), QStringLiteral("unknown"),
        QStringLiteral("writing")};
    const int editions[] = {0, 100, 150, 200};
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const qint64 span = start.secsTo(start.addYears(1));
    for (int first = 0; first < kEntries; first += 500) {
        QStringList rows;
        for (int i = first; i < std::min(kEntries, first + 500); ++i) {
            const QString serial = QStringLiteral("HD-%1").arg(i, 6, 10, QLatin1Char('0'));
            rows << QStringLiteral(
                "('%1', '%2', '{\"SerNo\":\"%2\",\"Version\":%3}', 'station-%4', "
                "'operator-%5', 'main', '%6', '%7')")
                        .arg(ledger::timeText(start.addSecs(span * i / kEntries)), serial)
                        .arg(editions[i % 4])
                        .arg(i % 8)
                        .arg(i % 10)
                        .arg(i % 5 == 0 ? QString() : QStringLiteral("SO-%1").arg(i % 20),
                            outcomes[(i % 37) % 6]);
        }
        if (!exec(q,
                QStringLiteral("INSERT INTO entries (written_at, serial, properties, station, "
                               "operator, source, order_ref, outcome) VALUES ")
                    + rows.join(u',')))
            return false;
    }
    return db.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString setting = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : dir.filePath(QStringLiteral("ledger.sqlite"));
    ledger::Ledger book(ledger::locationFrom(setting, {}));
    production::addProductionSchema(book);
    if (const ledger::Status opened = book.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(opened->text));
        return 1;
    }
    if (!fill(book))
        return 1;
    const char *store = book.kind() == ledger::StoreKind::PostgreSQL ? "PostgreSQL" : "SQLite";
    std::printf(
        "summary of %d entries on %s, median of 5 runs (target <= 300 ms)\n", kEntries, store);
    for (ledger::Grouping grouping : ledger::allGroupings()) {
        std::vector<double> times;
        std::vector<double> cpu;
        qint64 counted = 0;
        for (int run = 0; run < 5; ++run) {
            const double cpuBefore = cpuMilliseconds();
            QElapsedTimer timer;
            timer.start();
            const auto summary = production::summarize(book, {}, grouping);
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            cpu.push_back(cpuMilliseconds() - cpuBefore);
            if (!summary.ok()) {
                std::fprintf(stderr, "%s\n", qPrintable(summary.failure().text));
                return 1;
            }
            counted = summary.value().total.written();
        }
        std::sort(times.begin(), times.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("  --by %-9s %8.1f ms wall %8.1f ms CPU  (%lld entries counted)\n",
            qPrintable(ledger::groupingCode(grouping)), times[times.size() / 2],
            cpu[cpu.size() / 2], static_cast<long long>(counted));
    }
    return 0;
}
