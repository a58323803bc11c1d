/*
 * Implements ComponentRegistry over the Windows registry, and turns a registered server path into
 * a file this program can reach and read the bitness of. Reads try each path under HKLM first and
 * then under HKCU, in the 32- or 64-bit view that viewFlag picks relative to this program's own
 * bitness; writes and deletes go to HKLM only. Key owns one opened handle and closes it in its
 * destructor, so each early return or continue releases it. serverFile unquotes and expands a path
 * and, for the other view seen from a 64-bit program, moves System32 to the WOW64 system folder.
 */
#include "comregistry.h"

#include "comsupport.h"

#include "keyaccess/activation.h"

#include <windows.h>

#include <cwctype>
#include <fstream>
#include <optional>

namespace keyaccess::com {

namespace {

constexpr bool kProgram64Bit = sizeof(void *) == 8;

REGSAM viewFlag(RegistryView view)
{
    // In a 64-bit program This gives true == true, the 64-bit view, and Other gives false == true,
    // the 32-bit view; in a 32-bit program This gives the 32-bit view and Other the 64-bit one.
    const bool sixtyFour = (view == RegistryView::This) == kProgram64Bit;
    return sixtyFour ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

RegistryResult resultOf(LONG status)
{
    switch (status) {
    case ERROR_SUCCESS: return RegistryResult::Ok;
    // A missing key and a missing parent both read as NotFound.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return RegistryResult::NotFound;
    case ERROR_ACCESS_DENIED: return RegistryResult::AccessDenied;
    default: return RegistryResult::Failed;
    }
}

class Key final
{
public:
    Key() = default;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    // The address that RegOpenKeyExW or RegCreateKeyExW fills; each Key here is filled once and
    // closed by the destructor.
    HKEY *put() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

class MachineRegistry final : public ComponentRegistry
{
public:
    bool keyExists(RegistryView view, const std::string &path) override
    {
        // A key found under either root counts as existing.
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            Key key;
            if (RegOpenKeyExW(root, toUtf16(path).c_str(), 0, KEY_READ | viewFlag(view), key.put())
                == ERROR_SUCCESS)
                return true;
        }
        return false;
    }

    std::optional<std::string> value(
        RegistryView view, const std::string &path, const std::string &name) override
    {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            Key key;
            if (RegOpenKeyExW(root, toUtf16(path).c_str(), 0, KEY_READ | viewFlag(view), key.put())
                != ERROR_SUCCESS)
                continue;
            const std::wstring wideName = toUtf16(name);
            DWORD type = 0;
            DWORD size = 0;
            // This first query passes no buffer and learns only the type and byte size; a value
            // missing under HKLM falls through to HKCU.
            if (RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, nullptr, &size)
                != ERROR_SUCCESS)
                continue;
            // A value of any other type still exists, so it reads as an empty string rather than
            // as nothing.
            if (type != REG_SZ && type != REG_EXPAND_SZ)
                return std::string();
            // One wchar_t more than the stored bytes hold, so the text is null-terminated even
            // when the stored data is not: 10 bytes give a buffer of 6.
            std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
            if (RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type,
                    reinterpret_cast<BYTE *>(text.data()), &size)
                != ERROR_SUCCESS)
                continue;
            // Cuts at the first null, dropping the stored terminator and the spare one: "abcd"
            // stored in 10 bytes becomes 4 characters.
            text.resize(wcsnlen(text.c_str(), text.size()));
            return toUtf8(text);
        }
        return std::nullopt;
    }

