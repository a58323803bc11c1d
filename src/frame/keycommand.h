#pragma once

#include "keyaccess/keyerror.h"

#include <functional>
#include <optional>

namespace frame {

// Runs one key command. A KeyError stops it; by the time it is returned every resource the
// command held (the component instance above all) has been released.
std::optional<keyaccess::KeyError> runKeyCommand(const std::function<void()> &command);

} // namespace frame
