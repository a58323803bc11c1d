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
#if defined(_WIN32)
    // COM is started once, on the thread that asks for the factory (the user-interface thread),
    // and stays up as long as any copy of the factory lives.
    auto apartment = std::make_shared<com::ComApartment>();
    return [apartment](std::string_view classId) { return createComponent(classId); };
#else
    return &createComponent;
#endif
}

} // namespace keyaccess
