#include "defaultkeyfactory.h"

#include "keyaccess/backends/emulated/emulatedkey.h"
#include "keyaccess/keyerror.h"

#if defined(_WIN32)
#include "keyaccess/backends/com/comkeycomponent.h"

#include <cstdlib>
#endif

#include <memory>
#include <string_view>

namespace keyaccess {

namespace {

std::unique_ptr<KeyComponent> createComponent(std::string_view classId)
{
    if (classId != kKeyComponentClassId)
        throw KeyError::cannotCreateObject();
#if defined(_WIN32)
    const char *backend = std::getenv("LANYAO_BACKEND");
    if (backend == nullptr || std::string_view(backend) != "emulated")
        return com::createComKeyComponent();
#endif
    return std::make_unique<emulated::EmulatedKey>();
}

} // namespace

KeyFactory defaultKeyFactory()
{
    return &createComponent;
}

} // namespace keyaccess
