#pragma once

#include "keyaccess/keyerror.h"

#include <optional>
#include <string>
#include <string_view>

namespace keyaccess {

// How the key component is started: [component] activation= of lanyao.ini.
enum class ActivationSetting { Auto, InProcess, Surrogate };

// "auto", "in-process" or "surrogate", in any case, blanks around ignored; an empty text is
// Auto. Anything else is no setting at all.
std::optional<ActivationSetting> parseActivationSetting(std::string_view text);
std::string_view activationSettingName(ActivationSetting setting);

// What the registry holds for the component's class, as one program sees it.
struct ComponentRegistration
{
    bool thisView = false; // CLSID\{class} in the program's own registry view
    bool otherView = false; // CLSID\{class} in the view of the other bitness
    bool surrogate = false; // the class names an AppID whose key has a DllSurrogate value
};

enum class Activation {
    // Loaded into the program, else from a local server the class registers.
    InProcess,
    // Out of process, in the system's DLL surrogate, one host for the program's session.
    Surrogate,
    // Registered only for programs of the other bitness, and not for the surrogate: unusable.
    NeedsSurrogate,
};

struct ActivationChoice
{
    Activation activation = Activation::InProcess;
    // The class is registered only in the other bitness's view: the surrogate of that bitness
    // has to be asked for.
    bool otherBitness = false;

    bool operator==(const ActivationChoice &) const = default;
};

// The activation a program uses for what is registered. Auto: in process when the class is in
// the program's own view; through the surrogate when it is only in the other view and registered
// for the surrogate; otherwise NeedsSurrogate, or InProcess when nothing is registered, so that
// COM itself says what is missing.
ActivationChoice chooseActivation(ActivationSetting setting, const ComponentRegistration &found);

// What an administrator reads about a choice (lanyao-key component).
std::string describeActivation(const ActivationChoice &choice, bool program64Bit);

// The component is registered only for programs of the other bitness: what to run so that it
// runs in the system's surrogate. With the surrogate registered, the setting in-process is what
// stands in the way, and the text says so. Number 429.
KeyError otherBitnessError(bool program64Bit, bool surrogateRegistered = false);

// activation=surrogate, but the class is not registered to run in the surrogate. Number 429.
KeyError surrogateNotRegisteredError();

// The process the component ran in ended while it was being called. A WriteKey cut off leaves
// the key's content unknown; any other call wrote nothing. Number errc::ComponentProcessEnded.
KeyError componentProcessEndedError(bool duringWrite);

// A setting that is none of the three words: where it is and what to write instead. Number 429.
KeyError badActivationSettingError(std::string_view value, std::string_view origin);

// The bitness of a Windows executable or DLL from its first bytes (the DOS and PE headers):
// 32 or 64, or nothing when they are not a PE image of a known machine.
std::optional<int> peBitness(std::string_view header);

} // namespace keyaccess
