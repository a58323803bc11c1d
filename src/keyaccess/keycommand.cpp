#include "keycommand.h"

#include <string>

namespace keyaccess {

std::optional<KeyError> runKeyCommand(const std::function<void()> &command)
{
    try {
        command();
    } catch (const KeyError &e) {
        return e;
    }
    return std::nullopt;
}

void readKey(KeyComponent &key)
{
    key.SetDataPath(std::string(kDataPath));
    key.ReadKey();
}

} // namespace keyaccess
