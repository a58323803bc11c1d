#include "pdfradicals.h"

#include "cjkradicals.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace production {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

qsizetype skipSpace(const QByteArray &data, qsizetype pos)
{
    while (pos < data.size() && isSpace(data[pos]))
        ++pos;
    return pos;
}

// The unsigned decimal number at pos, moving pos past it.
std::optional<qint64> readNumber(const QByteArray &data, qsizetype &pos)
{
    const qsizetype start = pos;
    qint64 value = 0;
    while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && pos - start < 12)
        value = value * 10 + (data[pos++] - '0');
    if (pos == start)
        return std::nullopt;
    return value;
}

bool readKeyword(const QByteArray &data, qsizetype &pos, const char *keyword)
{
    pos = skipSpace(data, pos);
    if (!QByteArrayView(data).sliced(pos).startsWith(keyword))
        return false;
    pos += qstrlen(keyword);
    return true;
}

// Each match of re in text replaced by what make returns for it.
template <typename Make>
QString replaceEach(const QString &text, const QRegularExpression &re, Make make)
{
    QString result;
    qsizetype done = 0;
    for (const QRegularExpressionMatch &m : re.globalMatch(text)) {
        result += QStringView(text).sliced(done, m.capturedStart() - done);
        result += make(m);
        done = m.capturedEnd();
    }
    result += QStringView(text).sliced(done);
    return result;
}

