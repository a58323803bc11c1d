/*
 * On systems other than Windows, both component commands just report that they need Windows and
 * return kExitFailed.
 */
#include "commands.h"

namespace lanyaokey {

namespace {

int windowsOnly()
{
    printError(
        QStringLiteral(u"component 命令只在 Windows 上可用：只有那里有注册的加密狗部件。\n"));
    return kExitFailed;
}

} // namespace

int showComponent()
{
    return windowsOnly();
}

int setComponentSurrogate(bool)
{
    return windowsOnly();
}

} // namespace lanyaokey
