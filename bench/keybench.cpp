// Measures the emulated key and the program's start-up against the floors they cannot beat, and
// prints each figure beside its floor, the ratio and the target:
//   ReadKey          against open + read + close of a file of the image's size
//   durable WriteKey against write to a temporary + fsync + rename over the image
//   start-up         of lanyao to its first painted window, against an empty window of its size
//   peak memory      of both programs
// and, for comparison only, start-up and memory against a window that shows one line of Chinese.
//
//   lanyao-bench --lanyao PATH --empty PATH [Google Benchmark options]
//
// Both programs are started with LANYAO_QUIT_AFTER_SHOW=1 and must end once their first window is
// painted. Files are made in $TMPDIR (or /tmp).

#include "keyaccess/backends/emulated/emulatedkey.h"
#include "keyaccess/backends/emulated/keyimage.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

using namespace keyaccess;

namespace {

namespace fs = std::filesystem;

LicenceRecord sampleRecord()
{
    LicenceRecord r;
    r.SerNo = "岚钥-2026-济南分店";
    r.NetUserCount = 12;
    r.NetUserCount_Server = 3;
    r.NetUserCount_Pos = 7;
    r.Version = 200;
    r.RegisterTimeLimit = 30;
    r.IsRegister = 1;
    r.IsRemote = true;
    return r;
}

// A fresh folder for one benchmark, removed with everything in it at the end.
class ScratchFolder final
{
public:
    ScratchFolder()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/lanyao-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_path = pattern;
    }
    ~ScratchFolder() { fs::remove_all(m_path); }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    std::string file(const char *name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

bool writeWhole(int fd, const void *data, std::size_t size)
{
    return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

void putImage(const std::string &path)
{
    const auto image = emulated::encodeImage(sampleRecord());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeWhole(fd, image.data(), image.size()) || ::close(fd) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

void BM_ReadKey(benchmark::State &state)
{
    const ScratchFolder folder;
    const std::string image = folder.file("key.img");
    putImage(image);
    emulated::EmulatedKey key(image, {});
    for (auto _ : state) {
        key.ReadKey();
        benchmark::DoNotOptimize(key);
    }
}

void BM_BareRead(benchmark::State &state)
{
    const ScratchFolder folder;
    const std::string image = folder.file("key.img");
    putImage(image);
    std::array<char, emulated::kImageSize + 1> buffer{};
    for (auto _ : state) {
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        if (got != static_cast<ssize_t>(emulated::kImageSize))
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer);
    }
}

void BM_WriteKey(benchmark::State &state)
{
    const ScratchFolder folder;
    const std::string image = folder.file("key.img");
    putImage(image);
    emulated::EmulatedKey key(image, {});
    const LicenceRecord record = sampleRecord();
    for (const auto &info : kProperties) {
        if (info.writable)
            key.put(info.id, record.get(info.id));
    }
    for (auto _ : state)
        key.WriteKey();
}

void BM_BareWrite(benchmark::State &state)
{
    const ScratchFolder folder;
    const std::string image = folder.file("key.img");
    const std::string temporary = folder.file("key.img.new");
    putImage(image);
    const auto bytes = emulated::encodeImage(sampleRecord());
    for (auto _ : state) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && writeWhole(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0
            && ::close(fd) == 0 && ::rename(temporary.c_str(), image.c_str()) == 0;
        if (!ok)
            state.SkipWithError("bare write failed");
    }
}

std::string g_lanyao;
std::string g_empty;

constexpr int kStartTimeoutMs = 10000;

// Starts the program, waits until it ends and reports the time and its peak resident memory.
void startProgram(
    benchmark::State &state, const std::string &program, const std::vector<std::string> &arguments)
{
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    long peakKib = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the program");
            break;
        }
        // A program that does not know LANYAO_QUIT_AFTER_SHOW would never end by itself.
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        pollfd ended{pidFd, POLLIN, 0};
        if (pidFd >= 0 && ::poll(&ended, 1, kStartTimeoutMs) == 0)
            ::kill(pid, SIGKILL);
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        const auto end = std::chrono::steady_clock::now();
        if (pidFd >= 0)
            ::close(pidFd);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program did not end after its first window: does it honour "
                                "LANYAO_QUIT_AFTER_SHOW?");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        peakKib = std::max(peakKib, usage.ru_maxrss);
    }
    state.counters["peak_kib"] = static_cast<double>(peakKib);
}

