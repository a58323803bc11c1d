/*
 * An in-process COM class registered with CoRegisterClassObject whose factory makes FakeKey
 * objects with a fixed table of IDispatch members. Every GetIDsOfNames and Invoke is logged as
 * text in world().calls. world().script can make one named member fail in several ways or return a
 * set value. Properties put on an object stay in that object until WriteKey merges them into
 * world().key, and ReadKey replaces them with world().key, so the shared World acts as the key.
 * FakeKey and Token objects count themselves in world().alive, which World::reset leaves alone.
 */
#include "fakekeycomponent.h"

#include <string_view>
#include <utility>

namespace fake {

namespace {

struct Member
{
    std::string_view name;
    // A VT_EMPTY type makes get and put refuse the member, since it is a method.
    VARTYPE type; // VT_EMPTY for the methods
};

// The members the tool uses, each with a DISPID of its position plus one.
constexpr Member kMembers[] = {
    {"AllData", VT_BSTR},
    {"SerNo", VT_BSTR},
    {"NetUserCount", VT_I2},
    {"NetUserCount_Server", VT_I2},
    {"NetUserCount_Pos", VT_I2},
    {"Version", VT_I2},
    {"RegisterTimeLimit", VT_I2},
    {"IsRegister", VT_I2},
    {"IsRemote", VT_BOOL},
    {"IsPrintBar", VT_BOOL},
    {"IsTillraDataTrans", VT_BOOL},
    {"VerMobile", VT_BOOL},
    {"SetDataPath", VT_EMPTY},
    {"WriteKey", VT_EMPTY},
    {"ReadKey", VT_EMPTY},
};

// Two passes of WideCharToMultiByte: the first measures, the second fills. The length counts no
// terminator, so the result ends without a NUL; zero or negative length gives an empty string.
std::string narrow(const wchar_t *s, int length)
{
    if (length <= 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, s, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, length, out.data(), size, nullptr, nullptr);
    return out;
}

// A BSTR is also kept in world().texts in its wide form, with SysStringLen so embedded NULs are
// counted. A VARIANT_TRUE flag renders as BOOL:-1, since it is stored as -1.
std::string render(const VARIANT &v)
{
    switch (v.vt) {
    case VT_BSTR:
        world().texts.emplace_back(v.bstrVal, SysStringLen(v.bstrVal));
        return "BSTR:" + narrow(v.bstrVal, static_cast<int>(SysStringLen(v.bstrVal)));
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    default: return "VT" + std::to_string(v.vt);
    }
}

// Only exact flag values are named. For example, DISPATCH_METHOD | DISPATCH_PROPERTYGET is 3 and
// renders as flags3, and Invoke's own switch refuses it with DISP_E_MEMBERNOTFOUND.
std::string kindName(WORD flags)
{
    switch (flags) {
    case DISPATCH_PROPERTYGET: return "get";
    case DISPATCH_PROPERTYPUT: return "put";
    case DISPATCH_METHOD: return "method";
    default: return "flags" + std::to_string(flags);
    }
}

// Runs only when the caller calls pfnDeferredFillIn. Each run is counted in world().fillIns, and
// an empty scripted description leaves bstrDescription null.
HRESULT STDMETHODCALLTYPE fillIn(EXCEPINFO *info)
{
    const Script &s = world().script;
    ++world().fillIns;
    info->wCode = s.wCode;
    info->scode = s.code;
    info->bstrDescription = s.description.empty() ? nullptr : SysAllocString(s.description.c_str());
    return S_OK;
}

// The object handed back by methods, with only IUnknown. It starts at one reference owned by its
// creator and counts itself in world().alive until the last Release.
class Token final : public IUnknown
{
public:
    Token() { ++world().alive; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override
    {
        *out = nullptr;
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0) {
            --world().alive;
            delete this;
        }
        return refs;
    }

private:
    ULONG m_refs = 1;
};

class FakeKey final : public IDispatch
{
public:
    FakeKey() { ++world().alive; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override
    {
        *out = nullptr;
        // The key interface id is accepted unless the script refuses it, so a test can present a
        // component that answers only IUnknown and IDispatch.
        const bool keyInterface = riid == kInterfaceId && !world().script.refuseInterface;
        if (riid != IID_IUnknown && riid != IID_IDispatch && !keyInterface)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch *>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0) {
            --world().alive;
            delete this;
        }
        return refs;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **info) override
    {
        *info = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(
        REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override
    {
        // Every name is logged and resolved in turn. An unknown or scripted-unknown name gets
        // DISPID_UNKNOWN and makes the result DISP_E_UNKNOWNNAME, but the names after it are still
        // resolved.
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            const std::string name = narrow(names[i], lstrlenW(names[i]));
            world().calls.push_back("names " + name);
            ids[i] = DISPID_UNKNOWN;
            const Script &s = world().script;
            if (s.failure == Failure::UnknownName && s.member == name) {
                hr = DISP_E_UNKNOWNNAME;
                continue;
            }
            for (std::size_t m = 0; m < std::size(kMembers); ++m) {
                if (kMembers[m].name == name)
                    ids[i] = static_cast<DISPID>(m + 1);
            }
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
        VARIANT *result, EXCEPINFO *exception, UINT *) override
    {
        // The id is checked before riid, and it indexes kMembers at id - 1: SerNo, at position 1,
        // is id 2.
        if (id < 1 || id > static_cast<DISPID>(std::size(kMembers)))
            return DISP_E_MEMBERNOTFOUND;
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        const Member &member = kMembers[id - 1];
        const std::string name(member.name);

        std::string call = kindName(flags) + " " + name + "(";
        // IDispatch stores arguments last first in rgvarg, so walking down from cArgs logs them in
        // call order; a put of SerNo logs as put SerNo(BSTR:…) named.
        for (UINT i = params->cArgs; i > 0; --i)
            call += render(params->rgvarg[i - 1]) + (i > 1 ? "," : "");
        call += ")";
        const bool namedPut
            = params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        if (namedPut)
            call += " named";
        else if (params->cNamedArgs != 0)
            call += " named?";
        // The call is logged before any scripted failure, so failed calls appear in the log too.
        world().calls.push_back(call);

        const Script &s = world().script;
        // A scripted failure applies only to the member it names. ExceptionWithCode fills wCode
        // and leaves scode S_OK, and ExceptionWithScode does the opposite; with no EXCEPINFO the
        // caller gets only DISP_E_EXCEPTION.
        if (s.member == name) {
            switch (s.failure) {
            case Failure::ExceptionWithCode:
            case Failure::ExceptionWithScode:
                if (exception) {
                    exception->bstrSource = SysAllocString(L"FakeKey");
                    exception->wCode = s.failure == Failure::ExceptionWithCode ? s.wCode : 0;
                    exception->scode = s.failure == Failure::ExceptionWithScode ? s.code : S_OK;
                    if (!s.description.empty())
                        exception->bstrDescription = SysAllocString(s.description.c_str());
                }
                return DISP_E_EXCEPTION;
            // Only the callback is filled, so the code and description reach the caller only
            // through fillIn.
            case Failure::DeferredException:
                if (exception)
                    exception->pfnDeferredFillIn = &fillIn;
                return DISP_E_EXCEPTION;
            case Failure::Hresult: return s.code;
            case Failure::None:
            case Failure::UnknownName: break;
            }
        }

        switch (flags) {
        case DISPATCH_PROPERTYGET: return get(name, member.type, params, result);
        case DISPATCH_PROPERTYPUT: return put(name, member.type, params);
        case DISPATCH_METHOD: return method(name, params, result);
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // The value comes from the scripted result for this member if there is one, else from what was
    // put on this object, else from the type's empty value: an empty text, 0 or false.
    HRESULT get(const std::string &name, VARTYPE type, DISPPARAMS *params, VARIANT *result)
    {
        if (type == VT_EMPTY)
            return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        if (!result)
            return E_INVALIDARG;
        const Script &s = world().script;
        Held value;
        if (s.result && s.member == name)
            value = s.result();
        else if (const auto it = m_properties.find(name); it != m_properties.end())
            value = it->second;
        else if (type == VT_BSTR)
            value = Held::text(L"");
        else if (type == VT_I2)
            value = Held::integer(0);
        else
            value = Held::flag(false);
        return VariantCopy(result, const_cast<VARIANT *>(&value.get()));
    }

    HRESULT put(const std::string &name, VARTYPE type, DISPPARAMS *params)
    {
        // AllData can be read but never put.
        if (type == VT_EMPTY || name == "AllData")
            return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        // A put must name DISPID_PROPERTYPUT as its one named argument, as callers of property
        // puts do.
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        m_properties.insert_or_assign(name, Held(params->rgvarg[0]));
        return S_OK;
    }

    // SetDataPath only checks for one BSTR argument and stores nothing. ReadKey replaces every
    // property with world().key. Any other name that reaches here, WriteKey among them, merges the
    // object's properties into the key, so properties never put keep the key's earlier values.
    HRESULT method(const std::string &name, DISPPARAMS *params, VARIANT *result)
    {
        if (params->cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
        if (name == "SetDataPath") {
            if (params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            if (params->rgvarg[0].vt != VT_BSTR)
                return DISP_E_TYPEMISMATCH;
        } else if (params->cArgs != 0) {
            return DISP_E_BADPARAMCOUNT;
        } else if (name == "ReadKey") {
            m_properties = world().key;
        } else {
            for (const auto &[property, value] : m_properties)
                world().key.insert_or_assign(property, value);
        }
        // A real component returns a status variant; an object shows whether it is released.
        if (result) {
            // The token's first reference belongs to the result variant, so clearing the variant
            // releases it and lowers world().alive.
            result->vt = VT_UNKNOWN;
            result->punkVal = newToken();
        }
        return S_OK;
    }

    ULONG m_refs = 1;
    std::map<std::string, Held> m_properties;
};

class Factory final : public IClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override
    {
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *out = static_cast<IClassFactory *>(this);
        return S_OK;
    }
    // Lives for the whole test run, so counting is not needed.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // created is counted before QueryInterface, so a refused interface is still counted. The
    // QueryInterface reference is kept and the creation reference dropped, so on refusal the
    // object is deleted at once.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **out) override
    {
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        ++world().created;
        auto *key = new FakeKey;
        const HRESULT hr = key->QueryInterface(riid, out);
        key->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// A single static factory for the whole run, which is why AddRef and Release return constants.
Factory g_factory;

} // namespace

Held::Held(const VARIANT &v)
{
    // VariantCopy clears its destination first, so the held variant must be initialised before the
    // copy.
    VariantInit(&m_v);
    VariantCopy(&m_v, const_cast<VARIANT *>(&v));
}

Held &Held::operator=(const Held &other)
{
    // The self check keeps VariantClear from emptying the very variant about to be copied.
    if (this != &other) {
        VariantClear(&m_v);
        VariantCopy(&m_v, const_cast<VARIANT *>(&other.m_v));
    }
    return *this;
}

Held Held::text(const std::wstring &s)
{
    Held h;
    h.m_v.vt = VT_BSTR;
    // SysAllocStringLen uses the string's size, so embedded NULs are kept.
    h.m_v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return h;
}

Held Held::integer(SHORT i)
{
    Held h;
    h.m_v.vt = VT_I2;
    h.m_v.iVal = i;
    return h;
}

Held Held::flag(bool b)
{
    Held h;
    h.m_v.vt = VT_BOOL;
    h.m_v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return h;
}

// alive is not reset, so objects left over from an earlier scenario stay visible in the count.
void World::reset(Script s)
{
    calls.clear();
    texts.clear();
    created = 0;
    fillIns = 0;
    key.clear();
    script = std::move(s);
}

std::vector<std::string> World::invokes() const
{
    std::vector<std::string> out;
    for (const auto &c : calls) {
        // Lines beginning "names " come from GetIDsOfNames; the rest are the Invoke lines.
        if (c.rfind("names ", 0) != 0)
            out.push_back(c);
    }
    return out;
}

World &world()
{
    // A function-local static, made on first use and shared by every object and by the tests.
    static World w;
    return w;
}

Registration::Registration()
{
    // Registered for in-process use and multiple use, so every CoCreateInstance of kClassId in
    // this process reaches g_factory; the result is kept for revoke.
    m_result = CoRegisterClassObject(
        kClassId, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

Registration::~Registration()
{
    revoke();
}

void Registration::revoke()
{
    // Revokes only after a successful registration. The exchange zeroes the cookie, so revoking
    // twice, once by hand and once in the destructor, revokes once.
    if (SUCCEEDED(m_result) && m_cookie != 0)
        CoRevokeClassObject(std::exchange(m_cookie, 0));
}

IUnknown *newToken()
{
    // The caller owns the one reference the new token starts with.
    return new Token;
}

} // namespace fake
