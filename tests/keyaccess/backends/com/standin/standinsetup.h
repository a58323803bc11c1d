#pragma once

#include <set>
#include <string>
#include <vector>

// The stand-in component (keystandin.dll) copied into a folder of its own and registered: in
// process, and for the DLL surrogate with wine's 64-bit dllhost.exe named explicitly, as wine
// cannot start the 32-bit one. Taken away again when destroyed, and the host processes its
// instances ran in are ended then: wine's never end by themselves, and they hold the standard
// output of the program that started them open, which CTest would wait for. For the tests and
// benchmarks that run under wine.
class StandInSetup final
{
public:
    // dllPath: the built DLL, as a Unix path (reached through wine's Z: drive).
    explicit StandInSetup(const std::string &dllPath);
    ~StandInSetup();
    StandInSetup(const StandInSetup &) = delete;
    StandInSetup &operator=(const StandInSetup &) = delete;

    bool ok() const { return m_ok; }
    std::wstring file(const wchar_t *name) const { return m_folder + name; }
    void clearLogs() const;
    // The process each instance was created in, "<id> <program>", one line per instance.
    std::vector<std::string> processes() const;
    // Every call, as the stand-in logs it.
    std::vector<std::string> calls() const;
    // Every name looked up (GetIDsOfNames), in order.
    std::vector<std::string> lookUps() const;
    // The process the stand-in runs in ends at the next call of this name.
    void endAt(const std::string &call) const;

private:
    void noteHosts() const;

    std::wstring m_folder;
    std::wstring m_dll;
    bool m_ok = false;
    mutable std::set<unsigned long> m_hosts;
};

// The process id of a line of StandInSetup::processes().
unsigned long standInProcessId(const std::string &line);
