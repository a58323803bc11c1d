/*
 * Checks the text of a field for characters an operator cannot see and for whitespace at its
 * edges, and shortens text for messages. checkText looks for invisible characters anywhere first
 * (controls, zero-width marks, line and paragraph separators), then for a leading and then a
 * trailing space, and returns a message naming the label, the character's name and its U+ code
 * point; an empty result means the text passes. shortened cuts text to a length and shows each
 * invisible character as its code point in angle brackets.
 */
#include "fieldtext.h"

namespace production {

namespace {

bool isZeroWidth(char16_t c)
{
    // These are format characters, not controls, so the Other_Control test in isInvisible would
    // miss them without this list.
    return (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

bool isInvisible(QChar c)
{
    // Tab, newline, ESC and the other C0 and C1 controls fall under Other_Control; U+2028 and
    // U+2029 have categories of their own, so they are named here.
    return c.category() == QChar::Other_Control || isZeroWidth(c.unicode()) || c.unicode() == 0x2028
        || c.unicode() == 0x2029;
}

QString characterName(QChar c)
{
    switch (c.unicode()) {
    case 0x0000: return QStringLiteral(u"空字符");
    case 0x0009: return QStringLiteral(u"制表符");
    case 0x000A: return QStringLiteral(u"换行符");
    case 0x000D: return QStringLiteral(u"回车符");
    case 0x001B: return QStringLiteral(u"退出符（ESC）");
    case 0x0020: return QStringLiteral(u"空格");
    case 0x00A0: return QStringLiteral(u"不换行空格");
    case 0x3000: return QStringLiteral(u"全角空格");
    case 0x200B: return QStringLiteral(u"零宽空格");
    case 0x200C: return QStringLiteral(u"零宽不连字");
    case 0x200D: return QStringLiteral(u"零宽连字");
    case 0x2060: return QStringLiteral(u"零宽不换行符");
    case 0xFEFF: return QStringLiteral(u"零宽不换行空格（BOM）");
    case 0x2028: return QStringLiteral(u"行分隔符");
    case 0x2029: return QStringLiteral(u"段分隔符");
    default: break;
    }
    // Only a space-like character reported by the edge checks, or an unnamed control, reaches this
    // fallback.
    return c.isSpace() ? QStringLiteral(u"空白字符") : QStringLiteral(u"控制字符");
}

QString codePoint(QChar c)
{
    // Pads to at least four hex digits and upper-cases the whole string, so a tab gives U+0009 and
    // the BOM gives U+FEFF.
    return QStringLiteral("U+%1")
        .arg(static_cast<uint>(c.unicode()), 4, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

QString checkText(const QString &label, const QString &text)
{
    // Invisible characters win over edge spaces: a text starting with a tab is reported as
    // containing a tab, not as starting with one.
    for (const QChar c : text)
        if (isInvisible(c))
            return QStringLiteral(u"%1含有%2（%3），请删去。")
                .arg(label, characterName(c), codePoint(c));
    // QChar::isSpace also covers the no-break and full-width spaces, so those are caught at either
    // edge too.
    if (!text.isEmpty() && text.front().isSpace())
        return QStringLiteral(u"%1开头有%2（%3），请删去。")
            .arg(label, characterName(text.front()), codePoint(text.front()));
    if (!text.isEmpty() && text.back().isSpace())
        return QStringLiteral(u"%1末尾有%2（%3），请删去。")
            .arg(label, characterName(text.back()), codePoint(text.back()));
    return {};
}

QString shortened(const QString &text, qsizetype length)
{
    QString shown;
    qsizetype count = 0;
    for (const QChar c : text) {
        // The ellipsis is added only when characters remain past `length`, so a text of exactly
        // `length` characters comes back whole; an invisible character expanded to its code point
        // still counts as one.
        if (count == length)
            return shown + u'…';
        shown += isInvisible(c) ? QStringLiteral("<") + codePoint(c) + QStringLiteral(">")
                                : QString(c);
        ++count;
    }
    return shown;
}

} // namespace production
