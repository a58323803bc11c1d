/*
 * Reads CSV rows from a seekable device in bounded memory. On the first next(), decide() checks
 * the file's size and looks for a UTF-8 mark. Without a mark, it scans the whole file as UTF-8
 * and, if needed, as GB18030, then rewinds to read the rows. readChunk hands out bytes cut at line
 * ends, tracking the line each chunk starts on and enforcing the file and line limits. loadText
 * decodes a chunk into m_text, which next() walks one character at a time, with peek() crossing
 * into the next chunk. After fail(), every later call returns false.
 */
#include "csvreader.h"

#include "gb18030.h"

#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace production {

namespace {

// Large enough that a file is read in few steps, small enough that a progress bar moves.
constexpr qsizetype kChunkBytes = 256 * 1024;

} // namespace

CsvReader::CsvReader(QIODevice &input, Limits limits, Progress progress)
    : m_input(input)
    , m_limits(limits)
    , m_progress(std::move(progress))
{ }

CsvReader::~CsvReader() = default;

// Empty while the encoding is undecided.
QString CsvReader::encoding() const
{
    switch (m_encoding) {
    case Encoding::Utf8: return QStringLiteral("UTF-8");
    case Encoding::Gb18030: return QStringLiteral("GB18030");
    case Encoding::Undecided: break;
    }
    return {};
}

// Always false, so callers can `return fail(...)`. Setting m_atEnd stops next() and peek() from
// loading more.
bool CsvReader::fail(const QString &message)
{
    m_error = message;
    m_atEnd = true;
    return false;
}

// Called after each scan so the rows are read from the start again. The three mark bytes are
// skipped and counted in m_read, so progress and the file limit include them.
bool CsvReader::rewind()
{
    m_pending.clear();
    m_pendingLine = 1;
    m_read = 0;
    m_inputDone = false;
    if (!m_input.seek(0))
        return fail(QStringLiteral(u"读文件时出错：%1。请再试一次。").arg(m_input.errorString()));
    if (m_bom) {
        m_input.read(3);
        m_read = 3;
    }
    return true;
}

// While input remains, only whole lines are handed out, once m_pending holds at least kChunkBytes.
// For example, 300 KB pending with its last line end at byte 299,990 gives a 299,991-byte chunk
// and leaves 9 bytes. At the end of input, an unterminated last line comes out alone.
bool CsvReader::readChunk(QByteArray &chunk)
{
    for (;;) {
        const qsizetype end = m_pending.lastIndexOf('\n');
        if (end >= 0 && (m_pending.size() >= kChunkBytes || m_inputDone)) {
            chunk = m_pending.left(end + 1);
            m_pending.remove(0, end + 1);
            m_pendingLine += static_cast<int>(chunk.count('\n'));
            return true;
        }
        if (m_inputDone) {
            if (m_pending.isEmpty())
                return false;
            chunk = std::exchange(m_pending, {});
            return true;
        }
        // Deciding the encoding reads the file first; the bar counts the reading of its rows.
        const qint64 done = m_encoding == Encoding::Undecided ? 0 : m_read;
        if (m_progress && !m_progress(done, m_size)) {
            m_cancelled = true;
            m_atEnd = true;
            return false;
        }
        const QByteArray bytes = m_input.read(kChunkBytes);
        // An empty read before the end is a device fault. At the end, looping again flushes what
        // is pending.
        if (bytes.isEmpty()) {
            if (!m_input.atEnd())
                return fail(
                    QStringLiteral(u"读文件时出错：%1。请再试一次。").arg(m_input.errorString()));
            m_inputDone = true;
            continue;
        }
        m_read += bytes.size();
        // Bounds the bytes actually read, not only the size decide() saw.
        if (m_read > m_limits.fileBytes)
            return fail(QStringLiteral(u"文件超过了 %1 MB，生产单的文件用不了这么大，"
                                       u"请检查是不是选错了文件，或分成几个文件。")
                            .arg(m_limits.fileBytes / (1024 * 1024)));
        m_pending += bytes;
        const qsizetype lastEnd = m_pending.lastIndexOf('\n');
        if (m_pending.size() - (lastEnd + 1) > m_limits.lineBytes) {
            const int line = m_pendingLine + static_cast<int>(m_pending.count('\n'));
            return fail(QStringLiteral(u"第 %1 行超过了 %2 KB，生产单的一行用不了这么长，"
                                       u"请检查这一行。")
                            .arg(line)
                            .arg(m_limits.lineBytes / 1024));
        }
    }
}

