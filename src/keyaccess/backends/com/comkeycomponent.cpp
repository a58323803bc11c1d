#include "comkeycomponent.h"

#include "comerror.h"
#include "comregistry.h"
#include "comsupport.h"

#include "keyaccess/componentregistry.h"
#include "keyaccess/keyerror.h"
#include "keyaccess/licencerecord.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace keyaccess::com {

namespace {

GUID guidFromText(std::string_view text)
{
    const std::wstring wide = toUtf16(text);
    GUID guid{};
    const HRESULT hr = IIDFromString(wide.c_str(), &guid);
    if (FAILED(hr))
        throw errorFromHresult(hr);
    return guid;
}

VARTYPE variantType(ValueType type)
{
    switch (type) {
    case ValueType::Text: return VT_BSTR;
    case ValueType::Integer: return VT_I2;
    case ValueType::Boolean: return VT_BOOL;
    }
    return VT_EMPTY;
}

void toVariant(const Value &value, VARIANT *out)
{
    if (const auto *text = std::get_if<std::string>(&value)) {
        out->bstrVal = toBstr(*text).release();
        out->vt = VT_BSTR;
    } else if (const auto *integer = std::get_if<std::int16_t>(&value)) {
        out->vt = VT_I2;
        out->iVal = *integer;
    } else {
        out->vt = VT_BOOL;
        out->boolVal = std::get<bool>(value) ? VARIANT_TRUE : VARIANT_FALSE;
    }
}

// A returned value of another type than the property's is converted the way an assignment to a
// typed variable would be; what cannot be converted is a type mismatch, what does not fit an
// overflow.
Value fromVariant(VARIANT *in, ValueType type)
{
    const VARTYPE wanted = variantType(type);
    Variant converted;
    if (in->vt != wanted) {
        const HRESULT hr = VariantChangeType(converted.get(), in, 0, wanted);
        if (hr == DISP_E_OVERFLOW)
            throw KeyError::overflow();
        if (FAILED(hr))
            throw KeyError::typeMismatch();
        in = converted.get();
    }
    switch (type) {
    case ValueType::Text: return fromBstr(in->bstrVal);
    case ValueType::Integer: return std::int16_t{in->iVal};
    case ValueType::Boolean: return in->boolVal != VARIANT_FALSE;
    }
    throw KeyError::typeMismatch();
}

// The HRESULTs of a call whose server process is gone (or fell over while serving it).
bool processEnded(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)
        || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)
        || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE) || hr == RPC_E_DISCONNECTED
        || hr == RPC_E_SERVERFAULT || hr == CO_E_OBJNOTCONNECTED;
}

// What the instances of an out-of-process component share with the code that created them.
struct OutOfProcess
{
    bool ended = false; // a call found the server process gone
    long calls = 0; // calls that crossed into it
    // Learnt from the first instances of the class object held and reused by the later ones, so
    // that each of their members costs one call across instead of two: the members' numbers
    // (a class's DISPIDs never change while it is loaded), and the interface the host hands out
    // for calling them. Forgotten with the class object.
    std::map<std::string, DISPID, std::less<>> dispIds;
    std::optional<GUID> dispatchInterface;

    void forgetClass()
    {
        dispIds.clear();
        dispatchInterface.reset();
    }
};

class ComKeyComponent final : public KeyComponent
{
public:
    // outOfProcess is null for an instance loaded into this process.
    ComKeyComponent(ComPtr<IDispatch> dispatch, std::shared_ptr<OutOfProcess> outOfProcess)
        : m_dispatch(std::move(dispatch))
        , m_outOfProcess(std::move(outOfProcess))
    { }

    ~ComKeyComponent() override
    {
        if (m_outOfProcess)
            ++m_outOfProcess->calls;
    }

    Value get(Property p) override
    {
        Variant result;
        invoke(propertyName(p), DISPATCH_PROPERTYGET, nullptr, result.get());
        return fromVariant(result.get(), propertyInfo(p).type);
    }

    void put(Property p, const Value &v) override
    {
        const PropertyInfo &info = propertyInfo(p);
        if (!info.writable)
            throw KeyError::invalidArrayIndex();
        if (valueType(v) != info.type)
            throw KeyError::typeMismatch();
        Variant argument;
        toVariant(v, argument.get());
        invoke(info.name, DISPATCH_PROPERTYPUT, argument.get(), nullptr);
    }

    void SetDataPath(const std::string &path) override
    {
        Variant argument;
        toVariant(Value(path), argument.get());
        callMethod("SetDataPath", argument.get());
    }

    void WriteKey() override { callMethod("WriteKey", nullptr); }
    void ReadKey() override { callMethod("ReadKey", nullptr); }

private:
    // The methods' results carry nothing the tool uses; they are received and dropped.
    void callMethod(std::string_view name, VARIANT *argument)
    {
        Variant ignored;
        invoke(name, DISPATCH_METHOD, argument, ignored.get());
    }

