// Measures the ledger against its floors and targets and prints a table:
//   recorded WriteKey   an emulated-key write through the recording factory on SQLite, against
//                       the bare durable write (temporary + fsync + rename); target <= 3x
//   unrecorded WriteKey the same write without the ledger, for comparison
//   event chain's share the recorded write against the same on a ledger whose chain triggers
//                       were dropped: what the event chain adds to a write; target <= 1.1x
//   first page          the history window over 100,000 entries, built and painted; <= 100 ms
//   columns fitted      its columns sized to the header and the rows on screen with 10,000 rows
//                       loaded, against Qt's own sizing over the first 1,000 rows and over all
//   list --csv          lanyao-ledger list --csv of 100,000 entries to /dev/null; <= 1 s
//   verify              lanyao-ledger verify of a chain of 100,000 events over 100,000 entries;
//                       <= 1 s
//   witness's share     the recorded write against the same on a ledger whose session keeps no
//                       witness of the head: what the station's witness adds; target <= 1.02x
//   backup              lanyao-ledger backup's copy of the 100,000-entry ledger, checked; <= 2 s
//   writer's stall      the longest write of a writer in another thread while that backup runs,
//                       against its longest write before; <= 50 ms
//   SHA-256 of 55 MB    as much text as that verify hashes, in events of 550 bytes: the chain's
//                       hash on the SHA instructions (where the processor has them), in plain
//                       C++ as a processor without them runs it, and Qt's for comparison
//
//   lanyao-ledger-bench --tool PATH-OF-lanyao-ledger
//
// Files are made in $TMPDIR (or /tmp). Each figure is the median of several runs.
#include "keyaccess/backends/emulated/emulatedkey.h"
#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/backends/emulated/keyimagefile.h"
#include "ledger/backup.h"
#include "ledger/chain.h"
#include "ledger/chainseal.h"
#include "ledger/digest.h"
#include "ledger/ledger.h"
#include "ledger/recording.h"
#include "ledger/session.h"
#include "windows/ledger/ledgerwindow.h"

#include "frame/appearance.h"
#include "frame/messageservice.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

using keyaccess::Property;

keyaccess::LicenceRecord sampleRecord()
{
    keyaccess::LicenceRecord r;
    r.SerNo = "岚钥-2026-济南分店";
    r.NetUserCount = 12;
    r.NetUserCount_Server = 3;
    r.NetUserCount_Pos = 7;
    r.RegisterTimeLimit = 30;
    r.IsRegister = 1;
    return r;
}

