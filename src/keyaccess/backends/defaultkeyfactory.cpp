#include "defaultkeyfactory.h"

#include "activationsetting.h"

#include "keyaccess/backends/emulated/emulatedkey.h"
#include "keyaccess/keyerror.h"

#if defined(_WIN32)
#include "keyaccess/backends/com/comkeycomponent.h"

#include <cstdlib>
#include <optional>
#endif

#include <memory>
#include <string_view>

namespace keyaccess {

namespace {

#if defined(_WIN32)
// COM for the factory's lifetime, and the component session inside it: the session, and with it
// any host process it holds, is released before COM is.
struct ComBackend
{
    com::ComApartment apartment;
    std::optional<com::ComponentSession> session;
};

std::unique_ptr<KeyComponent> createRegistered(ComBackend &backend)
{
    // The setting is read at the first command, as the ledger's address is, and then kept for
    // the session.
    if (!backend.session) {
        const ActivationSettingFound found = readActivationSetting();
        if (!found.setting)
            throw badActivationSettingError(found.text.toStdString(), found.origin.toStdString());
        backend.session.emplace(*found.setting);
    }
    return backend.session->create();
}

bool emulatedChosen()
{
    const char *backend = std::getenv("LANYAO_BACKEND");
    return backend != nullptr && std::string_view(backend) == "emulated";
}
#endif

} // namespace

KeyFactory defaultKeyFactory()
{
#if defined(_WIN32)
    // COM is started once, on the thread that asks for the factory (the user-interface thread),
    // and stays up as long as any copy of the factory lives.
    auto backend = std::make_shared<ComBackend>();
#endif
    return [=](std::string_view classId) -> std::unique_ptr<KeyComponent> {
        if (classId != kKeyComponentClassId)
            throw KeyError::cannotCreateObject();
#if defined(_WIN32)
        if (!emulatedChosen())
            return createRegistered(*backend);
#endif
        return std::make_unique<emulated::EmulatedKey>();
    };
}

} // namespace keyaccess
