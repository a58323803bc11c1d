// Fuzz target for the text-to-integer conversion. Besides not crashing, every input must either
// convert or fail with overflow (6) or type mismatch (13); a converted value must survive a round
// trip through its text; and where a plain decimal or &H/&O number is short enough to be computed
// exactly another way, both ways must agree.

#include "fuzzcheck.h"

#include "keyaccess/convert.h"
#include "keyaccess/keyerror.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using keyaccess::KeyError;

namespace {

// What a conversion gives: a value, or the number of the error it fails with.
struct Outcome
{
    std::optional<std::int16_t> value;
    int error = 0;

    bool operator==(const Outcome &) const = default;
};

Outcome convert(std::string_view text)
{
    try {
        return {keyaccess::TextToInteger(text), 0};
    } catch (const KeyError &e) {
        return {std::nullopt, e.number()};
    }
}

Outcome fromWide(long double rounded)
{
    if (rounded < -32768.0L || rounded > 32767.0L)
        return {std::nullopt, keyaccess::errc::Overflow};
    return {static_cast<std::int16_t>(rounded), 0};
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A plain decimal ([+-]digits[.digits][e[+-]digits]) with at most 15 significant digits and a
// short exponent, computed with strtold and rounded half to even; nothing for anything else.
std::optional<Outcome> decimalOracle(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::string significant;
    bool anyDigit = false;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (isDigit(s[i])) {
            anyDigit = true;
            if (!significant.empty() || s[i] != '0')
                significant.push_back(s[i]);
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return std::nullopt;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E')
            return std::nullopt;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t exponentDigits = s.size() - i;
        if (exponentDigits == 0 || exponentDigits > 3)
            return std::nullopt;
        for (; i < s.size(); ++i) {
            if (!isDigit(s[i]))
                return std::nullopt;
        }
    }
    while (!significant.empty() && significant.back() == '0')
        significant.pop_back();
    if (significant.size() > 15)
        return std::nullopt;

    const std::string copy(s);
    const long double value = std::strtold(copy.c_str(), nullptr);
    if (std::isinf(value))
        return Outcome{std::nullopt, keyaccess::errc::Overflow};
    return fromWide(std::nearbyintl(value));
}

// &H / &O with 1 to 16 digits of the radix: up to 16 bits they wrap to an integer, up to 32 bits
// to a long, larger is an overflow.
std::optional<Outcome> radixOracle(std::string_view s)
{
    if (s.size() < 3 || s[0] != '&')
        return std::nullopt;
    int base = 0;
    if (s[1] == 'H' || s[1] == 'h')
        base = 16;
    else if (s[1] == 'O' || s[1] == 'o')
        base = 8;
    else
        return std::nullopt;
    const std::string_view digits = s.substr(2);
    if (digits.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error]
        = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    if (value <= 0xFFFF)
        return Outcome{static_cast<std::int16_t>(static_cast<std::uint16_t>(value)), 0};
    if (value <= 0xFFFFFFFF)
        return fromWide(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    return Outcome{std::nullopt, keyaccess::errc::Overflow};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const Outcome outcome = convert(text);

    FUZZ_REQUIRE(outcome.value.has_value() != (outcome.error != 0));
    FUZZ_REQUIRE(outcome.value || outcome.error == keyaccess::errc::Overflow
        || outcome.error == keyaccess::errc::TypeMismatch);
    if (outcome.value)
        FUZZ_REQUIRE(convert(keyaccess::IntegerToText(*outcome.value)) == outcome);

    const std::string_view number = trimmed(text);
    if (const auto expected = radixOracle(number))
        FUZZ_REQUIRE(outcome == *expected);
    else if (number.empty() || number[0] != '&') {
        if (const auto decimal = decimalOracle(number))
            FUZZ_REQUIRE(outcome == *decimal);
    }
    return 0;
}
