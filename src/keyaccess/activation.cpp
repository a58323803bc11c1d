/*
 * Reads the activation word from settings and decides how the key component is started from it and
 * from what the registry holds. It also builds the texts an administrator reads and the KeyErrors
 * raised for each failure. chooseActivation gives the choice that describeActivation and the error
 * builders put into words, and peBitness tells from an image's first bytes which bitness a
 * component file has.
 */
#include "activation.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace keyaccess {

namespace {

// Returns a narrower view of the same characters. Each char is cast to unsigned char because
// isspace with a negative char is undefined.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The four-iterator std::equal also requires equal lengths: "AUTO" matches "auto", "autos" does
// not.
bool sameWord(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string bits(bool is64Bit)
{
    return is64Bit ? "64 位" : "32 位";
}

// Reads `size` bytes from `at`, starting with the last, so the first byte ends up lowest. Example:
// 0x40 0x00 0x00 0x00 gives 0x40. The caller must ensure at + size fits in bytes.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = size; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

constexpr std::string_view kSurrogateOn = "lanyao-key component --surrogate on";

} // namespace

std::optional<ActivationSetting> parseActivationSetting(std::string_view text)
{
    text = trimmed(text);
    // A missing or blank value counts as Auto.
    if (text.empty() || sameWord(text, "auto"))
        return ActivationSetting::Auto;
    if (sameWord(text, "in-process"))
        return ActivationSetting::InProcess;
    if (sameWord(text, "surrogate"))
        return ActivationSetting::Surrogate;
    return std::nullopt;
}

std::string_view activationSettingName(ActivationSetting setting)
{
    switch (setting) {
    case ActivationSetting::Auto: return "auto";
    case ActivationSetting::InProcess: return "in-process";
    case ActivationSetting::Surrogate: return "surrogate";
    }
    // Reached only for a value outside the enumeration.
    return "auto";
}

ActivationChoice chooseActivation(ActivationSetting setting, const ComponentRegistration &found)
{
    // True only when the class is seen only in the other bitness's view.
    const bool otherOnly = !found.thisView && found.otherView;
    switch (setting) {
    // A forced setting ignores what is registered. For in-process, the other bitness is never
    // asked for.
    case ActivationSetting::InProcess: return {Activation::InProcess, false};
    case ActivationSetting::Surrogate: return {Activation::Surrogate, otherOnly};
    case ActivationSetting::Auto: break;
    }
    // Example: thisView true gives InProcess. Nothing registered also gives InProcess. otherView
    // alone gives Surrogate with a DllSurrogate, else NeedsSurrogate; both have otherBitness set.
    if (!otherOnly)
        return {Activation::InProcess, false};
    return {found.surrogate ? Activation::Surrogate : Activation::NeedsSurrogate, true};
}

std::string describeActivation(const ActivationChoice &choice, bool program64Bit)
{
    switch (choice.activation) {
    case Activation::InProcess: return "在本工具的进程中加载加密狗部件（in-process）";
    case Activation::Surrogate:
        return "在系统的代理进程 dllhost.exe 中运行加密狗部件（surrogate"
            + (choice.otherBitness ? "，" + bits(!program64Bit) + "的代理进程" : std::string())
            + "）";
    case Activation::NeedsSurrogate:
        return "无法使用：加密狗部件只登记给了 " + bits(!program64Bit)
            + "程序，又没有登记在代理进程中运行；请以管理员身份运行 " + std::string(kSurrogateOn);
    }
    return {};
}

KeyError otherBitnessError(bool program64Bit, bool surrogateRegistered)
{
    const std::string what = "加密狗部件是 " + bits(!program64Bit) + "的，本工具是 "
        + bits(program64Bit) + "程序，不能在本工具的进程中加载它。";
    // With the surrogate registered, only the in-process setting stands in the way, so the text
    // asks to change it rather than to register anything.
    if (surrogateRegistered)
        return {errc::CannotCreateObject,
            what
                + "它已登记为在系统的代理进程中运行，但设置文件 lanyao.ini 的 [component] 中写着 "
                  "activation=in-process：请把这一行改为 activation=auto 后再试。"};
    return {errc::CannotCreateObject,
        what + "请以管理员身份运行“" + std::string(kSurrogateOn)
            + "”，或以管理员身份重新运行本工具的安装程序，让加密狗部件在系统的代理进程中运行，"
              "然后再试。"};
}

KeyError surrogateNotRegisteredError()
{
    return {errc::CannotCreateObject,
        "加密狗部件没有登记为在系统的代理进程中运行，而设置文件 lanyao.ini 的 [component] 中写着 "
        "activation=surrogate。请以管理员身份运行“"
            + std::string(kSurrogateOn)
            + "”（或以管理员身份重新运行本工具的安装程序），或把这一行改为 activation=auto，"
              "然后再试。"};
}

KeyError componentProcessEndedError(bool duringWrite)
{
    if (duringWrite)
        return {errc::ComponentProcessEnded,
            "加密狗部件的进程意外结束了，这次写入的结果未知：加密狗可能已经写好，也可能没有写完。"
            "请不要拔下这个加密狗，先读一读它核对内容（台账中这次写入记为“结果未知”，可插着它运行 "
            "lanyao-ledger check 核对），再决定是否重写。下一次操作会重新启动加密狗部件。"};
    return {errc::ComponentProcessEnded,
        "加密狗部件的进程意外结束了，这次操作没有完成，加密狗没有被写入。请再操作一次，本工具会"
        "重新启动加密狗部件。"};
}

KeyError badActivationSettingError(std::string_view value, std::string_view origin)
{
    return {errc::CannotCreateObject,
        "设置文件 " + std::string(origin) + " 的 [component] 中 activation=" + std::string(value)
            + " 无效：只能是 auto、in-process 或 surrogate。请改正或删除这一行后再试。"};
}

std::optional<int> peBitness(std::string_view header)
{
    // 0x40 bytes cover the DOS header, whose offset 0x3C holds the position of the PE signature.
    if (header.size() < 0x40 || header.substr(0, 2) != "MZ")
        return std::nullopt;
    const std::size_t pe = littleEndian(header, 0x3C, 4);
    // The signature, the file header (20 bytes), then the optional header's magic.
    if (pe > header.size() || header.size() - pe < 26
        || header.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return std::nullopt;
    switch (littleEndian(header, pe + 24, 2)) {
    // 0x10B is the PE32 optional-header magic and 0x20B is PE32+.
    case 0x10B: return 32;
    case 0x20B: return 64;
    default: return std::nullopt;
    }
}

} // namespace keyaccess
