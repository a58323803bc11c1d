/*
 * Converts text between the program's UTF-8 and the UTF-16 and BSTR strings that Windows and COM
 * take. Each conversion calls the Windows function twice, first for the output size and then to
 * fill it. Invalid characters in either direction, or a length beyond int, throw KeyError with
 * InvalidArgument and a message for the user, rather than characters being replaced.
 */
#include "comsupport.h"

#include "comerror.h"

#include "keyaccess/keyerror.h"

#include <climits>

namespace keyaccess::com {

namespace {

int checkedLength(std::size_t size)
{
    // The Windows conversion functions take an int length.
    if (size > static_cast<std::size_t>(INT_MAX))
        throw KeyError(
            errc::InvalidArgument, "文本太长，无法交给加密狗部件。请缩短输入的内容后重试。");
    return static_cast<int>(size);
}

} // namespace

std::wstring toUtf16(std::string_view utf8)
{
    // Empty input returns at once, since a zero length makes the sizing call fail.
    if (utf8.empty())
        return {};
    const int inLength = checkedLength(utf8.size());
    const int length
        = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
    if (length <= 0)
        throw KeyError(
            errc::InvalidArgument, "输入的文本含有无效字符。请删除无法识别的字符后重试。");
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, out.data(), length);
    return out;
}

std::string toUtf8(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int inLength = checkedLength(utf16.size());
    const int length = WideCharToMultiByte(
        CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), inLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        throw KeyError(errc::InvalidArgument,
            "加密狗部件返回的文本含有无效字符，无法显示。请重新写入该加密狗后再读取。");
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), inLength, out.data(), length,
        nullptr, nullptr);
    return out;
}

Bstr toBstr(std::string_view utf8)
{
    const std::wstring wide = toUtf16(utf8);
    // Exactly the converted length is copied, so embedded nulls are kept; a null result is
    // reported as running out of memory.
    Bstr s(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
    if (!s.get())
        throw errorFromHresult(E_OUTOFMEMORY);
    return s;
}

std::string fromBstr(BSTR s)
{
    // A null BSTR has length 0 and gives an empty string.
    return toUtf8(std::wstring_view(s, SysStringLen(s)));
}

} // namespace keyaccess::com
