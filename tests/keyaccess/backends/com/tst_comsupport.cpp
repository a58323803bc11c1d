/*
 * Checks the COM support helpers directly, without any component. It covers how errorFromHresult,
 * creationError and otherBitnessError turn HRESULTs into key errors, and how errorFromException
 * reads an EXCEPINFO. It also checks how text converts between UTF-8, UTF-16 and BSTR. Each group
 * loops over a table of cases and records results in one minitest suite, whose finish gives the
 * exit code.
 */
#include "keyaccess/backends/com/comerror.h"
#include "keyaccess/backends/com/comsupport.h"

#include "keyaccess/activation.h"
#include "keyaccess/keyerror.h"

#include "../../../support/minitest.h"

#include <cstdio>
#include <string>

using keyaccess::KeyError;
using namespace keyaccess::com;

namespace {

// The fallback error given to t.throws; its number 0 matches none of the expected numbers.
const KeyError kNoError(0, {});

// Formats the HRESULT as unsigned hex with 8 digits, e.g. E_FAIL gives 0x80004005, the form
// descriptions use to name an unmapped code; 16 bytes hold the 10 characters and the NUL.
std::string hex(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

struct MappingCase
{
    HRESULT hr;
    // For codes without a runtime number this is the HRESULT itself as an int, such as 0x80040201.
    int number;
    const char *description; // contained in the description; the HRESULT's hex when empty
};

// The automation runtime's numbers for failing HRESULTs.
const MappingCase kMappings[] = {
    {E_INVALIDARG, 5, "无效的过程调用或参数"},
    {DISP_E_OVERFLOW, 6, "溢出"},
    {E_OUTOFMEMORY, 7, "内存不足"},
    {DISP_E_BADINDEX, 9, "下标越界"},
    {DISP_E_TYPEMISMATCH, 13, "类型不匹配"},
    {E_ACCESSDENIED, 70, "没有权限"},
    {REGDB_E_CLASSNOTREG, 429, "加密狗部件没有安装或没有注册"},
    {CLASS_E_CLASSNOTAVAILABLE, 429, "加密狗部件没有安装或没有注册"},
    {CO_E_CLASSSTRING, 429, "加密狗部件没有安装或没有注册"},
    {REGDB_E_KEYMISSING, 429, "加密狗部件没有安装或没有注册"},
    {CO_E_SERVER_EXEC_FAILURE, 429, "加密狗部件没有安装或没有注册"},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), 429, "加密狗部件没有安装或没有注册"},
    {E_NOINTERFACE, 430, "不支持本工具需要的接口"},
    {DISP_E_UNKNOWNNAME, 438, "不支持本工具调用的属性或方法"},
    {DISP_E_MEMBERNOTFOUND, 438, "不支持本工具调用的属性或方法"},
    {DISP_E_BADPARAMCOUNT, 450, "参数个数不对"},
    {MAKE_HRESULT(1, FACILITY_CONTROL, 13), 13, "类型不匹配"},
    {MAKE_HRESULT(1, FACILITY_CONTROL, 53), 53, "错误号 53"},
    {MAKE_HRESULT(1, FACILITY_ITF, 0x201), static_cast<int>(0x80040201), ""},
    {E_FAIL, static_cast<int>(E_FAIL), ""},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<int>(0x80070002), ""},
};

