// Measures the shared ledger's two ways of surviving a machine and prints them:
//   move       lanyao-ledger move of a desk's ledger of 100,000 entries (sealed in its chain) into
//              an empty PostgreSQL ledger, in one transaction; target <= 60 s
//   failover   a primary with a synchronous standby (pg_basebackup -R) reached through a two-host
//              address: the primary stopped with -m immediate, then the time from `pg_ctl
//              promote` to the first key of the order committed on the new primary through the
//              same address and the same session
//
//   lanyao-standbybench
//
// The servers are private ones on loopback ports, started and stopped by
// tests/ledger/pgserver.sh; files are made in $TMPDIR (or /tmp).
#include "ledger/chain.h"
#include "ledger/ledger.h"
#include "ledger/move.h"
#include "ledger/session.h"
#include "production/ledgerstore.h"
#include "production/order.h"
#include "production/productionstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kEntries = 100000;

bool pgserver(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(PGSERVER_SH), arguments);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Stops the servers it names when the bench ends, however it ends.
struct ServerFolders
{
    QStringList folders;
    ~ServerFolders()
    {
        for (const QString &folder : folders)
            pgserver({QStringLiteral("stop"), folder});
    }
};

bool failed(const QString &what, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(why));
    return false;
}

// A desk's ledger of kEntries verified entries, 500 a statement, sealed in its chain by the
// session's transaction as the program seals its own.
bool fillDesk(ledger::Ledger &desk)
{
    if (ledger::Status opened = desk.open())
        return failed(QStringLiteral("desk"), opened->text);
    ledger::Transaction transaction(desk.session());
    if (transaction.failure())
        return failed(QStringLiteral("desk"), transaction.failure()->text);
    QSqlQuery q(desk.database());
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int first = 0; first < kEntries; first += 500) {
        QStringList rows;
        for (int i = first; i < std::min(kEntries, first + 500); ++i) {
            const QString serial = QStringLiteral("DK-%1").arg(i, 6, 10, QLatin1Char('0'));
            const QString at = ledger::timeText(start.addSecs(i * 60));
            rows << QStringLiteral("('%1', '%2', '{\"SerNo\":\"%2\",\"NetUserCount\":12}', "
                                   "'desk-1', 'operator-%3', 'main', 'verified', '%1')")
                        .arg(at, serial)
                        .arg(i % 10);
        }
        if (!q.exec(QStringLiteral("INSERT INTO entries (written_at, serial, properties, station, "
                                   "operator, source, outcome, finished_at) VALUES ")
                + rows.join(u',')))
            return failed(QStringLiteral("desk"), q.lastError().text());
    }
    if (ledger::Status committed = transaction.commit())
        return failed(QStringLiteral("desk"), committed->text);
    return true;
}

// A server's own folder, which pgserver.sh gives to the server's account: beside the scratch
// folder, which only this process's account may enter.
QString serverFolder(const QString &name)
{
    return QStringLiteral("/tmp/lanyao-standbybench-%1-%2").arg(getpid()).arg(name);
}

QString socketAddress(const QString &folder, int port)
{
    return QStringLiteral("postgresql:///postgres?host=%1&port=%2&user=lanyao").arg(folder).arg(port);
}

bool benchMove(const QString &scratch, int port, ServerFolders &servers)
{
    ledger::Ledger desk(ledger::locationFrom(scratch + QStringLiteral("/desk.sqlite"), {}));
    production::addProductionSchema(desk);
    if (!fillDesk(desk))
        return false;
    const QString folder = serverFolder(QStringLiteral("move"));
    servers.folders << folder;
    if (!pgserver({QStringLiteral("start"), folder, QString::number(port)}))
        return failed(QStringLiteral("move"), QStringLiteral("the server did not start"));
    ledger::Ledger shared(ledger::locationFrom(socketAddress(folder, port), {}));
    production::addProductionSchema(shared);
    if (ledger::Status opened = shared.open())
        return failed(QStringLiteral("move"), opened->text);
    QElapsedTimer timer;
    timer.start();
    const auto moved = ledger::moveLedger(desk.location().target, shared);
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    if (!moved.ok())
        return failed(QStringLiteral("move"), moved.failure().text);
    if (moved.value().entries != kEntries)
        return failed(QStringLiteral("move"), QStringLiteral("moved %1 entries").arg(moved.value().entries));
    std::printf("move of %d entries into PostgreSQL: %.1f s   target <= 60 s   %s\n", kEntries,
        seconds, seconds <= 60 ? "met" : "MISSED");
    return true;
}

