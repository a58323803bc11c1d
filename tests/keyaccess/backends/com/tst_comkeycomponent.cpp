/*
 * Drives createComKeyComponent against fake::world() and checks both the values returned and the
 * exact log of calls the component made. Each test resets the world, sometimes with a Script that
 * makes one member fail or return a chosen value. It then runs the read or write command the way
 * the windows do, compares world.invokes() with the expected lines and checks that world.alive is
 * back to zero. All tests share one COM apartment and one registration made in main. creation
 * revokes that registration, so it runs near the end, and otherBitness runs after it with nothing
 * registered.
 */
#include "keyaccess/backends/com/comkeycomponent.h"
#include "keyaccess/backends/com/comerror.h"
#include "keyaccess/backends/com/comsupport.h"

#include "keyaccess/activation.h"
#include "keyaccess/keyerror.h"
#include "keyaccess/licencerecord.h"

#include "../../../support/minitest.h"
#include "fakekeycomponent.h"

#include <functional>
#include <string>
#include <vector>

using keyaccess::KeyError;
using keyaccess::Property;
using keyaccess::com::createComKeyComponent;

namespace {

// Passed to t.throws as the error to fall back on; its number 0 matches no expected number, so a
// missing throw also fails the checks after it.
const KeyError kNoError(0, {});

// Puts each line on its own indented row so a failing comparison prints both logs readably; an
// empty list gives an empty string.
std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &l : lines)
        out += "\n    " + l;
    return out;
}

void sameCalls(
    minitest::Suite &t, const std::vector<std::string> &expected, const std::string &what)
{
    // Only invoke lines are compared; the member-name lookups are also in world.calls but are left
    // out here, and readPattern counts them separately.
    const auto actual = fake::world().invokes();
    t.check(actual == expected,
        what + ": calls were" + joined(actual) + "\n  expected" + joined(expected));
}

// Every instance and every value handed out has been released again.
void allReleased(minitest::Suite &t, const std::string &what)
{
    t.equal(fake::world().alive, 0, what + ": everything released");
}

// The read command of the windows: data path, ReadKey, then the properties one by one.
void readCommand(const std::vector<Property> &properties)
{
    // The key is released when the function returns or when a get throws, which the error tests
    // rely on for allReleased.
    auto key = createComKeyComponent();
    key->SetDataPath(std::string(keyaccess::kDataPath));
    key->ReadKey();
    for (const Property p : properties)
        key->get(p);
}

const std::string kPath = R"(method SetDataPath(BSTR:E:\DuVude\vididozuzov\Test\))";

void readPattern(minitest::Suite &t)
{
    auto &w = fake::world();
    // The world is reset first and then given the values the gets should return; VerMobile is left
    // unset and is expected to read as false.
    w.reset();
    w.key["SerNo"] = fake::Held::text(L"岚钥-甲乙丙");
    // The two ends of the 16-bit range, -32768 and 32767, check that no sign or width is lost on
    // the way.
    w.key["NetUserCount"] = fake::Held::integer(-32768);
    w.key["RegisterTimeLimit"] = fake::Held::integer(32767);
    w.key["IsRemote"] = fake::Held::flag(true);
    w.key["AllData"] = fake::Held::text(L"00FF");
    {
        auto key = createComKeyComponent();
        key->SetDataPath(std::string(keyaccess::kDataPath));
        key->ReadKey();
        t.equal(key->getText(Property::SerNo), std::string("岚钥-甲乙丙"), "SerNo read as text");
        t.equal(key->getInteger(Property::NetUserCount), -32768, "NetUserCount read as integer");
        t.equal(key->getInteger(Property::RegisterTimeLimit), 32767, "RegisterTimeLimit read");
        t.check(key->getFlag(Property::IsRemote), "IsRemote read as true");
        t.check(!key->getFlag(Property::VerMobile), "VerMobile read as false");
        t.equal(key->getText(Property::AllData), std::string("00FF"), "AllData read as text");
        // A second read of SerNo must invoke the component again, yet reuse the member number
        // looked up the first time.
        t.equal(key->getText(Property::SerNo), std::string("岚钥-甲乙丙"), "SerNo read again");
    }
    sameCalls(t,
        {kPath, "method ReadKey()", "get SerNo()", "get NetUserCount()", "get RegisterTimeLimit()",
            "get IsRemote()", "get VerMobile()", "get AllData()", "get SerNo()"},
        "read pattern");
    t.equal(w.texts, std::vector<std::wstring>{LR"(E:\DuVude\vididozuzov\Test\)"},
        "the data path arrives as UTF-16, unchanged");
    // Every entry of calls that is not an invoke is a name lookup. Eight distinct members are used
    // (SetDataPath, ReadKey, SerNo, NetUserCount, RegisterTimeLimit, IsRemote, VerMobile,
    // AllData). So the 9 invokes plus 8 lookups give 17 calls, and names is 8.
    const auto names = w.calls.size() - w.invokes().size();
    t.equal(names, std::size_t{8}, "each member name is looked up once per instance");
    t.equal(w.created, 1, "one instance for the read");
    allReleased(t, "read pattern");
}

