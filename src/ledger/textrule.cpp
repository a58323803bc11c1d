#include "textrule.h"

#include "reportcharacters.h"

#include <QList>

// The server repeats this check (ledger_text_problem, ledger steps 5 and 10) with the same
// messages; the cases in tests/support/textcases.h test both.
namespace ledger {

namespace {

bool isTag(char32_t c)
{
    return c >= 0xE0000 && c <= 0xE007F;
}

// Characters that change how the text around them shows, or show as nothing: controls, the
// zero-width characters, the direction marks, embeddings, overrides and isolates, the soft
// hyphen, the line and paragraph separators and the tag characters.
bool isInvisible(char32_t c)
{
    switch (c) {
    case 0x00AD:
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
    case 0x202A:
    case 0x202B:
    case 0x202C:
    case 0x202D:
    case 0x202E:
    case 0x2060:
    case 0x2066:
    case 0x2067:
    case 0x2068:
    case 0x2069:
    case 0xFEFF: return true;
    default: break;
    }
    return QChar::category(c) == QChar::Other_Control || isTag(c);
}

// The character's own name, or nothing for a character that has none here.
QString knownName(char32_t c)
{
    switch (c) {
    case 0x0000: return QStringLiteral(u"空字符");
    case 0x0009: return QStringLiteral(u"制表符");
    case 0x000A: return QStringLiteral(u"换行符");
    case 0x000D: return QStringLiteral(u"回车符");
    case 0x001B: return QStringLiteral(u"退出符（ESC）");
    case 0x0020: return QStringLiteral(u"空格");
    case 0x00A0: return QStringLiteral(u"不换行空格");
    case 0x00AD: return QStringLiteral(u"软连字符");
    case 0x3000: return QStringLiteral(u"全角空格");
    case 0x200B: return QStringLiteral(u"零宽空格");
    case 0x200C: return QStringLiteral(u"零宽不连字");
    case 0x200D: return QStringLiteral(u"零宽连字");
    case 0x2060: return QStringLiteral(u"零宽不换行符");
    case 0xFEFF: return QStringLiteral(u"零宽不换行空格（BOM）");
    case 0x2028: return QStringLiteral(u"行分隔符");
    case 0x2029: return QStringLiteral(u"段分隔符");
    case 0x200E: return QStringLiteral(u"从左到右标记");
    case 0x200F: return QStringLiteral(u"从右到左标记");
    case 0x202A: return QStringLiteral(u"从左到右嵌入符");
    case 0x202B: return QStringLiteral(u"从右到左嵌入符");
    case 0x202C: return QStringLiteral(u"方向嵌入结束符");
    case 0x202D: return QStringLiteral(u"从左到右覆盖符");
    case 0x202E: return QStringLiteral(u"从右到左覆盖符");
    case 0x2066: return QStringLiteral(u"从左到右隔离符");
    case 0x2067: return QStringLiteral(u"从右到左隔离符");
    case 0x2068: return QStringLiteral(u"首强字符隔离符");
    case 0x2069: return QStringLiteral(u"方向隔离结束符");
    default: break;
    }
    return isTag(c) ? QStringLiteral(u"标签字符") : QString();
}

// `other` names a character that has no name of its own and is no blank.
QString characterName(char32_t c, const QString &other)
{
    if (QString name = knownName(c); !name.isEmpty())
        return name;
    return QChar::isSpace(c) ? QStringLiteral(u"空白字符") : other;
}

QString codePoint(char32_t c)
{
    return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

// The most combining marks one character may carry: enough for Vietnamese, too few to draw a
// character over its neighbours' lines.
constexpr int kMaxMarks = 3;

bool isMark(char32_t c)
{
    return QChar::isMark(c);
}

} // namespace

QString checkText(const QString &label, const QString &text)
{
    if (const qsizetype bytes = text.toUtf8().size(); bytes > kMaxTextBytes)
        return QStringLiteral(u"%1太长（%2 个字节），最多 %3 个字节，请缩短。")
            .arg(label)
            .arg(bytes)
            .arg(kMaxTextBytes);
    // By code point: a character beyond U+FFFF (an emoji, a tag) is two QChars.
    const QList<uint> codes = text.toUcs4();
    for (const char32_t c : codes)
        if (isInvisible(c))
            return QStringLiteral(u"%1含有%2（%3），请删去。")
                .arg(label, characterName(c, QStringLiteral(u"控制字符")), codePoint(c));
    if (!codes.isEmpty() && QChar::isSpace(codes.front()))
        return QStringLiteral(u"%1开头有%2（%3），请删去。")
            .arg(label, characterName(codes.front(), {}), codePoint(codes.front()));
    if (!codes.isEmpty() && QChar::isSpace(codes.back()))
        return QStringLiteral(u"%1末尾有%2（%3），请删去。")
            .arg(label, characterName(codes.back(), {}), codePoint(codes.back()));
    for (const char32_t c : codes)
        if (!reportPrints(c))
            return QStringLiteral(u"%1含有生产报告无法打印的%2（%3），请删去或换成其他字符。")
                .arg(label, characterName(c, QStringLiteral(u"字符")), codePoint(c));
    if (!codes.isEmpty() && isMark(codes.front()))
        return QStringLiteral(u"%1开头是附加符号（%2），它前面没有可以附加的字符，请删去。")
            .arg(label, codePoint(codes.front()));
    int stacked = 0;
    for (const char32_t c : codes) {
        stacked = isMark(c) ? stacked + 1 : 0;
        if (stacked > kMaxMarks)
            return QStringLiteral(
                u"%1中一个字符上叠加了 %2 个以上的附加符号（第 %3 个是 %4），请删去多余的。")
                .arg(label)
                .arg(kMaxMarks)
                .arg(kMaxMarks + 1)
                .arg(codePoint(c));
    }
    if (text.normalized(QString::NormalizationForm_C) != text)
        return QStringLiteral(u"%1不是 Unicode 标准组合形式（NFC）：字母和它的附加符号应合成一个"
                              u"字符，请重新输入。")
            .arg(label);
    // A mark NFC leaves alone has no composed character: the PDF gives it back beside its
    // letter, not on it.
    for (const char32_t c : codes)
        if (isMark(c))
            return QStringLiteral(u"%1含有单独的附加符号（%2），生产报告无法把它印在原位，"
                                  u"请换成合成好的字符或删去。")
                .arg(label, codePoint(c));
    return {};
}

QString storableText(const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral(u"；"));
    lines.replace(u'\n', QStringLiteral(u"；"));
    lines.replace(u'\r', QStringLiteral(u"；"));
    lines.replace(u'\t', u' ');
    QString shown;
    int stacked = 0;
    for (const char32_t c : lines.normalized(QString::NormalizationForm_C).toUcs4()) {
        stacked = isMark(c) ? stacked + 1 : 0;
        if (isMark(c) && (shown.isEmpty() || stacked > kMaxMarks))
            continue;
        if (isInvisible(c) || !reportPrints(c))
            shown += QStringLiteral("<") + codePoint(c) + QStringLiteral(">");
        else
            shown += QString::fromUcs4(&c, 1);
    }
    shown = shown.trimmed();
    while (!shown.isEmpty() && isMark(shown.toUcs4().front()))
        shown.remove(0, QChar::isHighSurrogate(shown.front().unicode()) ? 2 : 1);
    // Cut at a character, never inside one.
    while (shown.toUtf8().size() > kMaxTextBytes)
        shown.chop(shown.size() >= 2 && shown.back().isLowSurrogate() ? 2 : 1);
    return shown.trimmed();
}

QString shortened(const QString &text, qsizetype length)
{
    QString shown;
    qsizetype count = 0;
    for (const char32_t c : text.toUcs4()) {
        if (count == length)
            return shown + u'…';
        shown += isInvisible(c) ? QStringLiteral("<") + codePoint(c) + QStringLiteral(">")
                                : QString::fromUcs4(&c, 1);
        ++count;
    }
    return shown;
}

} // namespace ledger
