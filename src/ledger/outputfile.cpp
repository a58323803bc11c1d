#include "outputfile.h"

#include "dialect.h"
#include "ledger.h"

#include "keyaccess/backends/emulated/keyimagefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ledger {

namespace {

// As many links in a row as Linux follows before it gives up.
constexpr int kLinkLimit = 40;

// The file a path names once links and "..", "." are followed; a file that does not exist yet
// is named through its folder's real path. A link to a file that does not exist yet names that
// file: writing through the link would make it.
QString realPath(const QString &path)
{
    QFileInfo info(path);
    for (int links = 0; info.isSymbolicLink() && !info.exists() && links < kLinkLimit; ++links)
        info.setFile(info.symLinkTarget());
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : folder + u'/' + info.fileName();
}

// Case does not matter on Windows; elsewhere it refuses a little more than it must.
bool samePath(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Why the file could not be written, in Chinese: the one place where the system's reason for an
// export's or a report's file (Qt gives it in English) becomes the operator's words.
QString fileProblem(const QString &path, const QFileDevice &device)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral(u"“%1”是一个文件夹，不是文件，请在它后面加上文件名").arg(shown);
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists())
        return QStringLiteral(u"文件夹“%1”不存在").arg(QDir::toNativeSeparators(folder.filePath()));
    if (!folder.isDir())
        return QStringLiteral(u"“%1”不是文件夹").arg(QDir::toNativeSeparators(folder.filePath()));
    if (device.error() == QFileDevice::ResourceError)
        return QStringLiteral(u"磁盘已满，请腾出磁盘空间");
    if (device.error() == QFileDevice::PermissionsError
        || (info.exists() ? !info.isWritable() : !folder.isWritable()))
        return QStringLiteral(u"没有写入“%1”的权限").arg(shown);
    if (device.error() == QFileDevice::WriteError)
        return QStringLiteral(u"写入“%1”时出错（可能是磁盘已满或已被拔出）").arg(shown);
    return QStringLiteral(u"无法写入“%1”").arg(shown);
}

} // namespace

QString checkOutputTarget(const QString &path)
{
    const QString target = realPath(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (const QString ledger = dialect::databaseFile(locate()); !ledger.isEmpty()) {
        const QString file = realPath(ledger);
        for (const QString &suffix : dialect::databaseFileSuffixes())
            if (samePath(target, file + suffix))
                return QStringLiteral(u"“%1”是正在使用的台账文件，写进去会毁掉台账").arg(shown);
    }
    const QString image = realPath(keyaccess::emulated::keyImagePath());
    if (samePath(target, image)
        || samePath(target,
            realPath(keyaccess::emulated::lockFilePath(keyaccess::emulated::keyImagePath()))))
        return QStringLiteral(u"“%1”是加密狗镜像文件，写进去会毁掉加密狗").arg(shown);
    QFile existing(target);
    if (QFileInfo(target).isFile() && existing.open(QIODevice::ReadOnly)) {
        const QByteArray head = existing.read(16);
        if (head == QByteArray("SQLite format 3\0", 16))
            return QStringLiteral(u"“%1”是一个 SQLite 数据库，写进去会毁掉它").arg(shown);
        if (head.startsWith("LYK1"))
            return QStringLiteral(u"“%1”是加密狗镜像文件，写进去会毁掉加密狗").arg(shown);
    }
    return {};
}

OutputFile::OutputFile(const QString &path)
    : m_path(path)
{ }

OutputFile::~OutputFile()
{
    cancel();
}

bool OutputFile::fail(const QString &why)
{
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

bool OutputFile::open()
{
    if (const QString problem = checkOutputTarget(m_path); !problem.isEmpty())
        return fail(problem);
    const QFileInfo info(m_path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        // Renaming a new file over a device would take the device away.
        m_device = std::make_unique<QFile>(m_path);
        if (!m_device->open(QIODevice::WriteOnly))
            return fail(fileProblem(m_path, *m_device));
        return true;
    }
    m_file = std::make_unique<QSaveFile>(m_path);
    if (!m_file->open(QIODevice::WriteOnly))
        return fail(fileProblem(m_path, *m_file));
    return true;
}

bool OutputFile::write(const QByteArray &bytes)
{
    QFileDevice *device = m_file ? static_cast<QFileDevice *>(m_file.get()) : m_device.get();
    if (device == nullptr)
        return fail(QStringLiteral(u"文件没有打开"));
    if (device->write(bytes) != bytes.size())
        return fail(fileProblem(m_path, *device));
    return true;
}

bool OutputFile::commit()
{
    if (m_device) {
        const bool flushed = m_device->flush() && m_device->error() == QFileDevice::NoError;
        const QString why = flushed ? QString() : fileProblem(m_path, *m_device);
        m_device->close();
        m_device.reset();
        return (flushed && m_error.isEmpty()) || fail(why);
    }
    if (!m_file)
        return fail(QStringLiteral(u"文件没有打开"));
    if (!m_error.isEmpty()) {
        cancel();
        return false;
    }
    const bool committed = m_file->commit();
    const QString why = committed ? QString() : fileProblem(m_path, *m_file);
    m_file.reset();
    return committed || fail(why);
}

void OutputFile::cancel()
{
    if (m_file)
        m_file->cancelWriting();
    m_file.reset();
    m_device.reset();
}

} // namespace ledger
