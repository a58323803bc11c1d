// Measures the emulated key and the program's start-up against the floors they cannot beat, and
// prints each figure beside its floor, the ratio and the target:
//   ReadKey          against open + read + close of a file of the image's size
//   durable WriteKey against write to a temporary + fsync + rename over the image
//   start-up         of lanyao to its first painted window, against a window of the same size that
//                    shows one line of Chinese in the windows' face (lanyao-emptywindow --text)
//   peak memory      of both programs
// and, for comparison only, the same against an empty window of that size and, with --form1, the
// main window started on its own (form1alone.cpp) against the Chinese line and against lanyao.
//
//   lanyao-bench --lanyao PATH --empty PATH --probe PATH [--form1 PATH] [--rounds N]
//                [Google Benchmark options]
//
// The programs are started with the first-frame probe (firstframeprobe.cpp) preloaded, which
// ends them once their first window is painted; their runs alternate, so that a change in the
// machine's load falls on all of them alike. Files are made in $TMPDIR (or /tmp).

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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
std::string g_form1;
std::string g_probe;
int g_rounds = 15;

constexpr int kStartTimeoutMs = 10000;

struct StartFigures
{
    double wallMs = 0;
    double cpuMs = 0;
    double peakKib = 0;
};

double milliseconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Starts the program with the probe preloaded, waits until it ends and reports its wall and cpu
// time and its peak resident memory; nothing when it did not end by itself after its first window.
std::optional<StartFigures> startOnce(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const auto &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string preload = "LD_PRELOAD=" + g_probe;
    std::vector<char *> env{const_cast<char *>(preload.c_str())};
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).substr(0, 11) != "LD_PRELOAD=")
            env.push_back(*e);
    }
    env.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0)
        return std::nullopt;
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return StartFigures{std::chrono::duration<double, std::milli>(end - start).count(),
        milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime),
        static_cast<double>(usage.ru_maxrss)};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of each figure over alternating runs of every program, one run each per round.
std::map<std::string, StartFigures> measureStartUp(
    const std::vector<std::pair<std::string, std::vector<std::string>>> &programs)
{
    std::map<std::string, std::vector<StartFigures>> runs;
    for (int round = 0; round < g_rounds; ++round) {
        for (const auto &[name, command] : programs) {
            const auto figures = startOnce(command);
            if (!figures) {
                std::fprintf(stderr,
                    "%s did not end after its first window; is the probe %s "
                    "built and loadable?\n",
                    command.front().c_str(), g_probe.c_str());
                return {};
            }
            runs[name].push_back(*figures);
        }
    }
    std::map<std::string, StartFigures> medians;
    for (const auto &[name, list] : runs) {
        std::vector<double> wall, cpu, peak;
        for (const auto &f : list) {
            wall.push_back(f.wallMs);
            cpu.push_back(f.cpuMs);
            peak.push_back(f.peakKib);
        }
        medians[name] = {median(wall), median(cpu), median(peak)};
    }
    return medians;
}

// Keeps the median of each benchmark's repetitions, besides printing as usual.
class CollectingReporter final : public benchmark::ConsoleReporter
{
public:
    struct Figure
    {
        double nanoseconds = 0;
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

// Today's start-up targets: lanyao against its main window alone.
struct StartTargets
{
    double maxRatio; // time
    double maxExtraMib; // peak memory
};

void printStartUp(const std::map<std::string, StartFigures> &figures, const char *measured,
    const char *floor, std::optional<StartTargets> targets)
{
    const auto m = figures.find(measured);
    const auto f = figures.find(floor);
    if (m == figures.end() || f == figures.end()) {
        std::printf(
            "start-up of %s against %s: not measured (see the errors above)\n", measured, floor);
        return;
    }
    const StartFigures &a = m->second;
    const StartFigures &b = f->second;
    const auto line
        = [](const std::string &label, double value, double floorValue, const char *unit) {
              std::printf("%-40s %9.2f %s %9.2f %s %9.2fx", label.c_str(), value, unit, floorValue,
                  unit, value / floorValue);
          };
    const std::string suffix = std::string(" ") + measured + " vs " + floor;
    line("start-up" + suffix, a.wallMs, b.wallMs, "ms");
    const double ratio = a.wallMs / b.wallMs;
    if (targets)
        std::printf("   <= %.2fx     %s", targets->maxRatio,
            ratio <= targets->maxRatio ? "met" : "MISSED");
    std::printf("\n");
    line("cpu time" + suffix, a.cpuMs, b.cpuMs, "ms");
    std::printf("\n");
    const double extraMib = (a.peakKib - b.peakKib) / 1024;
    std::printf("%-40s %8.1f MiB %8.1f MiB %+6.1f MiB", ("peak memory" + suffix).c_str(),
        a.peakKib / 1024, b.peakKib / 1024, extraMib);
    if (targets)
        std::printf("   <= +%.1f MiB %s", targets->maxExtraMib,
            extraMib <= targets->maxExtraMib ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

BENCHMARK(BM_ReadKey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareRead)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteKey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareWrite)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lanyao" && i + 1 < argc)
            g_lanyao = argv[++i];
        else if (a == "--empty" && i + 1 < argc)
            g_empty = argv[++i];
        else if (a == "--form1" && i + 1 < argc)
            g_form1 = argv[++i];
        else if (a == "--probe" && i + 1 < argc)
            g_probe = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)
            g_rounds = std::max(1, std::atoi(argv[++i]));
        else
            rest.push_back(argv[i]);
    }
    if (g_lanyao.empty() || g_empty.empty() || g_probe.empty()) {
        std::fprintf(stderr,
            "usage: lanyao-bench --lanyao PATH --empty PATH --probe PATH [--form1 PATH] "
            "[--rounds N] [benchmark options]\n");
        return 2;
    }

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-26s %12s %12s %10s   %s\n", "figure", "measured", "floor", "ratio", "target");
    printRatio(reporter, "ReadKey", "BM_ReadKey", "BM_BareRead", 2.0);
    printRatio(reporter, "durable WriteKey", "BM_WriteKey", "BM_BareWrite", 1.3);
    benchmark::Shutdown();

    std::printf("\nstart-up: median of %d alternating runs of each program\n", g_rounds);
    std::vector<std::pair<std::string, std::vector<std::string>>> programs{
        {"lanyao", {g_lanyao, "--window", "main"}},
        {"Chinese line", {g_empty, "--text"}},
        {"empty window", {g_empty}},
    };
    if (!g_form1.empty())
        programs.push_back({"Form1 alone", {g_form1}});
    const auto startUp = measureStartUp(programs);
    // The target: lanyao costs at most 3 % time and 0.5 MiB more than its main window alone.
    if (!g_form1.empty())
        printStartUp(startUp, "lanyao", "Form1 alone", StartTargets{1.03, 0.5});
    // How the figures divide, beside the floors no window can beat.
    printStartUp(startUp, "lanyao", "Chinese line", std::nullopt);
    printStartUp(startUp, "lanyao", "empty window", std::nullopt);
    if (!g_form1.empty())
        printStartUp(startUp, "Form1 alone", "Chinese line", std::nullopt);
    return 0;
}