// The stateless UTF-8 decoder makes each chunk's result independent of earlier chunks.
bool CsvReader::decode(const QByteArray &chunk, Encoding encoding, QString &text) const
{
    if (encoding == Encoding::Gb18030) {
        auto decoded = fromGb18030(chunk);
        if (!decoded)
            return false;
        text = std::move(*decoded);
        return true;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(chunk);
    return !decoder.hasError();
}

// The whole chunk is tried first, and line by line only when that fails. The result counts lines
// within the chunk from 0.
int CsvReader::badLine(const QByteArray &chunk, Encoding encoding) const
{
    QString text;
    if (decode(chunk, encoding, text))
        return -1;
    // A line end is never part of a character in either encoding, so lines decode alone.
    int line = 0;
    for (qsizetype start = 0; start < chunk.size(); ++line) {
        qsizetype end = chunk.indexOf('\n', start);
        end = end < 0 ? chunk.size() : end + 1;
        if (!decode(chunk.mid(start, end - start), encoding, text))
            return line;
        start = end;
    }
    return line;
}

// `line` is the file line the chunk starts on, so line + bad is a file line. Because lines count
// from 1, `first == 0` means no bad line yet. Without counts, the scan stops at the first bad
// line. With counts, it reads the whole file. It returns -1 when readChunk stopped on a fault or
// cancel.
int CsvReader::scan(Encoding encoding, LineCounts *counts)
{
    if (!rewind())
        return -1;
    int first = 0;
    QByteArray chunk;
    for (;;) {
        const int line = m_pendingLine;
        if (!readChunk(chunk))
            return m_atEnd ? -1 : first;
        const int bad = badLine(chunk, encoding);
        if (bad >= 0 && first == 0)
            first = line + bad;
        if (counts == nullptr) {
            if (first != 0)
                return first;
            continue;
        }
        // Lines with bytes beyond ASCII, as text of the encoding or not.
        QString text;
        // Pure ASCII lines are skipped, since both encodings read them alike. If the whole chunk
        // decoded, each of its lines counts as good without decoding it again.
        for (qsizetype start = 0; start < chunk.size();) {
            qsizetype end = chunk.indexOf('\n', start);
            end = end < 0 ? chunk.size() : end + 1;
            const QByteArrayView piece = QByteArrayView(chunk).sliced(start, end - start);
            start = end;
            if (std::all_of(piece.begin(), piece.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                continue;
            if (bad < 0 || decode(piece.toByteArray(), encoding, text))
                ++counts->good;
            else
                ++counts->bad;
        }
    }
}

// The size is reported rounded up to whole MB: 32 MB plus one byte shows as 33 MB.
bool CsvReader::decide()
{
    m_size = m_input.size();
    if (m_size > m_limits.fileBytes)
        return fail(QStringLiteral(u"文件有 %1 MB，超过了 %2 MB，生产单的文件用不了这么大，"
                                   u"请检查是不是选错了文件，或分成几个文件。")
                        .arg((m_size + 1024 * 1024 - 1) / (1024 * 1024))
                        .arg(m_limits.fileBytes / (1024 * 1024)));
    // peek() leaves the mark in place; rewind() skips it.
    m_bom = m_input.peek(3) == QByteArrayLiteral("\xEF\xBB\xBF");
    // With the mark the file says it is UTF-8; a byte that is not is reported where it is read.
    if (m_bom) {
        m_encoding = Encoding::Utf8;
        return rewind();
    }
    // A UTF-8 scan with counts reads the whole file, so the majority test sees every line beyond
    // ASCII.
    LineCounts utf8;
    const int notUtf8 = scan(Encoding::Utf8, &utf8);
    if (notUtf8 < 0)
        return false;
    if (notUtf8 == 0) {
        m_encoding = Encoding::Utf8;
        return rewind();
    }
    // Most lines with Chinese in them are UTF-8: a damaged UTF-8 file, which read as GB18030
    // would often decode without a fault, into wrong characters.
    if (utf8.good > utf8.bad)
        return fail(QStringLiteral(u"第 %1 行：不是 UTF-8 文字，请把文件另存为 UTF-8 编码的 CSV。")
                        .arg(notUtf8));
    // Decoding empty input only probes whether GB18030 conversion is available on this machine.
    bool unavailable = false;
    fromGb18030({}, &unavailable);
    if (unavailable)
        return fail(QStringLiteral(u"第 %1 行：不是 UTF-8 文字，而这台电脑不能转换 GB18030（GBK）"
                                   u"编码。请把文件另存为 UTF-8 编码的 CSV。")
                        .arg(notUtf8));
    // Without counts, this scan stops at the first line that is not GB18030.
    const int notGb18030 = scan(Encoding::Gb18030);
    if (notGb18030 < 0)
        return false;
    if (notGb18030 == 0) {
        m_encoding = Encoding::Gb18030;
        return rewind();
    }
    // Where the text went wrong in the encoding the file was meant to be in: the later line.
    return fail(QStringLiteral(u"第 %1 行：既不是 UTF-8 也不是 GB18030（GBK）文字，"
                               u"请把文件另存为 UTF-8 编码的 CSV。")
                    .arg(std::max(notUtf8, notGb18030)));
}

// `line` is taken before readChunk advances m_pendingLine, so the fault names the file line.
// Decoding can still fail here when a mark made decide() skip scanning.
bool CsvReader::loadText()
{
    QByteArray chunk;
    const int line = m_pendingLine;
    if (!readChunk(chunk))
        return false;
    if (!decode(chunk, m_encoding, m_text))
        return fail(QStringLiteral(u"第 %1 行：不是 UTF-8 文字，请把文件另存为 UTF-8 编码的 CSV。")
                        .arg(line + badLine(chunk, m_encoding)));
    m_pos = 0;
    return true;
}

// At the end of m_text this loads the next chunk and resets m_pos to 0, so a caller's ++m_pos
// consumes its first character. It returns a null QChar at the end of the file.
QChar CsvReader::peek()
{
    if (m_pos == m_text.size() && !m_atEnd && !loadText())
        m_atEnd = true;
    return m_pos < m_text.size() ? m_text.at(m_pos) : QChar();
}

// For example, with fieldChars 32, a 40-character field is kept as 33 characters with overlong
// set.
bool CsvReader::next(CsvRow &row)
{
    if (m_encoding == Encoding::Undecided && !m_atEnd && !decide())
        return false;
    row = CsvRow{m_line, {}, {}};
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    const auto add = [&](QChar c) {
        // One character past the limit is kept, so that the field shows as too long.
        if (field.size() <= m_limits.fieldChars)
            field += c;
    };
    const auto endField = [&] {
        row.overlong.push_back(field.size() > m_limits.fieldChars);
        row.fields << std::exchange(field, {});
        wasQuoted = false;
    };
    for (;;) {
        // A last row without a line end is returned here unless it is blank.
        if (m_pos == m_text.size()) {
            if (!m_atEnd && loadText())
                continue;
            m_atEnd = true;
            if (!m_error.isEmpty() || m_cancelled)
                return false;
            if (quoted)
                return fail(
                    QStringLiteral(u"第 %1 行：引号没有结束，请检查这一行的引号。").arg(row.line));
            // A row is blank only with no comma, no character and no quote, so a line holding just
            // "" is a row with one empty field.
            const bool blank = row.fields.isEmpty() && field.isEmpty() && !wasQuoted;
            endField();
            return !blank;
        }
        const QChar c = m_text.at(m_pos++);
        // Inside quotes, "" is one quote character. Line ends are kept in the field and counted,
        // so later rows keep their true line numbers.
        if (quoted) {
            if (c == u'"') {
                if (peek() == u'"') {
                    add(c);
                    ++m_pos;
                } else {
                    quoted = false;
                }
            } else {
                if (c == u'\n')
                    ++m_line;
                add(c);
            }
        } else if (c == u'"' && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == u',') {
            endField();
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && peek() == u'\n')
                ++m_pos;
            ++m_line;
            const bool blank = row.fields.isEmpty() && field.isEmpty() && !wasQuoted;
            endField();
            if (!blank)
                return true;
            row = CsvRow{m_line, {}, {}};
        } else if (wasQuoted) {
            return fail(
                QStringLiteral(u"第 %1 行：引号后面还有文字，请检查这一行的引号。").arg(m_line));
        } else {
            add(c);
        }
    }
}

} // namespace production