    DISPID dispId(std::string_view name)
    {
        auto &known = m_outOfProcess ? m_outOfProcess->dispIds : m_dispIds;
        if (const auto it = known.find(name); it != known.end())
            return it->second;
        std::wstring wide = toUtf16(name);
        LPOLESTR names[] = {wide.data()};
        DISPID id = DISPID_UNKNOWN;
        crossing();
        const HRESULT hr = m_dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr))
            throw failure(hr, name);
        known.emplace(name, id);
        return id;
    }

    void invoke(std::string_view name, WORD kind, VARIANT *argument, VARIANT *result)
    {
        const DISPID id = dispId(name);
        DISPID namedPut = DISPID_PROPERTYPUT;
        DISPPARAMS params{};
        if (argument) {
            params.rgvarg = argument;
            params.cArgs = 1;
        }
        // A property put names its one argument as the new value.
        if (kind == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &namedPut;
            params.cNamedArgs = 1;
        }
        ExcepInfo exception;
        UINT argumentError = 0;
        crossing();
        const HRESULT hr = m_dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params,
            result, exception.get(), &argumentError);
        if (hr == DISP_E_EXCEPTION)
            throw errorFromException(*exception.get());
        if (FAILED(hr))
            throw failure(hr, name);
    }

    void crossing()
    {
        if (m_outOfProcess)
            ++m_outOfProcess->calls;
    }

    // A server process that ended is reported as such, and its session takes a new one at the
    // next creation; a WriteKey cut off that way has an unknown outcome.
    KeyError failure(HRESULT hr, std::string_view name)
    {
        if (m_outOfProcess && processEnded(hr)) {
            m_outOfProcess->ended = true;
            return componentProcessEndedError(name == "WriteKey");
        }
        return errorFromHresult(hr);
    }

    ComPtr<IDispatch> m_dispatch;
    std::shared_ptr<OutOfProcess> m_outOfProcess;
    std::map<std::string, DISPID, std::less<>> m_dispIds;
};

// The instance's dispatch interface. The key interface is dual, so the pointer it returns is
// also the IDispatch to call. Across processes, COM can hand out the key interface only where a
// proxy for it is registered (E_NOINTERFACE or REGDB_E_IIDNOTREG otherwise); IDispatch it
// marshals always, and every call goes through IDispatch anyway.
std::unique_ptr<KeyComponent> wrap(
    ComPtr<IUnknown> &instance, std::shared_ptr<OutOfProcess> outOfProcess)
{
    const GUID interfaceId = guidFromText(kKeyComponentInterfaceId);
    ComPtr<IDispatch> dispatch;
    if (outOfProcess)
        ++outOfProcess->calls;
    HRESULT hr = instance->QueryInterface(interfaceId, dispatch.putVoid());
    if (FAILED(hr) && outOfProcess) {
        ++outOfProcess->calls;
        hr = instance->QueryInterface(IID_IDispatch, dispatch.putVoid());
        if (SUCCEEDED(hr))
            outOfProcess->dispatchInterface = IID_IDispatch;
    } else if (SUCCEEDED(hr) && outOfProcess) {
        outOfProcess->dispatchInterface = interfaceId;
    }
    if (FAILED(hr)) {
        if (outOfProcess && processEnded(hr)) {
            outOfProcess->ended = true;
            throw componentProcessEndedError(false);
        }
        throw errorFromHresult(hr);
    }
    return std::make_unique<ComKeyComponent>(std::move(dispatch), std::move(outOfProcess));
}

bool notRegistered(HRESULT hr)
{
    return hr == REGDB_E_CLASSNOTREG || hr == CLASS_E_CLASSNOTAVAILABLE || hr == REGDB_E_KEYMISSING;
}

constexpr bool kProgram64Bit = sizeof(void *) == 8;

// Whether CLSID\{class} exists in one registry view, machine-wide or for this user.
bool registeredInView(const std::wstring &classId, REGSAM view)
{
    const std::wstring path = L"Software\\Classes\\CLSID\\" + classId;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return true;
        }
    }
    return false;
}

} // namespace

ClassRegistration classRegistration(const std::string &classId)
{
    const std::wstring wide = toUtf16(classId);
    const REGSAM thisView = kProgram64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    const REGSAM otherView = kProgram64Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    if (registeredInView(wide, thisView))
        return ClassRegistration::ThisView;
    return registeredInView(wide, otherView) ? ClassRegistration::OtherViewOnly
                                             : ClassRegistration::None;
}

std::unique_ptr<KeyComponent> createComKeyComponent()
{
    const GUID classId = guidFromText(kKeyComponentClassId);

    // Two tries rather than the combined context, so that an in-process server that is
    // registered but broken is reported instead of being hidden by a missing local server.
    ComPtr<IUnknown> instance;
    HRESULT hr = CoCreateInstance(
        classId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, instance.putVoid());
    const bool localServer = notRegistered(hr);
    if (localServer) {
        hr = CoCreateInstance(
            classId, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, instance.putVoid());
    }
    if (hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT))
        throw otherBitnessError(kProgram64Bit);
    if (notRegistered(hr)) {
        const auto registry = machineRegistry();
        const ComponentFacts facts = readComponentFacts(*registry, kKeyComponentClassId);
        if (!facts.thisView.registered && facts.otherView.registered)
            throw otherBitnessError(kProgram64Bit, facts.dllSurrogate.has_value());
    }
    if (FAILED(hr))
        throw creationError(hr);
    return wrap(instance, localServer ? std::make_shared<OutOfProcess>() : nullptr);
}

