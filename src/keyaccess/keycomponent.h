#pragma once

#include "keyaccess/licencerecord.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace keyaccess {

inline constexpr std::string_view kKeyComponentClassId = "{73978CC1-EC3B-4990-A148-B6E8F6A7CD67}";
inline constexpr std::string_view kKeyComponentInterfaceId
    = "{D508F01C-8964-4FB1-8902-D9575630E57F}";

// The only data path the tool ever hands to the component.
inline constexpr std::string_view kDataPath = R"(E:\DuVude\vididozuzov\Test\)";

// The key component: the licence record's properties, and the three methods that move it
// between the instance and the key. Every failure is thrown as KeyError. An instance lives
// for one command; destroying it releases it.
class KeyComponent
{
public:
    virtual ~KeyComponent() = default;

    virtual Value get(Property p) = 0;
    // Throws when p is not writable.
    virtual void put(Property p, const Value &v) = 0;

    virtual void SetDataPath(const std::string &path) = 0;
    virtual void WriteKey() = 0;
    virtual void ReadKey() = 0;

    // Typed access; a value of another type than asked for is a type mismatch.
    std::string getText(Property p);
    std::int16_t getInteger(Property p);
    bool getFlag(Property p);
};

// Creates a fresh component instance for the given class identifier.
using KeyFactory = std::function<std::unique_ptr<KeyComponent>(std::string_view classId)>;

// Creates the key component the windows use.
std::unique_ptr<KeyComponent> createKeyComponent(const KeyFactory &factory);

} // namespace keyaccess