void mapping(minitest::Suite &t)
{
    // Descriptions are matched by containment, so each case fixes only the part that identifies
    // the error.
    for (const auto &c : kMappings) {
        const KeyError e = errorFromHresult(c.hr);
        const std::string what = "HRESULT " + hex(c.hr);
        t.equal(e.number(), c.number, what + " number");
        // An empty table description means the description must contain the HRESULT's hex instead.
        const std::string expected = *c.description ? c.description : hex(c.hr);
        t.check(e.description().find(expected) != std::string::npos,
            what + " description \"" + e.description() + "\" names " + expected);
    }

    // Creation failures are all 429; only a missing registration says the component is absent.
    t.equal(creationError(REGDB_E_CLASSNOTREG).description(),
        KeyError::cannotCreateObject().description(), "not registered: not installed");
    // Creation errors outside the table: a server that cannot be loaded and a plain failure are
    // both 429, and the failure's text names its hex code and what to do.
    const KeyError broken = creationError(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    t.equal(broken.number(), 429, "a server that cannot be loaded is 429");
    const KeyError failed = creationError(E_FAIL);
    t.equal(failed.number(), 429, "a failing server is 429");
    t.check(failed.description().find("0x80004005") != std::string::npos
            && failed.description().find("重新安装") != std::string::npos,
        "a failing server names the code and what to do: " + failed.description());
    // Out of memory is not turned into a creation error and keeps the runtime number 7.
    t.equal(creationError(E_OUTOFMEMORY).number(), 7, "out of memory keeps its number");

    // A component of the other bitness: which one it is, and what to run so that it works.
    const KeyError from64 = keyaccess::otherBitnessError(true);
    t.equal(from64.number(), 429, "other bitness is 429");
    t.check(
        from64.description().find("加密狗部件是 32 位的，本工具是 64 位程序") != std::string::npos
            && from64.description().find("lanyao-key component --surrogate on")
                != std::string::npos,
        "a 64-bit program names the 32-bit component and the surrogate: " + from64.description());
    // otherBitnessError takes whether this program is 64-bit; the texts name the component's and
    // the program's bitness in each direction.
    const KeyError from32 = keyaccess::otherBitnessError(false);
    t.check(
        from32.description().find("加密狗部件是 64 位的，本工具是 32 位程序") != std::string::npos,
        "a 32-bit program names the 64-bit component: " + from32.description());
}

void exceptionInfo(minitest::Suite &t)
{
    // With only wCode set, the number is the wCode, and the description says none was given and
    // names 1234.
    EXCEPINFO wCodeOnly{};
    wCodeOnly.wCode = 1234;
    const KeyError a = errorFromException(wCodeOnly);
    t.equal(a.number(), 1234, "wCode is the number");
    t.check(a.description().find("1234") != std::string::npos
            && a.description().find("没有给出说明") != std::string::npos,
        "no description: says so and names the number: " + a.description());

    EXCEPINFO known{};
    // A wCode that is also a runtime number, 13, takes that number's text when no description is
    // given.
    known.wCode = 13;
    t.equal(errorFromException(known).description(), std::string("类型不匹配"),
        "a runtime number without description gets the runtime text");

    // An EXCEPINFO with neither wCode nor scode falls back to DISP_E_EXCEPTION as its number and
    // still carries some text.
    EXCEPINFO nothing{};
    const KeyError empty = errorFromException(nothing);
    t.equal(empty.number(), static_cast<int>(DISP_E_EXCEPTION), "an empty exception");
    t.check(!empty.description().empty(), "an empty exception still has a description");

    EXCEPINFO badText{};
    badText.scode = DISP_E_OVERFLOW;
    // A lone high surrogate cannot become UTF-8, so the description is dropped and the runtime
    // text for the scode's number 6 is used instead.
    Bstr lone(SysAllocStringLen(L"\xD800", 1));
    badText.bstrDescription = lone.get();
    const KeyError c = errorFromException(badText);
    t.equal(c.number(), 6, "a description that cannot be converted keeps the number");
    t.equal(c.description(), std::string("溢出"), "and falls back to the runtime text");
}

struct TextCase
{
    const char *utf8;
    const wchar_t *utf16;
};

const TextCase kTexts[] = {
    {"", L""},
    {"A1-2024", L"A1-2024"},
    {"序列号：岚钥甲乙丙", L"序列号：岚钥甲乙丙"},
    {"𠀀𪚥", L"\U00020000\U0002A6A5"},
    {"\xE2\x82\xAC tab\t", L"\u20AC tab\t"},
};

void text(minitest::Suite &t)
{
    // Each case must survive both directions and a trip through a BSTR, including empty text and
    // characters outside the BMP that need surrogate pairs.
    for (const auto &c : kTexts) {
        const std::string what = std::string("text \"") + c.utf8 + "\"";
        t.check(toUtf16(c.utf8) == c.utf16, what + " to UTF-16");
        t.equal(toUtf8(c.utf16), std::string(c.utf8), what + " to UTF-8");
        Bstr b = toBstr(c.utf8);
        t.equal(fromBstr(b.get()), std::string(c.utf8), what + " through a BSTR");
    }
    // SysAllocStringLen with an explicit length keeps the NUL inside the BSTR; fromBstr must use
    // that length rather than stop at the NUL.
    const std::wstring embedded(L"a\0b", 3);
    Bstr withNul(SysAllocStringLen(embedded.data(), 3));
    t.equal(fromBstr(withNul.get()), std::string("a\0b", 3), "an embedded NUL is kept");
    t.equal(fromBstr(nullptr), std::string(), "a null BSTR is empty text");

    // Three malformed UTF-8 strings; each must be refused with error 5 rather than converted.
    const char *badUtf8[] = {"\xC3\x28", "abc\xFF", "\xED\xA0\x80"};
    for (const char *bad : badUtf8) {
        auto [thrown, e] = t.throws<KeyError>([&] { toUtf16(bad); }, "invalid UTF-8", kNoError);
        t.equal(e.number(), 5, "invalid UTF-8 number");
    }
    // The reverse direction: a low surrogate with no high one before it is refused with error 5
    // and a description.
    auto [thrown, e] = t.throws<KeyError>(
        [] { toUtf8(std::wstring(L"x\xDC00y")); }, "a lone surrogate", kNoError);
    t.equal(e.number(), 5, "a lone surrogate number");
    t.check(!e.description().empty(), "a lone surrogate description");
}

} // namespace

int main()
{
    minitest::Suite t;
    mapping(t);
    exceptionInfo(t);
    text(t);
    return t.finish("tst_comsupport");
}
