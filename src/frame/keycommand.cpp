#include "keycommand.h"

namespace frame {

std::optional<keyaccess::KeyError> runKeyCommand(const std::function<void()> &command)
{
    try {
        command();
    } catch (const keyaccess::KeyError &e) {
        return e;
    }
    return std::nullopt;
}

} // namespace frame
