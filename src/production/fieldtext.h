#pragma once

#include <QString>

namespace production {

// Empty when `text` may stand in the ledger as a serial, an order number or a customer: no
// control character (NUL, TAB, CR, LF, ESC …), zero-width character (U+200B–U+200D, U+2060,
// U+FEFF), direction mark, embedding, override or isolate (U+200E, U+200F, U+202A–U+202E,
// U+2066–U+2069), soft hyphen (U+00AD), line or paragraph separator or tag character
// (U+E0000–U+E007F) anywhere; no blank (U+0020, U+3000 …) at either end; and only characters the
// production report prints as themselves (reportPrints()). Otherwise the operator's message,
// which names the character: "序列号含有制表符（U+0009），请删去。". `label` names the field.
// The server's ledger_text_problem() gives the same message for the same text.
QString checkText(const QString &label, const QString &text);

// A value as a message may quote it: at most `length` characters, then "…"; the characters
// checkText() calls invisible shown as <U+0009>, so that a message never carries a control or
// direction character.
QString shortened(const QString &text, qsizetype length = 40);

} // namespace production
