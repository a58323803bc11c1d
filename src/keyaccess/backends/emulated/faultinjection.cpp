/*
 * Turns the text of LANYAO_KEY_FAULT into a FaultPlan. parseFaultPlan splits the text on commas,
 * trims spaces, skips empty names and hands each remaining name to addFault. addFault sets one
 * call flag, the storage fault, or one property bit in gets or puts. A name it does not recognise
 * makes parsing throw instead of being ignored.
 */
#include "faultinjection.h"

#include "keyaccess/backends/emulated/emulatederrors.h"

#include <cstdlib>

namespace keyaccess::emulated {

namespace {

// Only spaces are trimmed. A tab or newline stays in the name, and the name then fails to match.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool setProperty(std::bitset<kProperties.size()> &set, std::string_view name)
{
    const auto p = propertyFromName(name);
    if (!p)
        return false;
    set.set(static_cast<std::size_t>(*p));
    return true;
}

// Returns false for an unknown name, or for get:/put: followed by an unknown property name.
// disk-full and read-only both set the single storage field, so whichever comes later in the text
// wins.
bool addFault(FaultPlan &plan, std::string_view name)
{
    if (name == "SetDataPath")
        plan.SetDataPath = true;
    else if (name == "ReadKey")
        plan.ReadKey = true;
    else if (name == "WriteKey")
        plan.WriteKey = true;
    else if (name == "disk-full")
        plan.storage = StorageFault::DiskFull;
    else if (name == "read-only")
        plan.storage = StorageFault::ReadOnly;
    else if (name.starts_with("get:"))
        return setProperty(plan.gets, name.substr(4));
    else if (name.starts_with("put:"))
        return setProperty(plan.puts, name.substr(4));
    else
        return false;
    return true;
}

} // namespace

FaultPlan parseFaultPlan(std::string_view text)
{
    FaultPlan plan;
    while (!text.empty()) {
        const auto comma = text.find(',');
        // With no comma, substr(0, npos) takes the whole rest of the text. For example,
        // "put:Version, disk-full" gives "put:Version", then "disk-full". A trailing comma leaves
        // the text empty and ends the loop.
        const std::string_view name = trimmed(text.substr(0, comma));
        if (!name.empty() && !addFault(plan, name))
            throw invalidFaultSettingError(name);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return plan;
}

FaultPlan faultPlanFromEnvironment()
{
    const char *text = std::getenv(kFaultVariable);
    // A variable that is set but empty also gives an empty plan, because the loop never runs.
    return text == nullptr ? FaultPlan{} : parseFaultPlan(text);
}

void throwInjectedFault(std::string_view call)
{
    throw injectedFaultError(call);
}

} // namespace keyaccess::emulated
