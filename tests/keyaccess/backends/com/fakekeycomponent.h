#pragma once

// An in-process stand-in for the key component, registered under the real class identifier so
// that the backend creates it through COM exactly as it would create the installed one. It
// records every call and can be told to fail at any named call or to return a value of the
// wrong type.

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

// {73978CC1-EC3B-4990-A148-B6E8F6A7CD67}
inline constexpr GUID kClassId
    = {0x73978CC1, 0xEC3B, 0x4990, {0xA1, 0x48, 0xB6, 0xE8, 0xF6, 0xA7, 0xCD, 0x67}};
// {D508F01C-8964-4FB1-8902-D9575630E57F}
inline constexpr GUID kInterfaceId
    = {0xD508F01C, 0x8964, 0x4FB1, {0x89, 0x02, 0xD9, 0x57, 0x56, 0x30, 0xE5, 0x7F}};

// A VARIANT with value semantics, for what the fake stores.
class Held final
{
public:
    Held() noexcept { VariantInit(&m_v); }
    explicit Held(const VARIANT &v);
    Held(const Held &other)
        : Held(other.m_v)
    { }
    Held &operator=(const Held &other);
    ~Held() { VariantClear(&m_v); }

    const VARIANT &get() const noexcept { return m_v; }

    static Held text(const std::wstring &s);
    static Held integer(SHORT i);
    static Held flag(bool b);

private:
    VARIANT m_v;
};

// How a scripted call fails.
enum class Failure {
    None,
    ExceptionWithCode, // DISP_E_EXCEPTION carrying wCode
    ExceptionWithScode, // DISP_E_EXCEPTION carrying scode
    DeferredException, // DISP_E_EXCEPTION whose details come from pfnDeferredFillIn
    Hresult, // Invoke returns a failing HRESULT of its own
    UnknownName, // GetIDsOfNames does not know the member
};

struct Script
{
    std::string member{}; // the member whose call fails, or whose get returns `result`
    Failure failure = Failure::None;
    WORD wCode = 0;
    HRESULT code = S_OK; // scode of the exception, or Invoke's own HRESULT
    std::wstring description{};
    std::function<Held()> result{}; // replaces the value a get of `member` returns
    bool refuseInterface = false;
};

// One call as the component saw it, rendered as text so that tests compare whole call lists:
// "names SerNo", "get SerNo()", "put SerNo(BSTR:…) named", "method ReadKey()".
struct World
{
    std::vector<std::string> calls;
    std::vector<std::wstring> texts; // every BSTR argument, exactly as received
    int created = 0; // instances the class factory handed out
    int alive = 0; // objects not yet released: instances and the values they returned
    int fillIns = 0;
    std::map<std::string, Held> key; // what ReadKey loads and WriteKey stores
    Script script;

    void reset(Script s = {});
    // Invoke calls only, without the name look-ups.
    std::vector<std::string> invokes() const;
};

World &world();

// Registers the class factory under kClassId for this thread's apartment.
class Registration final
{
public:
    Registration();
    ~Registration();
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

    HRESULT result() const { return m_result; }
    void revoke();

private:
    DWORD m_cookie = 0;
    HRESULT m_result = E_FAIL;
};

// A counted object to hand out inside a VARIANT, so that a value the caller fails to clear
// shows up in World::alive.
IUnknown *newToken();

} // namespace fake
