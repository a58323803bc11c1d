// The stand-in component registered to run in the DLL surrogate (an AppID with DllSurrogate, the
// 64-bit dllhost.exe named explicitly, as wine needs) and reached through a ComponentSession with
// activation=surrogate: the instances live in another process, one host serves the session, a
// host that ended is reported and replaced at the next creation, and a WriteKey it cuts off says
// that its outcome is unknown.

#include "keyaccess/backends/com/comkeycomponent.h"
#include "keyaccess/backends/com/comregistry.h"
#include "keyaccess/backends/com/comsupport.h"

#include "keyaccess/activation.h"
#include "keyaccess/componentregistry.h"
#include "keyaccess/keyerror.h"
#include "keyaccess/licencerecord.h"

#include "../../../support/minitest.h"
#include "standin/standinsetup.h"

#include <windows.h>

#include <set>
#include <string>
#include <vector>

using keyaccess::KeyError;
using keyaccess::Property;

namespace {

const KeyError kNoError(0, {});
const std::string kClassId(keyaccess::kKeyComponentClassId);

// The main window's write and read, in its call order.
void writeAndRead(keyaccess::com::ComponentSession &session, const std::string &serial)
{
    {
        auto key = session.create();
        key->put(Property::SerNo, serial);
        key->put(Property::NetUserCount, std::int16_t{5});
        key->put(Property::NetUserCount_Server, std::int16_t{2});
        key->put(Property::NetUserCount_Pos, std::int16_t{3});
        key->put(Property::RegisterTimeLimit, std::int16_t{30});
        key->put(Property::IsRegister, std::int16_t{1});
        key->WriteKey();
    }
    auto key = session.create();
    key->SetDataPath(std::string(keyaccess::kDataPath));
    key->ReadKey();
    if (key->getText(Property::SerNo) != serial || key->getInteger(Property::NetUserCount) != 5)
        throw KeyError(0, "the key did not read back what was written");
}

std::vector<std::string> writeAndReadCalls(const std::string &serial)
{
    return {"create", "put SerNo(BSTR:" + serial + ")", "put NetUserCount(I2:5)",
        "put NetUserCount_Server(I2:2)", "put NetUserCount_Pos(I2:3)",
        "put RegisterTimeLimit(I2:30)", "put IsRegister(I2:1)", "call WriteKey()", "release",
        "create", R"(call SetDataPath(BSTR:E:\DuVude\vididozuzov\Test\))", "call ReadKey()",
        "get SerNo()", "get NetUserCount()", "release"};
}

// The members writeAndRead calls, in the order of their first use.
const std::vector<std::string> kMembersUsed{"SerNo", "NetUserCount", "NetUserCount_Server",
    "NetUserCount_Pos", "RegisterTimeLimit", "IsRegister", "WriteKey", "SetDataPath", "ReadKey"};

void oneHostForTheSession(minitest::Suite &t, const StandInSetup &standIn)
{
    standIn.clearLogs();
    keyaccess::com::ComponentSession session(keyaccess::ActivationSetting::Surrogate);
    std::vector<long> crossings;
    for (const std::string serial : {"HD-1", "HD-2", "HD-3"}) {
        const long before = session.crossProcessCalls();
        writeAndRead(session, serial);
        crossings.push_back(session.crossProcessCalls() - before);
    }
    std::vector<std::string> expected;
    for (const std::string serial : {"HD-1", "HD-2", "HD-3"})
        for (const std::string &call : writeAndReadCalls(serial))
            expected.push_back(call);
    t.check(standIn.calls() == expected, "the exact calls of three writes and reads");
    const auto processes = standIn.processes();
    t.equal(processes.size(), std::size_t(6), "six instances created");
    std::set<std::string> distinct(processes.begin(), processes.end());
    t.equal(distinct.size(), std::size_t(1), "one host process for the whole session");
    t.check(!processes.empty() && standInProcessId(processes[0]) != GetCurrentProcessId(),
        "the instances live in another process");
    t.check(!processes.empty() && processes[0].find(" dllhost.exe") != std::string::npos,
        "the host is dllhost.exe: " + (processes.empty() ? std::string() : processes[0]));
    t.equal(session.classObjectsTaken(), 1, "the class object taken once");
    t.check(standIn.lookUps() == kMembersUsed,
        "each member's number looked up once for the session, by its first instances");
    // Then each instance crosses once to be created, once per member call and once to be
    // released: 9 for the write (6 puts and WriteKey), 6 for the read (SetDataPath, ReadKey and
    // 2 gets).
    t.check(crossings.size() == 3 && crossings[1] == 15 && crossings[2] == 15,
        "15 calls into the host for a later write and read-back");
}

void endedHostIsReportedAndReplaced(minitest::Suite &t, const StandInSetup &standIn)
{
    standIn.clearLogs();
    keyaccess::com::ComponentSession session(keyaccess::ActivationSetting::Surrogate);
    auto key = session.create();
    const auto before = standIn.processes();
    t.equal(before.size(), std::size_t(1), "one instance");
    if (before.empty())
        return;
    // The host is killed while an instance is in use.
    HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, standInProcessId(before[0]));
    t.check(host != nullptr, "the host process can be opened");
    if (!host)
        return;
    TerminateProcess(host, 9);
    WaitForSingleObject(host, 10000);
    CloseHandle(host);
    auto [thrown, lost]
        = t.throws<KeyError>([&] { key->ReadKey(); }, "a call into a host that ended", kNoError);
    t.equal(lost.number(), keyaccess::errc::ComponentProcessEnded, "host ended number");
    t.equal(lost.description(), keyaccess::componentProcessEndedError(false).description(),
        "a read cut off wrote nothing, and the next operation starts the component again");
    key.reset();

