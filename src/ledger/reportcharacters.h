#pragma once

namespace ledger {

// Whether the production report prints this character as itself: its fonts draw it, and the text
// read back out of the PDF (a copy, a search, pdftotext) is this character, in its place. Written
// from the fonts and Unicode data by scripts/report-characters, with the server's copy.
bool reportPrints(char32_t code);

} // namespace ledger