void writePattern(minitest::Suite &t)
{
    auto &w = fake::world();
    w.reset();
    {
        auto key = createComKeyComponent();
        // The serial mixes Chinese with a character outside the Basic Multilingual Plane, which
        // takes a surrogate pair in UTF-16.
        key->put(Property::SerNo, std::string("序列号𠀀-12"));
        key->put(Property::NetUserCount, std::int16_t{5});
        key->put(Property::NetUserCount_Server, std::int16_t{-1});
        key->put(Property::Version, std::int16_t{150});
        // Flags go out as VARIANT_BOOL, so true is logged as -1 and false as 0.
        key->put(Property::IsRemote, true);
        key->put(Property::VerMobile, false);
        // The write command sets no data path: the expected log starts with the first put.
        key->WriteKey();
    }
    sameCalls(t,
        {"put SerNo(BSTR:序列号𠀀-12) named", "put NetUserCount(I2:5) named",
            "put NetUserCount_Server(I2:-1) named", "put Version(I2:150) named",
            "put IsRemote(BOOL:-1) named", "put VerMobile(BOOL:0) named", "method WriteKey()"},
        "write pattern: typed puts naming DISPID_PROPERTYPUT, then WriteKey, no data path");
    t.equal(w.texts, std::vector<std::wstring>{L"序列号\U00020000-12"},
        "Chinese text and a character outside the BMP arrive as exact UTF-16");
    allReleased(t, "write pattern");

    // The next command gets a fresh instance and reads back what the first one wrote.
    w.calls.clear();
    std::string serial;
    std::int16_t server = 0;
    {
        auto key = createComKeyComponent();
        key->SetDataPath(std::string(keyaccess::kDataPath));
        key->ReadKey();
        serial = key->getText(Property::SerNo);
        server = key->getInteger(Property::NetUserCount_Server);
    }
    t.equal(serial, std::string("序列号𠀀-12"), "Chinese serial round trip through the component");
    t.equal(server, -1, "negative integer round trip");
    t.equal(w.created, 2, "a fresh instance per command");
    allReleased(t, "read after write");
}

// Values of another type than the property's are converted, or refused.
struct ConversionCase
{
    const char *what;
    Property property;
    // Builds the value the component holds, afresh for each run of the case.
    std::function<fake::Held()> value;
    keyaccess::Value expected;
    // Zero means the get must succeed and equal expected; otherwise it is the keyaccess error
    // number the get must throw.
    int error = 0;
};

// Builds a bare VARIANT of the given type; only VT_I4 and VT_R8 carry number. VT_R8 stores number
// + 0.5, so 2 becomes 2.5 and tests rounding half to even down to 2. VT_EMPTY and VT_NULL carry
// only their type.
fake::Held variantOf(VARTYPE vt, LONG number)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_I4)
        v.lVal = number;
    else if (vt == VT_R8)
        v.dblVal = number + 0.5;
    fake::Held held(v);
    return held;
}

// Wraps a new token object as VT_UNKNOWN; VariantClear drops the local VARIANT's hold once Held
// has been built from it.
fake::Held unknownValue()
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = fake::newToken();
    fake::Held held(v);
    VariantClear(&v);
    return held;
}

