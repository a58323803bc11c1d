/*
 * Turns COM failures into KeyErrors carrying automation error numbers and operator texts.
 * errorFromHresult maps an HRESULT to a number, either from a control-facility code or from the
 * known table, then to the runtime's text for it. Failing that, it falls back to a text quoting
 * the hex code or the number. creationError narrows creation failures to CannotCreateObject.
 * errorFromException first completes deferred exception info, then prefers the component's own
 * description over the mapped text.
 */
#include "comerror.h"

#include "comsupport.h"

#include <cstdio>
#include <string>

namespace keyaccess::com {

namespace {

using keyaccess::errc::CannotCreateObject;
using keyaccess::errc::Overflow;
using keyaccess::errc::TypeMismatch;

// One HRESULT and the error number reported in its place.
struct KnownError
{
    HRESULT hr;
    int number;
};

// HRESULTs the automation runtime reports under its own error numbers.
constexpr KnownError kKnownErrors[] = {
    {E_INVALIDARG, errc::InvalidArgument},
    {DISP_E_OVERFLOW, Overflow},
    {E_OUTOFMEMORY, errc::OutOfMemory},
    {DISP_E_BADINDEX, errc::SubscriptOutOfRange},
    {DISP_E_TYPEMISMATCH, TypeMismatch},
    {E_ACCESSDENIED, errc::PermissionDenied},
    {REGDB_E_CLASSNOTREG, CannotCreateObject},
    {REGDB_E_KEYMISSING, CannotCreateObject},
    {REGDB_E_READREGDB, CannotCreateObject},
    {REGDB_E_INVALIDVALUE, CannotCreateObject},
    {CLASS_E_CLASSNOTAVAILABLE, CannotCreateObject},
    {CO_E_CLASSSTRING, CannotCreateObject},
    {CO_E_APPNOTFOUND, CannotCreateObject},
    {CO_E_DLLNOTFOUND, CannotCreateObject},
    {CO_E_ERRORINDLL, CannotCreateObject},
    {CO_E_SERVER_EXEC_FAILURE, CannotCreateObject},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), CannotCreateObject},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), CannotCreateObject},
    {E_NOINTERFACE, errc::NoSuchInterface},
    {DISP_E_UNKNOWNNAME, errc::NoSuchMember},
    {DISP_E_MEMBERNOTFOUND, errc::NoSuchMember},
    {DISP_E_NONAMEDARGS, errc::NoNamedArguments},
    {DISP_E_PARAMNOTFOUND, errc::NamedArgumentNotFound},
    {DISP_E_PARAMNOTOPTIONAL, errc::ArgumentNotOptional},
    {DISP_E_BADPARAMCOUNT, errc::WrongArgumentCount},
};

constexpr const char *kWrongVersion
    = "安装的加密狗部件与本工具不配套。请安装与本工具配套的加密狗部件后重试。";
constexpr const char *kRetry = "请确认加密狗已插好后重试；如果仍然出错，请重新安装加密狗部件。";

// The runtime's text for its own numbers; empty for any other number.
std::string describeNumber(int number)
{
    switch (number) {
    case errc::InvalidArgument: return "无效的过程调用或参数。请检查输入的内容后重试。";
    case Overflow: return KeyError::overflow().description();
    case errc::OutOfMemory: return "内存不足。请关闭其他程序后重试。";
    case errc::SubscriptOutOfRange: return "下标越界。请检查输入的内容后重试。";
    case TypeMismatch: return KeyError::typeMismatch().description();
    case errc::PermissionDenied:
        return "没有权限访问加密狗部件。请以有权限的用户身份运行本工具后重试。";
    case CannotCreateObject: return KeyError::cannotCreateObject().description();
    case errc::NoSuchInterface:
        return std::string("加密狗部件不支持本工具需要的接口。") + kWrongVersion;
    case errc::NoSuchMember:
        return std::string("加密狗部件不支持本工具调用的属性或方法。") + kWrongVersion;
    case errc::NoNamedArguments: return std::string("加密狗部件不支持命名参数。") + kWrongVersion;
    case errc::NamedArgumentNotFound:
        return std::string("加密狗部件找不到命名参数。") + kWrongVersion;
    case errc::ArgumentNotOptional:
        return std::string("加密狗部件缺少必需的参数。") + kWrongVersion;
    case errc::WrongArgumentCount:
        return std::string("调用加密狗部件时参数个数不对。") + kWrongVersion;
    default: return {};
    }
}

std::string hex(HRESULT hr)
{
    char buffer[16];
    // The value is printed as 8 hex digits of its bits; "0x", 8 digits and the terminator fit in
    // 16 bytes.
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

// The component's own description; one that cannot be converted is dropped so that the error
// itself is still reported.
std::string descriptionOf(BSTR s)
{
    try {
        return fromBstr(s);
    } catch (const KeyError &) {
        return {};
    }
}

} // namespace

KeyError errorFromHresult(HRESULT hr)
{
    // Without a mapping, the number is the HRESULT itself, which is negative for failures.
    int number = static_cast<int>(hr);
    if (HRESULT_FACILITY(hr) == FACILITY_CONTROL) {
        // Control-facility HRESULTs carry the error number in their low 16 bits.
        number = HRESULT_CODE(hr);
    } else {
        for (const auto &known : kKnownErrors) {
            if (known.hr == hr)
                number = known.number;
        }
    }
    std::string text = describeNumber(number);
    if (text.empty()) {
        // A number still equal to hr was never mapped, so it is shown in hex, e.g. E_FAIL as
        // 0x80004005. A mapped number without text is shown in decimal.
        text = number == static_cast<int>(hr)
            ? "加密狗部件出错（错误代码 " + hex(hr) + "）。" + kRetry
            : "加密狗部件出错（错误号 " + std::to_string(number) + "）。" + kRetry;
    }
    return {number, text};
}

KeyError creationError(HRESULT hr)
{
    KeyError mapped = errorFromHresult(hr);
    // Errors already mapped to CannotCreateObject or OutOfMemory keep their own text. Any other
    // failure while creating becomes CannotCreateObject, quoting the hex code.
    if (mapped.number() == CannotCreateObject || mapped.number() == errc::OutOfMemory)
        return mapped;
    return {CannotCreateObject,
        "无法创建加密狗部件（错误代码 " + hex(hr) + "）。请重新安装加密狗部件后再试。"};
}

KeyError errorFromException(EXCEPINFO &info)
{
    if (info.pfnDeferredFillIn) {
        // The pointer is cleared before the call, so the fill-in runs at most once even if the
        // same EXCEPINFO is passed again.
        const auto fillIn = info.pfnDeferredFillIn;
        info.pfnDeferredFillIn = nullptr;
        fillIn(&info);
    }
    // A nonzero wCode is used as the number directly, even when it has no known text. With neither
    // wCode nor scode set, DISP_E_EXCEPTION is mapped, and its hex code becomes the text.
    KeyError mapped = info.wCode != 0
        ? KeyError(info.wCode, describeNumber(info.wCode))
        : errorFromHresult(info.scode != S_OK ? info.scode : DISP_E_EXCEPTION);
    std::string text = descriptionOf(info.bstrDescription);
    // The component's own description wins; the mapped text is used only when it is missing or
    // cannot be converted.
    if (text.empty())
        text = mapped.description();
    // Reached when a wCode has no known text and the component gave no description.
    if (text.empty())
        text = "加密狗部件出错（错误号 " + std::to_string(mapped.number()) + "），但没有给出说明。"
            + kRetry;
    return {mapped.number(), text};
}

} // namespace keyaccess::com
