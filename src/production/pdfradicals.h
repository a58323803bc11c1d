#pragma once

#include <QByteArray>

namespace production {

// Qt's PDF writer tells readers which character each glyph stands for by the lowest code point
// that reaches the glyph, so an ideograph that shares its glyph with a radical (户 and ⼾, 生 and
// ⽣, 页 and ⻚) comes out of a copy, a search or pdftotext as the radical. This returns the PDF
// with those glyphs mapped back to their ideographs and the cross-reference table moved to
// match; nothing drawn changes. A PDF it cannot read as Qt writes it comes back unchanged.
QByteArray mapRadicalsToIdeographs(const QByteArray &pdf);

} // namespace production
