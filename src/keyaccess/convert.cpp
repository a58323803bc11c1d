#include "convert.h"

#include "keyaccess/keyerror.h"

#include <cstdint>
#include <string>

namespace keyaccess {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::int16_t checked(std::int64_t v)
{
    if (v < INT16_MIN || v > INT16_MAX)
        throw KeyError::overflow();
    return static_cast<std::int16_t>(v);
}

// &H and &O literals: up to 16 bits they wrap to an integer (&HFFFF is -1), up to 32 bits to
// a long (&HFFFFFFFF is -1), larger is an overflow.
std::int16_t radixLiteral(std::string_view digits, unsigned radix)
{
    if (digits.empty())
        throw KeyError::typeMismatch();
    std::uint64_t v = 0;
    for (char c : digits) {
        unsigned d;
        if (isDigit(c))
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else
            throw KeyError::typeMismatch();
        if (d >= radix)
            throw KeyError::typeMismatch();
        v = v * radix + d;
        if (v > 0xFFFFFFFFu)
            throw KeyError::overflow();
    }
    if (v <= 0xFFFFu)
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    return checked(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
}

// A decimal number as its significant digits (leading zeros dropped) and how many of them stand
// before the decimal point (negative for leading zeros after it).
struct Decimal
{
    std::string digits;
    std::int64_t pointPos = 0;
};

// Reads the digits and the point from s[i]; i is left at the first character after them.
Decimal readMantissa(std::string_view s, std::size_t &i)
{
    Decimal number;
    bool anyDigit = false;
    bool seenPoint = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (isDigit(c)) {
            anyDigit = true;
            if (number.digits.empty() && c == '0') {
                if (seenPoint)
                    --number.pointPos;
                continue;
            }
            if (number.digits.size() < 64) // more digits cannot change the rounded result
                number.digits.push_back(c);
            else if (c != '0')
                number.digits.back() = number.digits.back() == '0' ? '1' : number.digits.back();
            if (!seenPoint)
                ++number.pointPos;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        throw KeyError::typeMismatch();
    return number;
}

// The exponent that may follow from s[i] ("E-3"), as a shift of the decimal point.
std::int64_t readExponent(std::string_view s, std::size_t i)
{
    if (i == s.size())
        return 0;
    if (s[i] != 'e' && s[i] != 'E')
        throw KeyError::typeMismatch();
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size())
        throw KeyError::typeMismatch();
    std::int64_t exponent = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i]))
            throw KeyError::typeMismatch();
        if (exponent < 100000)
            exponent = exponent * 10 + (s[i] - '0');
    }
    return negative ? -exponent : exponent;
}

// The whole number nearest to `number`, halves to the even one.
std::int64_t roundHalfEven(const Decimal &number)
{
    const std::string &digits = number.digits;
    const std::int64_t pointPos = number.pointPos;
    std::int64_t whole = 0;
    for (std::int64_t k = 0; k < pointPos; ++k) {
        const auto idx = static_cast<std::size_t>(k);
        whole = whole * 10 + (idx < digits.size() ? digits[idx] - '0' : 0);
    }

    // The fraction starts at digit index pointPos (which may be negative: leading zeros).
    int firstFraction = 0;
    bool restNonZero = false;
    for (std::int64_t k = pointPos; k < static_cast<std::int64_t>(digits.size()); ++k) {
        const int d = k < 0 ? 0 : digits[static_cast<std::size_t>(k)] - '0';
        if (k == pointPos)
            firstFraction = d;
        else if (d != 0)
            restNonZero = true;
    }
    if (firstFraction > 5 || (firstFraction == 5 && (restNonZero || whole % 2 == 1)))
        ++whole;
    return whole;
}

// Works on the decimal digits themselves, so that very long numbers and halves are exact.
std::int16_t decimalLiteral(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::size_t i = 0;
    Decimal number = readMantissa(s, i);
    number.pointPos += readExponent(s, i);

    if (number.digits.empty())
        return 0;
    if (number.pointPos > 5)
        throw KeyError::overflow();
    const std::int64_t whole = roundHalfEven(number);
    return checked(negative ? -whole : whole);
}

} // namespace

std::int16_t TextToInteger(std::string_view text)
{
    const std::string_view s = trimBlanks(text);
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h')
            return radixLiteral(s.substr(2), 16);
        if (s[1] == 'O' || s[1] == 'o')
            return radixLiteral(s.substr(2), 8);
    }
    return decimalLiteral(s);
}

std::string IntegerToText(std::int16_t value)
{
    return std::to_string(value);
}

} // namespace keyaccess

namespace App {

bool FlagFromText(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text != "0";
}

std::string FlagToText(bool value)
{
    return value ? "1" : "0";
}

} // namespace App