// A character as the UTF-16BE hex digits a ToUnicode map writes.
QString utf16Hex(char32_t code)
{
    QString hex;
    for (const QChar c : QString::fromUcs4(&code, 1))
        hex += QStringLiteral("%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')).toUpper();
    return hex;
}

// One destination of the map, four hex digits or more: a radical that stands for an ideograph
// becomes that ideograph, anything else stays as it is.
QString destination(const QString &hex, bool *changed)
{
    bool ok = false;
    const uint code = hex.size() == 4 ? hex.toUInt(&ok, 16) : 0;
    const char32_t ideograph = ok ? ideographForRadical(char16_t(code)) : 0;
    if (!ideograph)
        return hex;
    *changed = true;
    return utf16Hex(ideograph);
}

// The ToUnicode map with its radicals replaced, or nothing where none stands for an ideograph.
std::optional<QByteArray> remapCMap(const QByteArray &cmap)
{
    static const QRegularExpression block(
        QStringLiteral(u"(beginbf(?:char|range))(.*?)(endbf(?:char|range))"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression hexCode(QStringLiteral(u"<([0-9A-Fa-f]*)>"));
    static const QRegularExpression range(QStringLiteral(
        u"<([0-9A-Fa-f]+)>(\\s*)<([0-9A-Fa-f]+)>(\\s*)(?:<([0-9A-Fa-f]+)>|\\[([^\\]]*)\\])"));
    static const QRegularExpression single(
        QStringLiteral(u"<([0-9A-Fa-f]+)>(\\s*)<([0-9A-Fa-f]+)>"));

    bool changed = false;
    const auto mapCodes = [&](const QRegularExpressionMatch &m) -> QString {
        return QStringLiteral(u"<%1>").arg(destination(m.captured(1), &changed));
    };
    const auto mapSingle = [&](const QRegularExpressionMatch &m) -> QString {
        return QStringLiteral(u"<%1>%2<%3>")
            .arg(m.captured(1), m.captured(2), destination(m.captured(3), &changed));
    };
    const auto mapRange = [&](const QRegularExpressionMatch &m) -> QString {
        const QString codes = QStringLiteral(u"<%1>%2<%3>%4")
                                  .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
        if (m.hasCaptured(6))
            return QStringLiteral(u"%1[%2]").arg(
                codes, replaceEach(m.captured(6), hexCode, mapCodes));
        const QString first = m.captured(5);
        const uint from = m.captured(1).toUInt(nullptr, 16);
        const uint to = m.captured(3).toUInt(nullptr, 16);
        bool ok = false;
        const uint start = first.size() == 4 ? first.toUInt(&ok, 16) : 0;
        if (!ok || to <= from || to - from > 0xFF || start + (to - from) > 0xFFFF)
            return QStringLiteral(u"%1<%2>").arg(codes, destination(first, &changed));
        // Consecutive glyphs for consecutive characters: any radical among them splits the run
        // into one destination a glyph.
        bool radical = false;
        for (uint c = start; c <= start + (to - from); ++c)
            radical = radical || ideographForRadical(char16_t(c));
        if (!radical)
            return m.captured(0);
        QStringList each;
        for (uint c = start; c <= start + (to - from); ++c)
            each << QStringLiteral(u"<%1>").arg(destination(utf16Hex(c), &changed));
        return QStringLiteral(u"%1[%2]").arg(codes, each.join(u' '));
    };
    const auto mapBlock = [&](const QRegularExpressionMatch &m) -> QString {
        const bool isRange = m.captured(1).endsWith(u"range");
        const QString entries = isRange ? replaceEach(m.captured(2), range, mapRange)
                                        : replaceEach(m.captured(2), single, mapSingle);
        return m.captured(1) + entries + m.captured(3);
    };
    const QString text = replaceEach(QString::fromLatin1(cmap), block, mapBlock);
    if (!changed)
        return std::nullopt;
    return text.toLatin1();
}

struct Replacement
{
    qsizetype start;
    qsizetype end;
    QByteArray bytes;
};

// A ToUnicode object as Qt writes it (a direct length, no filter) rewritten from its dictionary
// to the end of its data; nothing if it is not one or needs no change.
std::optional<Replacement> remapToUnicode(const QByteArray &pdf, qsizetype offset)
{
    static const QRegularExpression lengthOnly(QStringLiteral(u"^\\s*/Length\\s+(\\d+)\\s*$"));
    qsizetype pos = offset;
    if (!readNumber(pdf, pos))
        return std::nullopt;
    pos = skipSpace(pdf, pos);
    if (!readNumber(pdf, pos) || !readKeyword(pdf, pos, "obj") || !readKeyword(pdf, pos, "<<"))
        return std::nullopt;
    const qsizetype start = pos - 2;
    const qsizetype dictionaryEnd = pdf.indexOf(">>", pos);
    if (dictionaryEnd < 0)
        return std::nullopt;
    const QRegularExpressionMatch length = lengthOnly.match(
        QString::fromLatin1(QByteArrayView(pdf).sliced(pos, dictionaryEnd - pos)));
    pos = dictionaryEnd + 2;
    if (!length.hasMatch() || !readKeyword(pdf, pos, "stream"))
        return std::nullopt;
    if (pdf.mid(pos, 2) == "\r\n")
        pos += 2;
    else if (pdf.mid(pos, 1) == "\n")
        pos += 1;
    else
        return std::nullopt;
    const qint64 size = length.captured(1).toLongLong();
    qsizetype end = pos + size;
    if (size < 0 || end > pdf.size() || !readKeyword(pdf, end, "endstream"))
        return std::nullopt;
    const std::optional<QByteArray> cmap = remapCMap(pdf.mid(pos, size));
    if (!cmap)
        return std::nullopt;
    return Replacement{start, pos + size,
        "<< /Length " + QByteArray::number(cmap->size()) + " >>\nstream\n" + *cmap};
}

// The one cross-reference table at the end, as Qt writes it: "xref", sections of 20-byte
// entries, then the trailer without /Prev.
struct CrossReferences
{
    qint64 xref = 0; // where the table starts
    qsizetype numberStart = 0; // the number after "startxref"
    qsizetype numberEnd = 0;
    std::map<qsizetype, qsizetype> entries; // entry's position in the table -> object offset
    std::map<qint64, qsizetype> objects; // object number -> offset
};

std::optional<CrossReferences> readCrossReferences(const QByteArray &pdf)
{
    const qsizetype startxref = pdf.lastIndexOf("startxref");
    if (startxref < 0)
        return std::nullopt;
    CrossReferences table;
    table.numberStart = skipSpace(pdf, startxref + 9);
    table.numberEnd = table.numberStart;
    const std::optional<qint64> xref = readNumber(pdf, table.numberEnd);
    qsizetype pos = xref ? *xref : -1;
    if (!xref || *xref >= startxref || !readKeyword(pdf, pos, "xref"))
        return std::nullopt;
    table.xref = *xref;
    for (;;) {
        pos = skipSpace(pdf, pos);
        if (QByteArrayView(pdf).sliced(pos).startsWith("trailer"))
            break;
        const std::optional<qint64> first = readNumber(pdf, pos);
        pos = skipSpace(pdf, pos);
        const std::optional<qint64> count = readNumber(pdf, pos);
        pos = skipSpace(pdf, pos);
        if (!first || !count || pos + *count * 20 > startxref)
            return std::nullopt;
        for (qint64 i = 0; i < *count; ++i, pos += 20) {
            qsizetype field = pos;
            const std::optional<qint64> offset = readNumber(pdf, field);
            if (!offset || field != pos + 10 || *offset >= *xref)
                return std::nullopt;
            if (pdf[pos + 17] == 'n') {
                table.entries[pos] = *offset;
                table.objects[*first + i] = *offset;
            }
        }
    }
    if (pdf.indexOf("/Prev", pos) >= 0 && pdf.indexOf("/Prev", pos) < startxref)
        return std::nullopt;
    return table;
}

// The ToUnicode maps named by the font dictionaries, rewritten, in the order they stand; empty
// when none needs a change or two would overlap. Only the text before a stream's data is read,
// so no binary data is taken for a name.
std::vector<Replacement> toUnicodeReplacements(
    const QByteArray &pdf, const std::map<qint64, qsizetype> &objects)
{
    static const QRegularExpression toUnicode(QStringLiteral(u"/ToUnicode\\s+(\\d+)\\s+0\\s+R"));
    std::vector<Replacement> replacements;
    std::set<qint64> maps;
    for (const auto &[number, offset] : objects) {
        qsizetype end = pdf.indexOf("stream", offset);
        const qsizetype endobj = pdf.indexOf("endobj", offset);
        if (end < 0 || (endobj >= 0 && endobj < end))
            end = endobj;
        const QString dictionary = QString::fromLatin1(
            QByteArrayView(pdf).sliced(offset, std::max(end, offset) - offset));
        const QRegularExpressionMatch m = toUnicode.match(dictionary);
        const auto target = m.hasMatch() ? objects.find(m.captured(1).toLongLong()) : objects.end();
        if (target == objects.end() || !maps.insert(target->first).second)
            continue;
        if (std::optional<Replacement> r = remapToUnicode(pdf, target->second))
            replacements.push_back(*r);
    }
    std::sort(replacements.begin(), replacements.end(),
        [](const Replacement &a, const Replacement &b) { return a.start < b.start; });
    for (std::size_t i = 1; i < replacements.size(); ++i) {
        if (replacements[i].start < replacements[i - 1].end)
            return {};
    }
    return replacements;
}

} // namespace

QByteArray mapRadicalsToIdeographs(const QByteArray &pdf)
{
    const std::optional<CrossReferences> table = readCrossReferences(pdf);
    if (!table)
        return pdf;
    const std::vector<Replacement> replacements = toUnicodeReplacements(pdf, table->objects);
    if (replacements.empty())
        return pdf;
    const auto moved = [&](qsizetype offset) {
        qsizetype result = offset;
        for (const Replacement &r : replacements) {
            if (r.end <= offset)
                result += r.bytes.size() - (r.end - r.start);
        }
        return result;
    };

    // The table and startxref lie after every object, so they are rewritten first and the
    // objects, from the last, after them.
    QByteArray result = pdf;
    result.replace(table->numberStart, table->numberEnd - table->numberStart,
        QByteArray::number(moved(table->xref)));
    for (const auto &[position, offset] : table->entries) {
        const QByteArray field = QByteArray::number(moved(offset)).rightJustified(10, '0');
        if (field.size() != 10)
            return pdf;
        result.replace(position, 10, field);
    }
    for (auto r = replacements.rbegin(); r != replacements.rend(); ++r)
        result.replace(r->start, r->end - r->start, r->bytes);
    return result;
}

} // namespace production