void conversions(minitest::Suite &t)
{
    using keyaccess::errc::Overflow;
    using keyaccess::errc::TypeMismatch;
    // Each case pairs a property with the value its member returns. For example, 70000 as VT_I4 is
    // outside the 16-bit range of NetUserCount and must give Overflow, while the text " 42 " with
    // spaces still converts to 42.
    const ConversionCase cases[] = {
        {"text to integer", Property::NetUserCount, [] { return fake::Held::text(L" 42 "); },
            std::int16_t{42}},
        {"long to integer", Property::Version, [] { return variantOf(VT_I4, 150); },
            std::int16_t{150}},
        {"double to integer, half to even", Property::Version, [] { return variantOf(VT_R8, 2); },
            std::int16_t{2}},
        {"integer to flag", Property::IsRemote, [] { return fake::Held::integer(1); }, true},
        {"zero to flag", Property::IsPrintBar, [] { return variantOf(VT_I4, 0); }, false},
        {"integer to text", Property::SerNo, [] { return fake::Held::integer(-12); },
            std::string("-12")},
        {"empty to text", Property::SerNo, [] { return variantOf(VT_EMPTY, 0); }, std::string()},
        {"long too large", Property::NetUserCount, [] { return variantOf(VT_I4, 70000); }, {},
            Overflow},
        {"word to integer", Property::NetUserCount, [] { return fake::Held::text(L"abc"); }, {},
            TypeMismatch},
        {"null to integer", Property::IsRegister, [] { return variantOf(VT_NULL, 0); }, {},
            TypeMismatch},
        {"object to text", Property::SerNo, unknownValue, {}, TypeMismatch},
    };
    for (const auto &c : cases) {
        const std::string what = std::string("conversion ") + c.what;
        auto &w = fake::world();
        fake::Script s;
        // The script targets the member named by propertyName for this property and supplies the
        // value it returns.
        s.member = std::string(keyaccess::propertyName(c.property));
        s.result = c.value;
        w.reset(s);
        if (c.error == 0) {
            keyaccess::Value got;
            try {
                // A get straight on a new instance is enough here, without SetDataPath or ReadKey;
                // the temporary instance is released at the end of the statement, even when get
                // throws.
                got = createComKeyComponent()->get(c.property);
            } catch (const KeyError &e) {
                t.check(false, what + ": unexpected error " + e.description());
            }
            t.check(got == c.expected, what);
        } else {
            auto [thrown, e] = t.throws<KeyError>(
                [&] { createComKeyComponent()->get(c.property); }, what, kNoError);
            t.equal(e.number(), c.error, what + ": error number");
            // Only the TypeMismatch cases also check the description, which must be the runtime
            // text for error 13.
            if (c.error == TypeMismatch)
                t.equal(e.description(), std::string("类型不匹配"), what + ": description");
        }
        allReleased(t, what);
    }
}

// Each kind of failure, at the call where it happens: the command stops there, the error keeps
// the component's number and description, and the instance is released.
struct ErrorCase
{
    const char *what;
    // Filled as member, failure kind, a wCode-style number, an scode and an optional description.
    fake::Script script;
    bool write; // run the write command instead of the read command
    int number;
    std::string description;
    bool exact = true; // otherwise description only has to be contained
};

void errorPaths(minitest::Suite &t)
{
    using fake::Failure;
    const std::string descriptionOf70
        = "没有权限访问加密狗部件。请以有权限的用户身份运行本工具后重试。";
    // How a failure's number is chosen. A wCode is kept as is (1001). A control-facility scode
    // gives its code (70). A known scode gives the runtime number (E_OUTOFMEMORY gives 7,
    // DISP_E_OVERFLOW gives 6). Any other HRESULT is kept whole, with its hex in the description
    // (E_FAIL as 0x80004005).
    const ErrorCase cases[] = {
        {"exception with wCode",
            {"ReadKey", Failure::ExceptionWithCode, 1001, S_OK,
                L"没有检测到加密狗，请插入后再试。"},
            false, 1001, "没有检测到加密狗，请插入后再试。"},
        {"exception with wCode, no description", {"WriteKey", Failure::ExceptionWithCode, 3003},
            true, 3003, "3003", false},
        {"exception with a control scode",
            {"WriteKey", Failure::ExceptionWithScode, 0, MAKE_HRESULT(1, FACILITY_CONTROL, 70)},
            true, 70, descriptionOf70},
        {"exception with a well-known scode and a description",
            {"SetDataPath", Failure::ExceptionWithScode, 0, E_OUTOFMEMORY, L"加密狗内存不足"},
            false, 7, "加密狗内存不足"},
        {"exception with an interface scode",
            {"NetUserCount", Failure::ExceptionWithScode, 0, MAKE_HRESULT(1, FACILITY_ITF, 0x201)},
            true, static_cast<int>(0x80040201), "0x80040201", false},
        {"deferred fill-in", {"SerNo", Failure::DeferredException, 2002, S_OK, L"加密狗数据损坏"},
            false, 2002, "加密狗数据损坏"},
        {"deferred fill-in with scode only",
            {"ReadKey", Failure::DeferredException, 0, DISP_E_TYPEMISMATCH}, false, 13,
            "类型不匹配"},
        {"failing HRESULT", {"ReadKey", Failure::Hresult, 0, E_FAIL}, false,
            static_cast<int>(E_FAIL), "0x80004005", false},
        {"failing HRESULT with a runtime number",
            {"WriteKey", Failure::Hresult, 0, DISP_E_OVERFLOW}, true, 6, "溢出"},
        {"unknown member", {"ReadKey", Failure::UnknownName}, false, 438,
            "加密狗部件不支持本工具调用的属性或方法。", false},
    };
    for (const auto &c : cases) {
        const std::string what = std::string("error path ") + c.what;
        auto &w = fake::world();
        w.reset(c.script);
        // Write cases put SerNo and NetUserCount and then call WriteKey; read cases use
        // readCommand. The failing member of each case lies on the path its command takes.
        auto [thrown, e] = t.throws<KeyError>(
            [&] {
                if (c.write) {
                    auto key = createComKeyComponent();
                    key->put(Property::SerNo, std::string("A1"));
                    key->put(Property::NetUserCount, std::int16_t{3});
                    key->WriteKey();
                } else {
                    readCommand({Property::SerNo, Property::NetUserCount});
                }
            },
            what, kNoError);
        t.equal(e.number(), c.number, what + ": number");
        if (c.exact)
            t.equal(e.description(), c.description, what + ": description");
        else
            t.check(e.description().find(c.description) != std::string::npos,
                what + ": description \"" + e.description() + "\" names " + c.description);
        const auto calls = w.invokes();
        // The leading space added below anchors the name, so a member is matched only as the whole
        // name after get, put or method.
        const std::string failing = c.script.member + "(";
        // An unknown name fails at lookup, before any invoke, so the failing member never appears
        // in the log; for ReadKey the log ends with SetDataPath.
        if (c.script.failure == Failure::UnknownName)
            t.check(calls.empty() || calls.back().find(failing) == std::string::npos,
                what + ": an unknown member is never invoked");
        else
            t.check(!calls.empty() && calls.back().find(" " + failing) != std::string::npos,
                what + ": the command stops at the failing call" + joined(calls));
        // A deferred failure leaves its EXCEPINFO to be filled in later; the count shows the
        // deferred fill-in was run exactly once.
        if (c.script.failure == Failure::DeferredException)
            t.equal(w.fillIns, 1, what + ": the deferred fill-in ran once");
        allReleased(t, what);
    }
}

