#pragma once

#include <QString>

namespace production {

// Empty when `text` may stand in the ledger as a serial, an order number or a customer: no
// control character (NUL, TAB, CR, LF, ESC …), no zero-width character (U+200B–U+200D, U+2060,
// U+FEFF) anywhere, no blank (U+0020, U+3000 …) at either end. Otherwise the operator's message,
// which names the character: "序列号含有制表符（U+0009），请删去。". `label` names the field.
QString checkText(const QString &label, const QString &text);

// A value as a message may quote it: at most `length` characters, then "…"; invisible
// characters shown as <U+0009>, so that a message never carries a control character.
QString shortened(const QString &text, qsizetype length = 40);

} // namespace production
