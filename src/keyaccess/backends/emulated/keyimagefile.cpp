#include "keyimagefile.h"

#include "keyaccess/backends/emulated/emulatederrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <chrono>

namespace keyaccess::emulated {

namespace {

using namespace std::chrono_literals;

// A writer holds the lock for a few milliseconds; waiting longer only delays the error.
constexpr auto kLockWait = 2s;
// Older than this, a lock left by a live process is taken as abandoned; a lock whose process
// has died is stale at once.
constexpr auto kStaleLockAge = 10s;

const char *shortReason(QFileDevice::FileError error)
{
    switch (error) {
    case QFileDevice::NoError: return "没有错误";
    case QFileDevice::ReadError: return "读取文件出错";
    case QFileDevice::WriteError: return "写入文件出错";
    case QFileDevice::FatalError: return "发生严重错误";
    case QFileDevice::ResourceError: return "磁盘已满或系统资源不足";
    case QFileDevice::OpenError: return "无法打开文件";
    case QFileDevice::AbortError: return "操作被中止";
    case QFileDevice::TimeOutError: return "操作超时";
    case QFileDevice::UnspecifiedError: return "未知错误";
    case QFileDevice::RemoveError: return "无法删除文件";
    case QFileDevice::RenameError: return "无法替换文件";
    case QFileDevice::PositionError: return "无法定位到文件中的位置";
    case QFileDevice::ResizeError: return "无法改变文件大小";
    case QFileDevice::PermissionsError: return "没有访问权限";
    case QFileDevice::CopyError: return "无法复制文件";
    }
    return "未知错误";
}

} // namespace

QString keyImagePath()
{
    const QString fromEnvironment = qEnvironmentVariable("LANYAO_KEY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/lanyao/key.img");
}

QString lockFilePath(const QString &imagePath)
{
    return imagePath + QStringLiteral(".lock");
}

std::string fileErrorReason(QFileDevice::FileError error, const QString &systemText)
{
    std::string reason = shortReason(error);
    if (!systemText.isEmpty())
        reason += "，系统信息：" + systemText.toStdString();
    return reason;
}

std::vector<std::uint8_t> readImageBytes(const QString &imagePath)
{
    if (!QFileInfo::exists(imagePath))
        throw noKeyError();
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly))
        throw readFailedError(fileErrorReason(file.error(), file.errorString()));
    const qint64 size = file.size();
    if (size != static_cast<qint64>(kImageSize))
        throw keyDamagedError(wrongSizeReason(static_cast<std::uint64_t>(size)));
    // One byte more than an image, so that a file that grew since size() is still refused.
    const QByteArray data = file.read(static_cast<qint64>(kImageSize) + 1);
    if (file.error() != QFileDevice::NoError)
        throw readFailedError(fileErrorReason(file.error(), file.errorString()));
    return {data.begin(), data.end()};
}

LicenceRecord loadImage(const QString &imagePath)
{
    return decodeImage(readImageBytes(imagePath));
}

void saveImage(const QString &imagePath, const KeyImage &image)
{
    QSaveFile file(imagePath);
    // Leaving without commit() discards the temporary file and keeps the old image.
    const auto fail
        = [&file]() { return writeFailedError(fileErrorReason(file.error(), file.errorString())); };
    if (!file.open(QIODevice::WriteOnly))
        throw fail();
    const auto size = static_cast<qint64>(image.size());
    if (file.write(reinterpret_cast<const char *>(image.data()), size) != size)
        throw fail();
    if (!file.flush())
        throw fail();
    if (!file.commit())
        throw fail();
}

ImageLock::ImageLock(const QString &imagePath)
    : m_lockFile(lockFilePath(imagePath))
{
    m_lockFile.setStaleLockTime(kStaleLockAge);
    if (m_lockFile.tryLock(kLockWait))
        return;
    switch (m_lockFile.error()) {
    case QLockFile::LockFailedError: throw keyBusyError();
    case QLockFile::PermissionError:
        throw writeFailedError("无法在加密狗所在的文件夹中建立锁文件：没有访问权限");
    case QLockFile::NoError:
    case QLockFile::UnknownError: break;
    }
    throw writeFailedError("无法建立加密狗的锁文件");
}

} // namespace keyaccess::emulated
