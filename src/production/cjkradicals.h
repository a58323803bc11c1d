#pragma once

namespace production {

// The ideograph that the report's Chinese face draws with the same glyph as this Kangxi radical
// or CJK radicals supplement character, or 0 where the radical has a glyph of its own.
char32_t ideographForRadical(char16_t code);

} // namespace production