void BM_StartLanyao(benchmark::State &state)
{
    startProgram(state, g_lanyao, {"--window", "main"});
}

void BM_StartEmptyWindow(benchmark::State &state)
{
    startProgram(state, g_empty, {});
}

void BM_StartChineseLine(benchmark::State &state)
{
    startProgram(state, g_empty, {"--text"});
}

// Keeps the median of each benchmark's repetitions, besides printing as usual.
class CollectingReporter final : public benchmark::ConsoleReporter
{
public:
    struct Figure
    {
        double nanoseconds = 0;
        std::optional<double> peakKib;
    };

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            if (run.error_occurred || run.aggregate_name != "median")
                continue;
            Figure figure;
            figure.nanoseconds = run.GetAdjustedRealTime()
                * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond)
                / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (const auto peak = run.counters.find("peak_kib"); peak != run.counters.end())
                figure.peakKib = peak->second.value;
            m_figures[run.run_name.function_name] = figure;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Figure *figure(const std::string &name) const
    {
        const auto it = m_figures.find(name);
        return it == m_figures.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Figure> m_figures;
};

std::string duration(double nanoseconds)
{
    char text[32];
    if (nanoseconds >= 1e6)
        std::snprintf(text, sizeof text, "%9.2f ms", nanoseconds / 1e6);
    else
        std::snprintf(text, sizeof text, "%9.2f us", nanoseconds / 1e3);
    return text;
}

// One line of the table; target is left out for the lines that only compare.
void printRatio(const CollectingReporter &reporter, const char *label, const char *measured,
    const char *floor, std::optional<double> target)
{
    const auto *m = reporter.figure(measured);
    const auto *f = reporter.figure(floor);
    if (m == nullptr || f == nullptr) {
        std::printf("%-26s not measured (see the errors above)\n", label);
        return;
    }
    const double ratio = m->nanoseconds / f->nanoseconds;
    std::printf("%-26s %12s %12s %9.2fx", label, duration(m->nanoseconds).c_str(),
        duration(f->nanoseconds).c_str(), ratio);
    if (target)
        std::printf("   <= %.1fx      %s", *target, ratio <= *target ? "met" : "MISSED");
    std::printf("\n");
}

void printMemory(const CollectingReporter &reporter, const char *label, const char *floor,
    std::optional<double> targetMib)
{
    const auto *m = reporter.figure("BM_StartLanyao");
    const auto *f = reporter.figure(floor);
    if (m == nullptr || f == nullptr || !m->peakKib || !f->peakKib) {
        std::printf("%-26s not measured (see the errors above)\n", label);
        return;
    }
    const double extraMib = (*m->peakKib - *f->peakKib) / 1024;
    std::printf("%-26s %8.1f MiB %8.1f MiB %+6.1f MiB", label, *m->peakKib / 1024,
        *f->peakKib / 1024, extraMib);
    if (targetMib)
        std::printf("   <= %+.0f MiB   %s", *targetMib, extraMib <= *targetMib ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

BENCHMARK(BM_ReadKey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareRead)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteKey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareWrite)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StartLanyao)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StartEmptyWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StartChineseLine)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--lanyao" || a == "--empty") && i + 1 < argc)
            (a == "--lanyao" ? g_lanyao : g_empty) = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    if (g_lanyao.empty() || g_empty.empty()) {
        std::fprintf(
            stderr, "usage: lanyao-bench --lanyao PATH --empty PATH [benchmark options]\n");
        return 2;
    }
    ::setenv("LANYAO_QUIT_AFTER_SHOW", "1", 1);

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-26s %12s %12s %10s   %s\n", "figure", "measured", "floor", "ratio", "target");
    printRatio(reporter, "ReadKey", "BM_ReadKey", "BM_BareRead", 2.0);
    printRatio(reporter, "durable WriteKey", "BM_WriteKey", "BM_BareWrite", 1.3);
    printRatio(reporter, "start-up", "BM_StartLanyao", "BM_StartEmptyWindow", 1.2);
    printMemory(reporter, "peak memory", "BM_StartEmptyWindow", 4.0);
    printRatio(reporter, "start-up vs Chinese line", "BM_StartLanyao", "BM_StartChineseLine",
        std::nullopt);
    printMemory(reporter, "memory vs Chinese line", "BM_StartChineseLine", std::nullopt);
    benchmark::Shutdown();
    return 0;
}
