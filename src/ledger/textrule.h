#pragma once

#include <QString>

namespace ledger {

// The most UTF-8 bytes of any text the ledger stores: a serial, a station, an order number, a
// customer, an error's description, differences, a key's detail.
inline constexpr qsizetype kMaxTextBytes = 2048;

// Empty when `text` may stand in the ledger: at most kMaxTextBytes bytes; no control character
// (NUL, TAB, CR, LF, ESC …), zero-width character (U+200B–U+200D, U+2060, U+FEFF), direction
// mark, embedding, override or isolate (U+200E, U+200F, U+202A–U+202E, U+2066–U+2069), soft
// hyphen (U+00AD), line or paragraph separator or tag character (U+E0000–U+E007F) anywhere; no
// blank (U+0020, U+3000 …) at either end; only characters the production report prints as
// themselves (reportPrints()); no combining mark at the start, no more than three on one
// character, none that NFC leaves uncomposed; and in Unicode NFC, so that the text reads back from
// a PDF as it is stored. Otherwise the operator's message, which names the character:
// "序列号含有制表符（U+0009），请删去。". `label` names the field. The server's
// ledger_text_problem() gives the same message for the same text.
QString checkText(const QString &label, const QString &text);

// A text the program itself stores (a component's error, a read-back's differences, a key's
// detail) made to pass checkText(): in NFC, line breaks as "；", the characters the rule refuses
// shown as <U+0009>, blanks at the ends and marks that cannot stand dropped, cut to
// kMaxTextBytes.
QString storableText(const QString &text);

// A value as a message may quote it: at most `length` characters, then "…"; the characters
// checkText() calls invisible shown as <U+0009>, so that a message never carries a control or
// direction character.
QString shortened(const QString &text, qsizetype length = 40);

} // namespace ledger
