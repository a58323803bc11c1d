#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keyaccess {

// Text to a 16-bit signed integer the way the platform's ordinary numeric conversion does it:
// blanks around the number, an optional sign, a decimal fraction and exponent, or an &H / &O
// prefix; halves round to even. Throws KeyError 13 (type mismatch) for anything else and
// KeyError 6 (overflow) outside -32768..32767 after rounding.
std::int16_t TextToInteger(std::string_view text);

// Plain decimal, a minus sign for negative values, no leading blank.
std::string IntegerToText(std::int16_t value);

} // namespace keyaccess

// Flag text ("0" / "1") of the boolean properties.
namespace App {

// Trimmed of blanks at both ends, "0" is false; anything else, the empty text included, is true.
bool FlagFromText(std::string_view text);
// false gives "0", true gives "1".
std::string FlagToText(bool value);

} // namespace App