void refusedPuts(minitest::Suite &t)
{
    auto &w = fake::world();
    w.reset();
    {
        auto key = createComKeyComponent();
        // AllData can be read but not put; the refusal happens before any call to the component,
        // as the empty log after the scope shows.
        auto [a, readOnly]
            = t.throws<KeyError>([&] { key->put(Property::AllData, std::string("x")); },
                "AllData cannot be put", kNoError);
        t.equal(readOnly.number(), keyaccess::errc::InvalidArrayIndex, "AllData put number");
        // A bool put into a 16-bit property is refused with TypeMismatch instead of being
        // converted.
        auto [b, wrongType] = t.throws<KeyError>([&] { key->put(Property::NetUserCount, true); },
            "a flag put into an integer", kNoError);
        t.equal(wrongType.number(), keyaccess::errc::TypeMismatch, "wrong type put number");
    }
    sameCalls(t, {}, "refused puts never reach the component");
    allReleased(t, "refused puts");
}

void creation(minitest::Suite &t, fake::Registration &registration)
{
    auto &w = fake::world();
    fake::Script refuse;
    refuse.refuseInterface = true;
    w.reset(refuse);
    // refuseInterface makes the created object lack the key interface, which gives 430. The
    // instance still counts as created and must be released.
    auto [a, noInterface] = t.throws<KeyError>(
        [] { createComKeyComponent(); }, "a component without the key interface", kNoError);
    t.equal(noInterface.number(), 430, "missing interface number");
    t.check(noInterface.description().find("请安装与本工具配套的加密狗部件") != std::string::npos,
        "missing interface says what to do: " + noInterface.description());
    t.equal(w.created, 1, "the instance was created before the interface check");
    allReleased(t, "missing interface");

    w.reset();
    // The shared registration is revoked for the rest of the run, so every test after this one
    // runs with the class unregistered.
    registration.revoke();
    auto [b, notInstalled] = t.throws<KeyError>(
        [] { createComKeyComponent(); }, "an unregistered component", kNoError);
    t.equal(notInstalled.number(), keyaccess::errc::CannotCreateObject, "unregistered number");
    t.equal(notInstalled.description(), KeyError::cannotCreateObject().description(),
        "unregistered says the component is not installed");
    t.equal(w.created, 0, "nothing created");
}

