#pragma once

#include "keyaccess/keycomponent.h"
#include "keyaccess/keyerror.h"

#include <functional>
#include <optional>

namespace keyaccess {

// Runs one key command. A KeyError stops it; by the time it is returned every resource the
// command held (the component instance above all) has been released.
std::optional<KeyError> runKeyCommand(const std::function<void()> &command);

// Opens a read: hands the component the one data path the tool ever passes, then ReadKey.
void readKey(KeyComponent &key);

} // namespace keyaccess