    // The next operation works, in a new host.
    writeAndRead(session, "HD-9");
    const auto after = standIn.processes();
    t.equal(after.size(), std::size_t(3), "two more instances");
    t.check(after.size() == 3 && after[1] == after[2] && after[1] != before[0],
        "the next operation runs in one new host");
    t.equal(session.classObjectsTaken(), 2, "the class object taken anew once");
}

void writeCutOffIsUnknown(minitest::Suite &t, const StandInSetup &standIn)
{
    standIn.clearLogs();
    keyaccess::com::ComponentSession session(keyaccess::ActivationSetting::Surrogate);
    standIn.endAt("WriteKey");
    auto [thrown, cut] = t.throws<KeyError>(
        [&] {
            auto key = session.create();
            key->put(Property::SerNo, std::string("CUT-1"));
            key->WriteKey();
        },
        "a WriteKey whose host ends", kNoError);
    t.equal(cut.number(), keyaccess::errc::ComponentProcessEnded, "cut-off write number");
    t.equal(cut.description(), keyaccess::componentProcessEndedError(true).description(),
        "a cut-off write says its outcome is unknown and what to do");
    // Never repeated by itself: the log ends with the call that ended the host.
    const auto calls = standIn.calls();
    t.check(!calls.empty() && calls.back() == "ended in WriteKey",
        "WriteKey was called once and not repeated");
    writeAndRead(session, "CUT-2");
    t.equal(session.classObjectsTaken(), 2, "a new host for the next operation");
    // The numbers learnt from the host that ended are forgotten with its class object.
    std::vector<std::string> lookedUp{"SerNo", "WriteKey"};
    lookedUp.insert(lookedUp.end(), kMembersUsed.begin(), kMembersUsed.end());
    t.check(standIn.lookUps() == lookedUp, "the new host's numbers looked up anew");
}

// A session whose setting is surrogate, while the class is not registered for it.
void surrogateNotRegistered(minitest::Suite &t)
{
    keyaccess::com::ComponentSession session(keyaccess::ActivationSetting::Surrogate);
    auto [thrown, error] = t.throws<KeyError>(
        [&] { session.create(); }, "surrogate without its registration", kNoError);
    t.equal(error.number(), keyaccess::errc::CannotCreateObject, "not registered number");
    t.equal(error.description(), keyaccess::surrogateNotRegisteredError().description(),
        "says to register the surrogate: " + error.description());
}

void run(minitest::Suite &t, const char *name, const std::function<void()> &test)
{
    try {
        test();
    } catch (const KeyError &e) {
        t.check(false,
            std::string(name) + ": unexpected error " + std::to_string(e.number()) + " "
                + e.description());
    }
}

} // namespace

int main()
{
    minitest::Suite t;
    keyaccess::com::ComApartment apartment;
    {
        StandInSetup standIn(KEYSTANDIN_DLL);
        t.check(standIn.ok(), "the stand-in is registered for the surrogate");
        if (standIn.ok()) {
            run(t, "one host", [&] { oneHostForTheSession(t, standIn); });
            run(t, "ended host", [&] { endedHostIsReportedAndReplaced(t, standIn); });
            run(t, "cut-off write", [&] { writeCutOffIsUnknown(t, standIn); });
            // Registered in process only: the class is there, its surrogate entries are not.
            const auto registry = keyaccess::com::machineRegistry();
            t.check(keyaccess::setSurrogate(*registry, kClassId, false).changed,
                "the surrogate entries are taken away");
            run(t, "not registered", [&] { surrogateNotRegistered(t); });
        }
    }
    return t.finish("tst_comsurrogate");
}