struct ComponentSession::Host
{
    ~Host() { drop(); }

    void drop()
    {
        // A host that ended cannot be told anything any more.
        if (factory && locked && !state->ended)
            factory->LockServer(FALSE);
        factory.reset();
        locked = false;
    }

    ActivationChoice choice;
    ComPtr<IClassFactory> factory;
    bool locked = false;
    int taken = 0;
    std::shared_ptr<OutOfProcess> state = std::make_shared<OutOfProcess>();
};

ComponentSession::ComponentSession(ActivationSetting setting)
    : m_setting(setting)
{ }

ComponentSession::~ComponentSession() = default;

std::unique_ptr<KeyComponent> ComponentSession::create()
{
    // While a host is held, it serves every instance; the registry is read again only when
    // there is none, so that a component registered meanwhile is found.
    if (m_host && m_host->factory && !m_host->state->ended)
        return createInHost(m_host->choice);
    const auto registry = machineRegistry();
    const ComponentFacts facts = readComponentFacts(*registry, kKeyComponentClassId);
    const ActivationChoice choice = chooseActivation(m_setting, facts.registration());
    switch (choice.activation) {
    case Activation::NeedsSurrogate: throw otherBitnessError(kProgram64Bit);
    case Activation::InProcess: return createComKeyComponent();
    case Activation::Surrogate: break;
    }
    return createInHost(choice);
}

std::unique_ptr<KeyComponent> ComponentSession::createInHost(const ActivationChoice &choice)
{
    const GUID classId = guidFromText(kKeyComponentClassId);
    if (!m_host)
        m_host = std::make_shared<Host>();
    Host &host = *m_host;
    OutOfProcess &state = *host.state;
    // Two tries at most: a host that ended between two operations is replaced once. Nothing was
    // in flight then; a call that fails is never repeated.
    for (int attempt = 0;; ++attempt) {
        if (!host.factory || state.ended) {
            host.drop();
            DWORD context = CLSCTX_LOCAL_SERVER;
            // Never both bitness flags: COM refuses that with E_INVALIDARG.
            if (choice.otherBitness)
                context |= kProgram64Bit ? CLSCTX_ACTIVATE_32_BIT_SERVER
                                         : CLSCTX_ACTIVATE_64_BIT_SERVER;
            const HRESULT hr = CoGetClassObject(
                classId, context, nullptr, IID_IClassFactory, host.factory.putVoid());
            if (FAILED(hr)) {
                // A class with neither a surrogate nor a server program of its own cannot run
                // out of process, whatever COM answered.
                const auto registry = machineRegistry();
                const ComponentFacts facts = readComponentFacts(*registry, kKeyComponentClassId);
                if ((facts.thisView.registered || facts.otherView.registered) && !facts.dllSurrogate
                    && facts.thisView.localServer.empty() && facts.otherView.localServer.empty())
                    throw surrogateNotRegisteredError();
                throw creationError(hr);
            }
            ++host.taken;
            state.ended = false;
            state.forgetClass();
            host.choice = choice;
            // Holding the class object already keeps the host; the lock says so to servers
            // that count locks rather than references.
            host.locked = SUCCEEDED(host.factory->LockServer(TRUE));
            state.calls += 2;
        }
        ++state.calls;
        HRESULT hr = S_OK;
        if (state.dispatchInterface) {
            // The interface that the first instance was called through, asked for at once.
            ComPtr<IDispatch> dispatch;
            hr = host.factory->CreateInstance(
                nullptr, *state.dispatchInterface, dispatch.putVoid());
            if (SUCCEEDED(hr))
                return std::make_unique<ComKeyComponent>(std::move(dispatch), host.state);
        } else {
            ComPtr<IUnknown> instance;
            hr = host.factory->CreateInstance(nullptr, IID_IUnknown, instance.putVoid());
            if (SUCCEEDED(hr))
                return wrap(instance, host.state);
        }
        if (!processEnded(hr))
            throw creationError(hr);
        state.ended = true;
        if (attempt > 0)
            throw componentProcessEndedError(false);
    }
}

int ComponentSession::classObjectsTaken() const
{
    return m_host ? m_host->taken : 0;
}

long ComponentSession::crossProcessCalls() const
{
    return m_host ? m_host->state->calls : 0;
}

ComApartment::ComApartment()
{
    // S_FALSE (already initialised on this thread) still has to be balanced; a thread that is
    // already in the multithreaded apartment keeps it, and COM marshals calls as needed.
    m_initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComApartment::~ComApartment()
{
    if (m_initialised)
        CoUninitialize();
}

} // namespace keyaccess::com