// A class written into one registry view, machine-wide, and taken away again.
class ViewRegistration final
{
public:
    // Creates HKLM\Software\Classes\CLSID\{classId}\InprocServer32 in the given registry view,
    // with a default value naming a DLL path; ok() reports whether the key could be created.
    ViewRegistration(const std::string &classId, REGSAM view)
        : m_path(L"Software\\Classes\\CLSID\\" + keyaccess::com::toUtf16(classId))
        , m_view(view)
    {
        HKEY key = nullptr;
        const std::wstring server = m_path + L"\\InprocServer32";
        m_ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, server.c_str(), 0, nullptr, 0,
                   KEY_WRITE | view, nullptr, &key, nullptr)
            == ERROR_SUCCESS;
        if (m_ok) {
            const wchar_t path[] = L"C:\\nowhere\\key.dll";
            // The size passed is sizeof path, which includes the terminating NUL that REG_SZ data
            // should carry.
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(path),
                sizeof path);
            RegCloseKey(key);
        }
    }
    // The subkey is deleted before its parent, since RegDeleteKeyExW removes only a key without
    // subkeys. Both deletes run even when creation failed, and their results are ignored.
    ~ViewRegistration()
    {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (m_path + L"\\InprocServer32").c_str(), m_view, 0);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), m_view, 0);
    }
    // Not copyable, so the keys are deleted by a single owner.
    ViewRegistration(const ViewRegistration &) = delete;
    ViewRegistration &operator=(const ViewRegistration &) = delete;

    bool ok() const { return m_ok; }

private:
    std::wstring m_path;
    REGSAM m_view;
    bool m_ok = false;
};

// A component registered only for programs of the other bitness cannot be loaded; the operator is
// told which bitness it has and what to install, instead of "not installed".
void otherBitness(minitest::Suite &t)
{
    using keyaccess::com::ClassRegistration;
    using keyaccess::com::classRegistration;
    const std::string classId(keyaccess::kKeyComponentClassId);
    // Pointer size decides the bitness: 8 bytes means a 64-bit program, whose other view is the
    // 32-bit one, and the reverse for 4 bytes.
    const bool program64Bit = sizeof(void *) == 8;
    const REGSAM otherView = program64Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const REGSAM thisView = program64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    fake::world().reset();
    t.check(classRegistration(classId) == ClassRegistration::None, "nothing registered");
    {
        // Registered only in the other view, creation must fail with CannotCreateObject and the
        // other-bitness text rather than the plain not-installed one, and create nothing.
        ViewRegistration other(classId, otherView);
        t.check(other.ok(), "the class is written into the other view");
        t.check(classRegistration(classId) == ClassRegistration::OtherViewOnly,
            "registered only in the other view");
        auto [thrown, e] = t.throws<KeyError>(
            [] { createComKeyComponent(); }, "a component of the other bitness", kNoError);
        t.equal(e.number(), keyaccess::errc::CannotCreateObject, "other bitness number");
        t.equal(e.description(), keyaccess::otherBitnessError(program64Bit).description(),
            "other bitness says which and what to install");
        t.equal(fake::world().created, 0, "nothing created");
    }
    {
        ViewRegistration own(classId, thisView);
        t.check(classRegistration(classId) == ClassRegistration::ThisView,
            "registered in this program's view");
    }
    // Both destructors have removed their keys by now, so the lookup is back to None.
    t.check(classRegistration(classId) == ClassRegistration::None, "taken away again");
}

// A test that throws still reports, and the ones after it still run.
void run(minitest::Suite &t, const char *name, const std::function<void()> &test)
{
    // Only KeyError is caught and turned into a failed check, so the following tests still run;
    // any other exception ends the program.
    try {
        test();
    } catch (const KeyError &e) {
        t.check(false,
            std::string(name) + ": unexpected error " + std::to_string(e.number()) + " "
                + e.description());
    }
}

} // namespace

int main()
{
    minitest::Suite t;
    // The apartment and the registration live for the whole run. creation revokes the
    // registration, so the order of the run calls below matters.
    keyaccess::com::ComApartment apartment;
    fake::Registration registration;
    t.check(SUCCEEDED(registration.result()), "the fake component is registered");

    run(t, "read pattern", [&] { readPattern(t); });
    run(t, "write pattern", [&] { writePattern(t); });
    run(t, "conversions", [&] { conversions(t); });
    run(t, "error paths", [&] { errorPaths(t); });
    run(t, "refused puts", [&] { refusedPuts(t); });
    run(t, "creation", [&] { creation(t, registration); });
    run(t, "other bitness", [&] { otherBitness(t); });

    // Leaves the world reset before the results are reported.
    fake::world().reset();
    return t.finish("tst_comkeycomponent");
}
