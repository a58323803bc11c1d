#pragma once

#include "keyaccess/componentregistry.h"

#include <memory>
#include <string>

namespace keyaccess::com {

// The machine's registry as ComponentRegistry: reads HKLM, then the user's classes
// (HKCU\Software\Classes) as COM does; writes HKLM only.
std::unique_ptr<ComponentRegistry> machineRegistry();

// The file a registered server path names, as a program of this bitness reaches it: environment
// variables expanded, and System32 of the other view's registration turned into the folder that
// holds that bitness's system DLLs.
std::string serverFile(const std::string &registered, RegistryView view);

// The bitness of a DLL or program file from its PE header; nothing when it cannot be read.
std::optional<int> fileBitness(const std::string &path);

} // namespace keyaccess::com
