/*
 * Reports and changes how the key's registered component is set up on Windows. showComponent()
 * reads the class's facts from both registry views, the surrogate AppID and the activation
 * setting, then prints, on stdout, what chooseActivation() picks. Its exit code is kExitFailed
 * when the setting is invalid, when neither view is registered, or when the choice needs a
 * surrogate. setComponentSurrogate() passes its change to setSurrogate() and prints the returned
 * message.
 */
#include "commands.h"

#include "keyaccess/activation.h"
#include "keyaccess/backends/activationsetting.h"
#include "keyaccess/backends/com/comregistry.h"
#include "keyaccess/componentregistry.h"
#include "keyaccess/keycomponent.h"

#include <QStringList>

namespace lanyaokey {

namespace {

using namespace keyaccess;

// True in a 64-bit build, where pointers are eight bytes.
constexpr bool kProgram64Bit = sizeof(void *) == 8;

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

QString viewName(RegistryView view)
{
    // The program's own view matches its bitness, and the other view is the opposite. Example: in
    // a 32-bit build, This gives (true == false) = false, the 32-bit view, and Other gives (false
    // == false) = true, the 64-bit view.
    const bool sixtyFour = (view == RegistryView::This) == kProgram64Bit;
    return sixtyFour ? QStringLiteral(u"64 位视图") : QStringLiteral(u"32 位视图（WOW6432Node）");
}

QString serverLine(const QString &what, const std::string &registered, RegistryView view)
{
    // An unregistered server yields no line at all.
    if (registered.empty())
        return {};
    const std::string file = com::serverFile(registered, view);
    // Empty when the file cannot be found or read; the line then says so instead of a bit count.
    const auto bits = com::fileBitness(file);
    const QString bitness
        = bits ? QStringLiteral(u"%1 位").arg(*bits) : QStringLiteral(u"找不到或读不出这个文件");
    return QStringLiteral(u"    %1：%2（%3）\n").arg(what, fromUtf8(file), bitness);
}

QString viewLines(RegistryView view, const ClassInView &found)
{
    if (!found.registered)
        return QStringLiteral(u"  %1：没有注册\n").arg(viewName(view));
    QString text = QStringLiteral(u"  %1：已注册\n").arg(viewName(view));
    text += serverLine(QStringLiteral(u"DLL（InprocServer32）"), found.inprocServer, view);
    text += serverLine(QStringLiteral(u"程序（LocalServer32）"), found.localServer, view);
    if (!found.appId.empty())
        text += QStringLiteral(u"    AppID：%1\n").arg(fromUtf8(found.appId));
    return text;
}

} // namespace

int showComponent()
{
    const auto registry = com::machineRegistry();
    const ComponentFacts facts = readComponentFacts(*registry, kKeyComponentClassId);
    QString text = QStringLiteral(u"加密狗部件 %1（本工具是 %2 位程序）\n")
                       .arg(QString::fromUtf8(
                           kKeyComponentClassId.data(), qsizetype(kKeyComponentClassId.size())))
                       .arg(kProgram64Bit ? 64 : 32);
    text += viewLines(RegistryView::This, facts.thisView);
    text += viewLines(RegistryView::Other, facts.otherView);
    // Three cases: no AppID; an AppID without a DllSurrogate value, noting whether its key exists;
    // or a registered surrogate.
    if (facts.appId.empty()) {
        text += QStringLiteral(u"  代理进程：没有登记（没有 AppID）\n");
    } else if (!facts.dllSurrogate) {
        text += QStringLiteral(u"  代理进程：没有登记（AppID %1 %2，没有 DllSurrogate）\n")
                    .arg(fromUtf8(facts.appId),
                        facts.appIdKey ? QStringLiteral(u"已有") : QStringLiteral(u"的键不存在"));
    } else {
        // An empty DllSurrogate value is reported as the system's dllhost.exe.
        text += QStringLiteral(u"  代理进程：已登记（AppID %1，DllSurrogate “%2”%3）\n")
                    .arg(fromUtf8(facts.appId), fromUtf8(*facts.dllSurrogate),
                        facts.dllSurrogate->empty() ? QStringLiteral(u"，即系统的 dllhost.exe")
                                                    : QString());
    }

    const ActivationSettingFound setting = readActivationSetting();
    // An empty origin means the setting is the default.
    const QString origin = setting.origin.isEmpty()
        ? QStringLiteral(u"默认")
        : QStringLiteral(u"由 %1 指定").arg(setting.origin);
    // With an invalid setting, the report ends with the error the tool would raise, and
    // registration is not considered.
    if (!setting.setting) {
        text += QStringLiteral(u"  设置：[component] activation=%1（%2）无效\n")
                    .arg(setting.text, origin);
        text += QStringLiteral(u"本工具将：%1\n")
                    .arg(fromUtf8(badActivationSettingError(
                        setting.text.toStdString(), setting.origin.toStdString())
                                      .description()));
        printOut(text);
        return kExitFailed;
    }
    text += QStringLiteral(u"  设置：[component] activation=%1（%2）\n")
                .arg(fromUtf8(std::string(activationSettingName(*setting.setting))), origin);
    // Neither view registered leaves nothing to activate, so the report ends with install
    // instructions and exit code kExitFailed.
    if (!facts.thisView.registered && !facts.otherView.registered) {
        text += QStringLiteral(
            u"本工具将：无法使用：加密狗部件没有注册。请按加密狗部件的说明安装并注册它"
            u"（32 位的部件用 C:\\Windows\\SysWOW64\\regsvr32.exe 注册）。\n");
        printOut(text);
        return kExitFailed;
    }
    const ActivationChoice choice = chooseActivation(*setting.setting, facts.registration());
    text += QStringLiteral(u"本工具将：%1\n")
                .arg(fromUtf8(describeActivation(choice, kProgram64Bit)));
    printOut(text);
    // A choice that still needs a surrogate exits with kExitFailed even though the report was
    // printed.
    return choice.activation == Activation::NeedsSurrogate ? kExitFailed : kExitOk;
}

int setComponentSurrogate(bool on)
{
    const auto registry = com::machineRegistry();
    const RegistryChange change = setSurrogate(*registry, kKeyComponentClassId, on);
    if (!change.ok) {
        // Failure messages go to stderr and success messages to stdout.
        printError(fromUtf8(change.message) + QLatin1Char('\n'));
        return kExitFailed;
    }
    printOut(fromUtf8(change.message) + QLatin1Char('\n'));
    return kExitOk;
}

} // namespace lanyaokey