// The median of runs of f, in nanoseconds.
double median(int runs, const std::function<void()> &f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        times.push_back(static_cast<double>(timer.nsecsElapsed()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The main window's write: the six puts, then WriteKey.
void writeThrough(const keyaccess::KeyFactory &factory)
{
    const keyaccess::LicenceRecord r = sampleRecord();
    auto key = keyaccess::createKeyComponent(factory);
    for (Property p : {Property::SerNo, Property::NetUserCount, Property::NetUserCount_Server,
             Property::NetUserCount_Pos, Property::RegisterTimeLimit, Property::IsRegister})
        key->put(p, r.get(p));
    key->WriteKey();
}

void bareWrite(const QString &folder)
{
    const std::string image = (folder + QStringLiteral("/bare.img")).toStdString();
    const std::string temporary = image + ".new";
    const auto bytes = keyaccess::emulated::encodeImage(sampleRecord());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0
        && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
        && ::fsync(fd) == 0 && ::close(fd) == 0 && ::rename(temporary.c_str(), image.c_str()) == 0;
    if (!ok)
        std::perror("bare write");
}

// Several figures measured in turn, round after round, so that a busy machine weighs on each
// alike; the median of each.
std::vector<double> interleaved(int rounds, const std::vector<std::function<void()>> &runs)
{
    std::vector<std::vector<double>> times(runs.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < runs.size(); ++i) {
            QElapsedTimer timer;
            timer.start();
            runs[i]();
            times[i].push_back(static_cast<double>(timer.nsecsElapsed()));
        }
    std::vector<double> medians;
    for (auto &t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t[t.size() / 2]);
    }
    return medians;
}

double processCpu()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double childrenCpu()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto ns = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// 100,000 finished entries, made in one statement; `begun`: each as a write just begun by this
// user, the first move of an entry, so that the chain sealed over them replays as legal.
bool fillLedger(const QString &path, int count, bool begun = false)
{
    {
        ledger::Ledger book(ledger::locationFrom(path, {}));
        if (book.open())
            return false;
    }
    bool ok = false;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        ok = db.open()
            && q.exec(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                "INSERT INTO entries (written_at, serial, properties, station, operator, "
                "source, order_ref, process_id, outcome, finished_at) "
                "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (%1 - i) || ' seconds'), "
                "'HD2026-' || substr('000000' || i, -6, 6), "
                "'{\"SerNo\":\"HD2026-' || substr('000000' || i, -6, 6) || "
                "'\",\"NetUserCount\":12,\"NetUserCount_Pos\":7,\"IsRegister\":1,"
                "\"IsRemote\":true}', "
                "'station-' || (i % 7), %2, 'main', '', 0, %3 FROM n")
                          .arg(count)
                          .arg(begun ? QStringLiteral("'%1'").arg(ledger::operatorName())
                                     : QStringLiteral("'operator'"),
                              begun ? QStringLiteral("'writing', NULL")
                                    : QStringLiteral("CASE WHEN i % 50 = 0 THEN '失败' ELSE "
                                                     "'成功' END, strftime('%Y-%m-%dT%H:%M:%fZ', "
                                                     "'now')")));
        if (!ok)
            std::fprintf(stderr, "fill: %s\n", qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

// The chain's events of a filled ledger sealed by the program, as its writes would have been.
bool sealLedger(const QString &path)
{
    ledger::Ledger book(ledger::locationFrom(path, {}));
    if (book.open())
        return false;
    ledger::Transaction transaction(book.session());
    return !ledger::detail::sealChain(book.session(), 0, ledger::Area::Ledger)
        && !transaction.commit();
}

// A ledger whose writes append nothing to the event chain: the chain's triggers dropped.
bool dropChainTriggers(const QString &path)
{
    bool ok = false;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("unchained"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        ok = db.open();
        for (const char *trigger :
            {"entries_chain_insert", "entries_chain_update", "entries_chain_delete"})
            ok = ok && q.exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1StringView(trigger)));
        if (!ok)
            std::fprintf(stderr, "unchain: %s\n", qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("unchained"));
    return ok;
}

class SilentMessages final : public frame::MessageService
{
public:
    frame::MessageAnswer show(QWidget *, const frame::Message &) override
    {
        return frame::MessageAnswer::Ok;
    }
};

// The time to hash 100,000 events of 550 bytes one by one.
double hashTime(const std::function<QByteArray(const QByteArray &)> &hash)
{
    const QByteArray event(550, 'e');
    return median(3, [&] {
        for (int i = 0; i < 100'000; ++i)
            hash(event);
    });
}

void printRow(const char *label, double measured, double floor, double target)
{
    auto text = [](double ns) {
        char buffer[32];
        if (ns >= 1e6)
            std::snprintf(buffer, sizeof buffer, "%9.2f ms", ns / 1e6);
        else
            std::snprintf(buffer, sizeof buffer, "%9.2f us", ns / 1e3);
        return std::string(buffer);
    };
    if (floor > 0) {
        const double ratio = measured / floor;
        std::printf("%-26s %12s %12s %9.2fx   <= %gx  %s\n", label, text(measured).c_str(),
            text(floor).c_str(), ratio, target, ratio <= target ? "met" : "MISSED");
    } else if (target > 0) {
        std::printf("%-26s %12s %12s %10s   <= %s   %s\n", label, text(measured).c_str(), "", "",
            text(target).c_str(), measured <= target ? "met" : "MISSED");
    } else {
        std::printf("%-26s %12s\n", label, text(measured).c_str());
    }
}

// The writes: the bare durable write, the emulated key alone, and the main window's write
// through the recording factory into SQLite, with and without the event chain.
struct Writes
{
    double floor = 0;
    double plain = 0;
    double recorded = 0;
    double unchained = 0;
    double unwitnessed = 0;
};

std::optional<Writes> measureWrites(
    const QTemporaryDir &scratch, const keyaccess::KeyFactory &emulated)
{
    auto book = std::make_shared<ledger::Ledger>(
        ledger::locationFrom(scratch.filePath(QStringLiteral("writes.sqlite")), {}));
    const auto recorded = ledger::recordingKeyFactory(emulated, book, QStringLiteral("bench"));
    writeThrough(recorded); // opens the ledger and makes its schema
    const QString unchainedPath = scratch.filePath(QStringLiteral("unchained.sqlite"));
    {
        ledger::Ledger made(ledger::locationFrom(unchainedPath, {}));
        if (made.open() || !dropChainTriggers(unchainedPath))
            return std::nullopt;
    }
    auto unchainedBook = std::make_shared<ledger::Ledger>(ledger::locationFrom(unchainedPath, {}));
    const auto unchained
        = ledger::recordingKeyFactory(emulated, unchainedBook, QStringLiteral("bench"));
    writeThrough(unchained);
    // The same writes with the session's witness off: a copy's session keeps none.
    auto unwitnessedBook = std::make_shared<ledger::Ledger>(
        ledger::locationFrom(scratch.filePath(QStringLiteral("unwitnessed.sqlite")), {}));
    unwitnessedBook->session().setCopy(true);
    const auto unwitnessed
        = ledger::recordingKeyFactory(emulated, unwitnessedBook, QStringLiteral("bench"));
    writeThrough(unwitnessed);
    const std::vector<double> writes = interleaved(101,
        {[&] { bareWrite(scratch.path()); }, [&] { writeThrough(emulated); },
            [&] { writeThrough(recorded); }, [&] { writeThrough(unchained); },
            [&] { writeThrough(unwitnessed); }});
    return Writes{writes[0], writes[1], writes[2], writes[3], writes[4]};
}

// The history window over a filled ledger, built, shown and painted.
struct HistoryFigures
{
    double firstPage = 0;
    double firstPageCpu = 0;
    double fitted = 0;
    double qtDefault = 0;
    double qtAll = 0;
};

void showExposed(QWidget &window)
{
    window.show();
    while (!window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

HistoryFigures measureHistory(const QString &big, const keyaccess::KeyFactory &emulated)
{
    HistoryFigures figures;
    SilentMessages messages;
    frame::Services services{emulated, &messages};
    const double cpuBefore = processCpu();
    figures.firstPage = median(7, [&] {
        services.ledger = std::make_shared<ledger::Ledger>(ledger::locationFrom(big, {}));
        LedgerWindow window(services);
        showExposed(window);
        window.repaint();
    });
    figures.firstPageCpu = (processCpu() - cpuBefore) / 7;

    // Column sizing with 10,000 rows loaded, as after an operator scrolled through 50 pages.
    services.ledger = std::make_shared<ledger::Ledger>(ledger::locationFrom(big, {}));
    LedgerWindow window(services);
    showExposed(window);
    auto *table = window.findChild<QTableView *>(QStringLiteral("tblEntries"));
    QAbstractItemModel *model = table->model();
    while (model->rowCount() < 10000 && model->canFetchMore({}))
        model->fetchMore({});
    QHeaderView *header = table->horizontalHeader();
    figures.fitted = median(15, [&] { frame::fitColumns(*table); });
    figures.qtDefault = median(3, [&] {
        header->setResizeContentsPrecision(1000);
        table->resizeColumnsToContents();
    });
    figures.qtAll = median(1, [&] {
        header->setResizeContentsPrecision(-1);
        table->resizeColumnsToContents();
    });
    return figures;
}

// A run of lanyao-ledger on the given ledger, its output discarded: the median wall time and
// the mean CPU time of `runs` runs; nullopt when a run failed.
struct ToolFigures
{
    double time = 0;
    double cpu = 0;
};

std::optional<ToolFigures> measureTool(
    const QString &tool, const QString &ledgerPath, const QStringList &arguments, int runs)
{
    bool succeeded = true;
    const auto run = [&] {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANYAO_LEDGER"), ledgerPath);
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(tool, arguments);
        succeeded = succeeded && process.waitForFinished(60000) && process.exitCode() == 0;
    };
    const double cpuBefore = childrenCpu();
    const double time = median(runs, run);
    const double cpu = (childrenCpu() - cpuBefore) / runs;
    if (!succeeded) {
        std::fprintf(stderr, "lanyao-ledger %s failed\n", qPrintable(arguments.join(u' ')));
        return std::nullopt;
    }
    return ToolFigures{time, cpu};
}

// lanyao-ledger backup's copy of a big ledger while a writer in another thread writes to it: the
// backup's time and the writer's longest write before and during it.
struct BackupFigures
{
    double backup = 0;
    double stallBefore = 0;
    double stallDuring = 0;
    int writes = 0;
};

std::optional<BackupFigures> measureBackup(const QString &big, const QString &target)
{
    std::atomic<int> phase{0}; // 0 before the backup, 1 during it, 2 done
    std::atomic<bool> failed{false};
    std::atomic<int> before{0};
    BackupFigures figures;
    QThread *writer = QThread::create([&] {
        ledger::Ledger book(ledger::locationFrom(big, {}));
        for (int i = 0; phase.load() < 2; ++i) {
            QElapsedTimer timer;
            timer.start();
            const ledger::Result<qint64> id = book.addEntry(
                {{{Property::SerNo, std::string("BK-") + std::to_string(i)}}, QStringLiteral("bench"), {}});
            if (!id.ok() || book.finish(id.value(), ledger::Outcome::Succeeded)) {
                failed = true;
                return;
            }
            const auto took = static_cast<double>(timer.nsecsElapsed());
            double &longest = phase.load() == 0 ? figures.stallBefore : figures.stallDuring;
            longest = std::max(longest, took);
            if (phase.load() == 1)
                ++figures.writes;
            else if (phase.load() == 0)
                ++before;
        }
    });
    writer->start();
    // The writer's own pace first, over some writes, then the backup beside it.
    while (before.load() < 50 && !failed.load())
        QThread::msleep(10);
    phase = 1;
    QElapsedTimer timer;
    timer.start();
    const ledger::Result<ledger::BackupMade> made
        = ledger::backupLedger(ledger::locationFrom(big, {}), target);
    figures.backup = static_cast<double>(timer.nsecsElapsed());
    phase = 2;
    writer->wait();
    delete writer;
    if (!made.ok() || failed) {
        std::fprintf(stderr, "backup: %s\n",
            made.ok() ? "the writer failed" : qPrintable(made.failure().text));
        return std::nullopt;
    }
    return figures;
}

void printHashes()
{
    printRow(ledger::Sha256::fromLibcrypto() ? "SHA-256 of 55 MB, libcrypto"
                                             : "SHA-256 of 55 MB (no libcrypto)",
        hashTime([](const QByteArray &text) {
            ledger::Sha256 hash;
            hash.add(text);
            return hash.result();
        }),
        0, 0);
    printRow("  Qt's", hashTime([](const QByteArray &text) {
        return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    }),
        0, 0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int toolAt = static_cast<int>(args.indexOf(QStringLiteral("--tool")));
    if (toolAt < 0 || toolAt + 1 >= args.size()) {
        std::fprintf(stderr, "usage: lanyao-ledger-bench --tool PATH-OF-lanyao-ledger\n");
        return 2;
    }
    const QString tool = args.at(toolAt + 1);
    QTemporaryDir scratch;
    // The station's witness of the bench's ledgers is kept with them.
    qputenv("LANYAO_WITNESS", scratch.filePath(QStringLiteral("witness")).toLocal8Bit());

    const std::string image = scratch.filePath(QStringLiteral("key.img")).toStdString();
    keyaccess::emulated::saveImage(
        QString::fromStdString(image), keyaccess::emulated::encodeImage({}));
    const keyaccess::KeyFactory emulated = [&image](std::string_view) {
        return std::make_unique<keyaccess::emulated::EmulatedKey>(
            image, keyaccess::emulated::FaultPlan{});
    };
    const std::optional<Writes> writes = measureWrites(scratch, emulated);
    if (!writes)
        return 1;

    // 100,000 entries: the history window's first page, and the CSV of all of them.
    constexpr int kEntries = 100000;
    const QString big = scratch.filePath(QStringLiteral("big.sqlite"));
    if (!fillLedger(big, kEntries))
        return 1;
    const HistoryFigures history = measureHistory(big, emulated);
    const std::optional<ToolFigures> csv
        = measureTool(tool, big, {QStringLiteral("list"), QStringLiteral("--csv")}, 5);

    // A chain of 100,000 events, one per entry, sealed as the program seals, and verified.
    const QString chained = scratch.filePath(QStringLiteral("chained.sqlite"));
    if (!fillLedger(chained, kEntries, true))
        return 1;
    QElapsedTimer sealing;
    sealing.start();
    if (!sealLedger(chained))
        return 1;
    const double sealed = static_cast<double>(sealing.nsecsElapsed());
    // The first run migrates production's tables into the filled ledger, once.
    const bool migrated = measureTool(tool, chained, {QStringLiteral("verify")}, 1).has_value();
    const std::optional<ToolFigures> verify
        = measureTool(tool, chained, {QStringLiteral("verify")}, 5);
    const std::optional<BackupFigures> backup
        = measureBackup(chained, scratch.filePath(QStringLiteral("backup.sqlite")));

    std::printf("\n%-26s %12s %12s %10s   %s\n", "figure", "measured", "floor", "ratio", "target");
    printRow("recorded WriteKey", writes->recorded, writes->floor, 3);
    printRow("unrecorded WriteKey", writes->plain, writes->floor, 1.3);
    printRow("recorded, chain dropped", writes->unchained, 0, 0);
    printRow("event chain's share", writes->recorded, writes->unchained, 1.1);
    printRow("recorded, no witness", writes->unwitnessed, 0, 0);
    printRow("witness's share", writes->recorded, writes->unwitnessed, 1.02);
    printRow("first page of 100,000", history.firstPage, 0, 100e6);
    printRow("  its CPU time", history.firstPageCpu, 0, 100e6);
    printRow("columns fitted, 10,000 rows", history.fitted, 0, 0);
    printRow("  Qt: first 1,000 rows", history.qtDefault, 0, 0);
    printRow("  Qt: all 10,000 rows", history.qtAll, 0, 0);
    if (csv) {
        printRow("list --csv of 100,000", csv->time, 0, 1e9);
        printRow("  its CPU time", csv->cpu, 0, 1e9);
    }
    printRow("sealing 100,000 events", sealed, 0, 0);
    if (verify) {
        printRow("verify of 100,000 events", verify->time, 0, 1e9);
        printRow("  its CPU time", verify->cpu, 0, 1e9);
    }
    if (backup) {
        printRow("backup of 100,000", backup->backup, 0, 2e9);
        printRow("writer's longest, before", backup->stallBefore, 0, 0);
        printRow("writer's longest, during", backup->stallDuring, 0, 50e6);
        std::printf("%-26s %12d\n", "  writes during backup", backup->writes);
    }
    printHashes();
    return csv && migrated && verify && backup ? 0 : 1;
}
