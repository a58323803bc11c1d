// The key component through the DLL surrogate against in process, under wine, with the stand-in
// component (keystandin.dll) registered for both:
//   host processes started for a window session (a write and its read-back) and for a production
//   run of N keys (each key: the swap guard's read, the write, the read-back), target 1;
//   the calls that cross into the host per write and per read-back;
//   the time per production key through the surrogate against in process;
//   for comparison, an instance per operation without a held class object, as CoCreateInstance
//   alone would do it: a host per operation on wine.
//
//   lanyao-surrogatebench KEYSTANDIN.DLL [KEYS]      (KEYS: 100 unless given)

#include "keyaccess/backends/com/comkeycomponent.h"
#include "keyaccess/backends/com/comsupport.h"

#include "keyaccess/activation.h"
#include "keyaccess/keycomponent.h"
#include "keyaccess/keyerror.h"
#include "keyaccess/licencerecord.h"

#include "../tests/keyaccess/backends/com/standin/standinsetup.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>

using namespace keyaccess;
using Clock = std::chrono::steady_clock;

namespace {

LicenceRecord record(int key)
{
    LicenceRecord r;
    r.SerNo = "HD2026-" + std::to_string(key);
    r.NetUserCount = 12;
    r.NetUserCount_Server = 3;
    r.NetUserCount_Pos = 7;
    r.Version = 200;
    r.RegisterTimeLimit = 30;
    r.IsRegister = 1;
    r.IsPrintBar = true;
    return r;
}

// The production engine's calls for one key: the guard's read, every writable property and
// WriteKey, then the read-back of every written property.
template <typename Create> void productionKey(Create &&create, int key)
{
    const LicenceRecord r = record(key);
    {
        auto guard = create();
        guard->SetDataPath(std::string(kDataPath));
        guard->ReadKey();
        guard->getText(Property::SerNo);
    }
    {
        auto write = create();
        for (const auto &info : kProperties)
            if (info.writable)
                write->put(info.id, r.get(info.id));
        write->WriteKey();
    }
    auto readBack = create();
    readBack->SetDataPath(std::string(kDataPath));
    readBack->ReadKey();
    for (const auto &info : kProperties)
        if (info.writable && readBack->get(info.id) != r.get(info.id))
            throw KeyError(0, "the key read back differently");
}

std::size_t hosts(const StandInSetup &standIn)
{
    const auto lines = standIn.processes();
    return std::set<std::string>(lines.begin(), lines.end()).size();
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The main window's write, then its read-back: the calls that crossed into the host for each.
std::pair<long, long> writeAndReadBack(com::ComponentSession &session)
{
    const long before = session.crossProcessCalls();
    {
        auto key = session.create();
        key->put(Property::SerNo, std::string("HD2026-1"));
        for (Property p : {Property::NetUserCount, Property::NetUserCount_Server,
                 Property::NetUserCount_Pos, Property::RegisterTimeLimit, Property::IsRegister})
            key->put(p, std::int16_t{1});
        key->WriteKey();
    }
    const long afterWrite = session.crossProcessCalls();
    {
        auto key = session.create();
        key->SetDataPath(std::string(kDataPath));
        key->ReadKey();
        for (Property p : {Property::SerNo, Property::NetUserCount, Property::NetUserCount_Server,
                 Property::NetUserCount_Pos, Property::RegisterTimeLimit, Property::IsRegister,
                 Property::AllData})
            key->get(p);
    }
    return {afterWrite - before, session.crossProcessCalls() - afterWrite};
}

// A window session: a write and its read-back, twice.
void windowSession(StandInSetup &standIn)
{
    standIn.clearLogs();
    com::ComponentSession session(ActivationSetting::Surrogate);
    const auto [firstWrite, firstRead] = writeAndReadBack(session);
    const auto [write, read] = writeAndReadBack(session);
    std::printf("window session: %zu host process(es) started (target 1), %d class object(s)"
                " taken\n",
        hosts(standIn), session.classObjectsTaken());
    std::printf("cross-process calls: %ld per write (6 puts and WriteKey), %ld per read-back "
                "(SetDataPath, ReadKey, 7 gets); the session's first %ld and %ld, taking the "
                "class object and looking up the members' numbers\n",
        write, read, firstWrite, firstRead);
}

// A production run of `keys` keys in one session: milliseconds per key and cross-process calls
// per key, after a first key that starts the host.
struct Run
{
    double msPerKey = 0;
    long callsPerKey = 0;
};

Run productionRun(ActivationSetting activation, int keys)
{
    com::ComponentSession session(activation);
    productionKey([&] { return session.create(); }, 0);
    const long before = session.crossProcessCalls();
    const auto start = Clock::now();
    for (int key = 1; key <= keys; ++key)
        productionKey([&] { return session.create(); }, key);
    return {millisecondsSince(start) / keys, (session.crossProcessCalls() - before) / keys};
}

// Without a held class object: an instance per operation from CoCreateInstance.
void withoutClassObject(StandInSetup &standIn)
{
    standIn.clearLogs();
    const GUID classId = [] {
        GUID id{};
        IIDFromString(com::toUtf16(kKeyComponentClassId).c_str(), &id);
        return id;
    }();
    const int operations = 3;
    const auto start = Clock::now();
    for (int i = 0; i < operations; ++i) {
        com::ComPtr<IUnknown> instance;
        CoCreateInstance(classId, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER,
            IID_IUnknown, instance.putVoid());
    }
    std::printf("for comparison, %d instances from CoCreateInstance alone: %zu host process(es) "
                "started, %.0f ms per instance\n",
        operations, hosts(standIn), millisecondsSince(start) / operations);
}

int run(const std::string &dll, int keys)
{
    com::ComApartment apartment;
    StandInSetup standIn(dll);
    if (!standIn.ok()) {
        std::fprintf(stderr, "the stand-in could not be registered\n");
        return 1;
    }
    windowSession(standIn);

    standIn.clearLogs();
    const Run surrogate = productionRun(ActivationSetting::Surrogate, keys);
    std::printf("production run of %d keys: %zu host process(es) started (target 1)\n", keys,
        hosts(standIn));
    const Run inProcess = productionRun(ActivationSetting::InProcess, keys);
    std::printf("time per production key: %.2f ms through the surrogate (%ld cross-process "
                "calls), %.3f ms in process, ratio %.1f (target 3)\n",
        surrogate.msPerKey, surrogate.callsPerKey, inProcess.msPerKey,
        surrogate.msPerKey / inProcess.msPerKey);

    withoutClassObject(standIn);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lanyao-surrogatebench KEYSTANDIN.DLL [KEYS]\n");
        return 2;
    }
    try {
        return run(argv[1], argc > 2 ? std::stoi(argv[2]) : 100);
    } catch (const KeyError &e) {
        std::fprintf(stderr, "error %d: %s\n", e.number(), e.description().c_str());
        return 1;
    }
}
