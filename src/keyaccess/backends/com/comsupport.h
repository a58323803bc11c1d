#pragma once

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>

namespace keyaccess::com {

// Owns one reference to a COM interface.
template <typename T> class ComPtr final
{
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    ComPtr(ComPtr &&other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    { }
    ComPtr &operator=(ComPtr &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    T *get() const noexcept { return m_p; }
    T *operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    // For out-parameters: drops the current reference and lends the slot.
    T **put() noexcept
    {
        reset();
        return &m_p;
    }
    void **putVoid() noexcept { return reinterpret_cast<void **>(put()); }
    void reset() noexcept
    {
        if (m_p)
            std::exchange(m_p, nullptr)->Release();
    }

private:
    T *m_p = nullptr;
};

// Owns one BSTR.
class Bstr final
{
public:
    Bstr() = default;
    explicit Bstr(BSTR s) noexcept
        : m_s(s)
    { }
    ~Bstr() { SysFreeString(m_s); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    Bstr(Bstr &&other) noexcept
        : m_s(other.release())
    { }
    Bstr &operator=(Bstr &&other) noexcept
    {
        if (this != &other) {
            SysFreeString(m_s);
            m_s = other.release();
        }
        return *this;
    }

    BSTR get() const noexcept { return m_s; }
    BSTR release() noexcept { return std::exchange(m_s, nullptr); }

private:
    BSTR m_s = nullptr;
};

// Owns one VARIANT and whatever it holds.
class Variant final
{
public:
    Variant() noexcept { VariantInit(&m_v); }
    ~Variant() { VariantClear(&m_v); }
    Variant(const Variant &) = delete;
    Variant &operator=(const Variant &) = delete;

    VARIANT *get() noexcept { return &m_v; }
    const VARIANT *get() const noexcept { return &m_v; }

private:
    VARIANT m_v;
};

// Owns the strings an EXCEPINFO may carry back from Invoke.
class ExcepInfo final
{
public:
    ExcepInfo() noexcept
        : m_info()
    { }
    ~ExcepInfo()
    {
        SysFreeString(m_info.bstrSource);
        SysFreeString(m_info.bstrDescription);
        SysFreeString(m_info.bstrHelpFile);
    }
    ExcepInfo(const ExcepInfo &) = delete;
    ExcepInfo &operator=(const ExcepInfo &) = delete;

    EXCEPINFO *get() noexcept { return &m_info; }

private:
    EXCEPINFO m_info;
};

// Lossless conversions between the key access layer's UTF-8 and the component's UTF-16; text
// that is not valid in its encoding throws KeyError rather than being altered.
std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);
Bstr toBstr(std::string_view utf8);
std::string fromBstr(BSTR s);

} // namespace keyaccess::com
