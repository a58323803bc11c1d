#pragma once

#include <stdexcept>
#include <string>

namespace keyaccess {

// The one way a failure of key access travels: an error number and a description
// text, the way the automation runtime reports errors to its callers.
class KeyError final : public std::runtime_error
{
public:
    KeyError(int number, std::string description);

    int number() const noexcept { return m_number; }
    const std::string &description() const noexcept { return m_description; }

    static KeyError typeMismatch(); // 13
    static KeyError overflow(); // 6
    static KeyError invalidArrayIndex(); // 381
    static KeyError cannotCreateObject(); // 429

private:
    int m_number;
    std::string m_description;
};

namespace errc {
inline constexpr int Overflow = 6;
inline constexpr int TypeMismatch = 13;
inline constexpr int InvalidArrayIndex = 381;
inline constexpr int CannotCreateObject = 429;
// The runtime's number for a server process that is gone (RPC_S_SERVER_UNAVAILABLE and kin).
inline constexpr int ComponentProcessEnded = 462;
} // namespace errc

} // namespace keyaccess
