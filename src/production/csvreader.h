#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QIODevice;

namespace production {

// One row of a CSV file, numbered by the line it starts on. A field longer than the reader's
// limit is cut after limit + 1 characters and marked in `overlong`.
struct CsvRow
{
    int line = 0;
    QStringList fields;
    std::vector<bool> overlong;
};

// Reads RFC 4180 CSV (commas, fields in double quotes with "" for a quote, a quoted field may
// span lines) from a file in bounded memory, a chunk at a time. The encoding is UTF-8 when the
// file starts with a byte-order mark or all of it is UTF-8; a file whose lines beyond ASCII are
// mostly UTF-8 is damaged UTF-8; otherwise it is GB18030 (GBK) when all of it is that. The
// device must be seekable: deciding the encoding reads the file first.
class CsvReader final
{
public:
    struct Limits
    {
        qint64 fileBytes = 0;
        qsizetype fieldChars = 0;
        qsizetype lineBytes = 64 * 1024;
    };
    // Told the bytes read so far and the file's size; returns false to stop reading.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    CsvReader(QIODevice &input, Limits limits, Progress progress = {});
    ~CsvReader();
    CsvReader(const CsvReader &) = delete;
    CsvReader &operator=(const CsvReader &) = delete;

    // The next row that is not blank. False at the end of the file, when Progress said stop,
    // or at a fault that stops reading (error() says which, naming the line).
    bool next(CsvRow &row);
    const QString &error() const { return m_error; }
    bool cancelled() const { return m_cancelled; }
    // "UTF-8" or "GB18030", once the first row was read.
    QString encoding() const;

private:
    enum class Encoding { Undecided, Utf8, Gb18030 };

    bool decide();
    bool rewind();
    // Bytes up to a line end (or the end of the file); false at the end, a fault or a stop.
    bool readChunk(QByteArray &chunk);
    struct LineCounts
    {
        int good = 0;
        int bad = 0;
    };
    // The first line that is not in the encoding (from 1), 0 when all are, -1 on a fault.
    // With `counts`, reads the whole file and counts the lines beyond ASCII that are and are
    // not text in the encoding.
    int scan(Encoding encoding, LineCounts *counts = nullptr);
    // The line within `chunk` (from 0) where decoding fails, or -1.
    int badLine(const QByteArray &chunk, Encoding encoding) const;
    bool decode(const QByteArray &chunk, Encoding encoding, QString &text) const;
    bool loadText();
    QChar peek();
    bool fail(const QString &message);

    QIODevice &m_input;
    Limits m_limits;
    Progress m_progress;
    Encoding m_encoding = Encoding::Undecided;
    bool m_bom = false;
    bool m_atEnd = false;
    bool m_inputDone = false;
    bool m_cancelled = false;
    QString m_error;
    QByteArray m_pending;
    int m_pendingLine = 1; // the line m_pending starts on
    qint64 m_read = 0;
    qint64 m_size = 0;
    QString m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
};

} // namespace production