// One key of the order as production makes it, without a key: its serial taken and its write
// begun in the ledger, then finished as verified. An empty text when it was committed.
QString produceKey(production::ProductionStore &store, const production::Order &order)
{
    const production::Claim claim
        = store.claimForWrite(order, QStringLiteral("desk-1"), QStringLiteral("operator"));
    if (claim.status != production::Claim::Status::Taken)
        return claim.error.isEmpty() ? QStringLiteral("no key taken") : claim.error;
    production::OrderKey key = claim.key;
    key.state = production::KeyState::Verified;
    QString error;
    return store.finishKey(key, &error) ? QString() : (error.isEmpty() ? QStringLiteral("not finished") : error);
}

bool benchFailover(int port, ServerFolders &servers)
{
    const QString primary = serverFolder(QStringLiteral("primary"));
    const QString standby = serverFolder(QStringLiteral("standby"));
    servers.folders << primary << standby;
    if (!pgserver({QStringLiteral("primary"), primary, QString::number(port)})
        || !pgserver({QStringLiteral("standby"), standby, QString::number(port + 1), primary,
            QString::number(port), QStringLiteral("sync")}))
        return failed(QStringLiteral("failover"), QStringLiteral("the servers did not start"));
    qputenv("PGPASSWORD", "lanyao-test");
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(
        QStringLiteral("postgresql://lanyao@127.0.0.1:%1,127.0.0.1:%2/postgres"
                       "?target_session_attrs=read-write")
            .arg(port)
            .arg(port + 1),
        {}));
    QString error;
    const auto store = production::openProductionStore(book, &error);
    if (!store)
        return failed(QStringLiteral("failover"), error);
    production::Order order;
    order.number = QStringLiteral("FO-1");
    order.quantity = 10;
    order.pattern = production::SerialPattern{QStringLiteral("FO-"), 1, 4};
    if (!store->createOrder(order, {}, &error))
        return failed(QStringLiteral("failover"), error);
    if (const QString first = produceKey(*store, order); !first.isEmpty())
        return failed(QStringLiteral("failover"), first);
    if (!pgserver({QStringLiteral("crash"), primary}))
        return failed(QStringLiteral("failover"), QStringLiteral("the primary did not stop"));
    // The key asked for while the primary is gone fails, as on the floor (error 2101).
    produceKey(*store, order);

    QElapsedTimer timer;
    timer.start();
    if (!pgserver({QStringLiteral("promote"), standby}))
        return failed(QStringLiteral("failover"), QStringLiteral("the standby was not promoted"));
    const double promoted = static_cast<double>(timer.elapsed());
    QString last;
    while (!(last = produceKey(*store, order)).isEmpty() && timer.elapsed() < 60000)
        usleep(20000);
    if (!last.isEmpty())
        return failed(QStringLiteral("failover"), last);
    std::printf("failover: pg_ctl promote %.0f ms, promotion to the first key on the new primary "
                "%.0f ms\n",
        promoted, static_cast<double>(timer.elapsed()));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    ServerFolders servers;
    // Loopback ports of this run's own, away from the test suite's.
    const int port = 41000 + static_cast<int>(getpid() % 8000);
    const bool moved = benchMove(scratch.path(), port, servers);
    const bool failedOver = benchFailover(port + 2, servers);
    return moved && failedOver ? 0 : 1;
}
