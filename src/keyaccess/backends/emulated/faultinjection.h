#pragma once

#include "keyaccess/licencerecord.h"

#include <bitset>
#include <string>
#include <string_view>

// Lets a test make the emulated key fail where it chooses, against the real files: a component
// call, or the storage under a write. Set through $LANYAO_KEY_FAULT, described in
// docs/key-image.md; when it is not set nothing fails and nothing is checked beyond one bit.
namespace keyaccess::emulated {

inline constexpr const char *kFaultVariable = "LANYAO_KEY_FAULT";

// What a write finds when it reaches the storage.
enum class StorageFault { None, DiskFull, ReadOnly };

struct FaultPlan
{
    bool SetDataPath = false;
    bool ReadKey = false;
    bool WriteKey = false;
    std::bitset<kProperties.size()> gets;
    std::bitset<kProperties.size()> puts;
    StorageFault storage = StorageFault::None;

    bool failsGet(Property p) const { return gets.test(static_cast<std::size_t>(p)); }
    bool failsPut(Property p) const { return puts.test(static_cast<std::size_t>(p)); }
};

// text: comma-separated names, e.g. "ReadKey", "put:Version,disk-full". Throws KeyError 1008 for
// a name it does not know, so that a mistyped fault never passes silently as no fault.
FaultPlan parseFaultPlan(std::string_view text);

// The plan in $LANYAO_KEY_FAULT, empty when it is not set.
FaultPlan faultPlanFromEnvironment();

// The error an injected call failure throws; call is the log name ("ReadKey", "get:SerNo").
[[noreturn]] void throwInjectedFault(std::string_view call);

} // namespace keyaccess::emulated
