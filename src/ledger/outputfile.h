#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;
class QSaveFile;

namespace ledger {

// Empty when an export or a report may write to `path`; otherwise why not, in Chinese: it is
// the ledger in use (or its -wal, -shm or -journal file), the key image (or its lock file), or a
// SQLite database of any program (its first bytes say so).
QString checkOutputTarget(const QString &path);

// The file an export or a report writes. A file is replaced whole or not at all (QSaveFile); a
// device or a pipe (/dev/stdout, /dev/full) cannot be replaced, so it is written straight
// through, every error reported. Targets that checkOutputTarget() refuses are never opened.
class OutputFile final
{
public:
    explicit OutputFile(const QString &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool open();
    bool write(const QByteArray &bytes);
    // Makes the written file the target; false when any write failed.
    bool commit();
    // Leaves the target as it was (a device has what was written so far).
    void cancel();
    // What went wrong, in Chinese, without what to do next (the caller says that).
    const QString &error() const { return m_error; }

private:
    bool fail(const QString &why);

    QString m_path;
    std::unique_ptr<QSaveFile> m_file;
    std::unique_ptr<QFile> m_device;
    QString m_error;
};

} // namespace ledger