    RegistryResult setValue(RegistryView view, const std::string &path, const std::string &name,
        const std::string &text) override
    {
        Key key;
        // Opens the key, creating it when it does not exist.
        LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, toUtf16(path).c_str(), 0, nullptr, 0,
            KEY_SET_VALUE | viewFlag(view), nullptr, key.put(), nullptr);
        if (status != ERROR_SUCCESS)
            return resultOf(status);
        const std::wstring wideName = toUtf16(name);
        const std::wstring wideText = toUtf16(text);
        // The byte count includes the terminating null: "ab" is stored as 6 bytes.
        status = RegSetValueExW(key.get(), wideName.c_str(), 0, REG_SZ,
            reinterpret_cast<const BYTE *>(wideText.c_str()),
            static_cast<DWORD>((wideText.size() + 1) * sizeof(wchar_t)));
        return resultOf(status);
    }

    RegistryResult deleteValue(
        RegistryView view, const std::string &path, const std::string &name) override
    {
        Key key;
        const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, toUtf16(path).c_str(), 0,
            KEY_SET_VALUE | viewFlag(view), key.put());
        if (status != ERROR_SUCCESS)
            return resultOf(status);
        // A value that is already absent comes back as NotFound.
        return resultOf(RegDeleteValueW(key.get(), toUtf16(name).c_str()));
    }

    bool keyIsEmpty(RegistryView view, const std::string &path) override
    {
        Key key;
        // A key that cannot be opened, or whose counts cannot be read, is reported as not empty.
        if (RegOpenKeyExW(
                HKEY_LOCAL_MACHINE, toUtf16(path).c_str(), 0, KEY_READ | viewFlag(view), key.put())
            != ERROR_SUCCESS)
            return false;
        DWORD subkeys = 0;
        DWORD values = 0;
        if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                &values, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            return false;
        return subkeys == 0 && values == 0;
    }

    RegistryResult deleteKey(RegistryView view, const std::string &path) override
    {
        // RegDeleteKeyExW deletes only a key that has no subkeys.
        return resultOf(
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, toUtf16(path).c_str(), viewFlag(view), 0));
    }

    bool writable() override
    {
        // The right that --surrogate needs, asked for directly: an elevated administrator's.
        Key key;
        // The 64-bit view is asked for whatever view the other methods use.
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes", 0,
                   KEY_CREATE_SUB_KEY | KEY_SET_VALUE | KEY_WOW64_64KEY, key.put())
            == ERROR_SUCCESS;
    }
};

bool startsWithFolder(const std::wstring &path, const std::wstring &folder)
{
    // The path must be longer than the folder and continue with a backslash, so the folder itself
    // or "System32x\a" do not match; letters compare without regard to case.
    if (folder.empty() || path.size() <= folder.size() || path[folder.size()] != L'\\')
        return false;
    for (std::size_t i = 0; i < folder.size(); ++i)
        if (std::towlower(path[i]) != std::towlower(folder[i]))
            return false;
    return true;
}

} // namespace

std::unique_ptr<ComponentRegistry> machineRegistry()
{
    return std::make_unique<MachineRegistry>();
}

std::string serverFile(const std::string &registered, RegistryView view)
{
    std::wstring path = toUtf16(registered);
    // A registered path may be quoted.
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
        path = path.substr(1, path.size() - 2);
    wchar_t expanded[MAX_PATH * 2];
    const DWORD length = ExpandEnvironmentStringsW(path.c_str(), expanded, MAX_PATH * 2);
    // The returned length includes the terminator; zero (failure) or a length beyond the buffer
    // leaves the path unexpanded.
    if (length > 0 && length <= MAX_PATH * 2)
        path = expanded;
    // A 32-bit DLL registered as System32\… lives in SysWOW64 as a 64-bit program sees it.
    if (view == RegistryView::Other && kProgram64Bit) {
        wchar_t system[MAX_PATH];
        wchar_t wow[MAX_PATH];
        const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
        const UINT wowLength = GetSystemWow64DirectoryW(wow, MAX_PATH);
        // A failed or too-long system directory gives an empty folder, which startsWithFolder
        // never matches.
        const std::wstring systemFolder(system, systemLength < MAX_PATH ? systemLength : 0);
        if (wowLength > 0 && wowLength < MAX_PATH && startsWithFolder(path, systemFolder))
            path = std::wstring(wow, wowLength) + path.substr(systemFolder.size());
    }
    return toUtf8(path);
}

std::optional<int> fileBitness(const std::string &path)
{
    std::ifstream in(toUtf16(path).c_str(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string header(4096, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    // A file shorter than 4096 bytes leaves only what was read, and peBitness judges from that.
    header.resize(static_cast<std::size_t>(in.gcount()));
    return peBitness(header);
}

} // namespace keyaccess::com
