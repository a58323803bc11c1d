#include "keyimagefile.h"

#include "keyaccess/backends/emulated/emulatederrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace keyaccess::emulated {

namespace {

const char *shortReason(QFileDevice::FileError error)
{
    switch (error) {
    case QFileDevice::NoError: return "没有错误";
    case QFileDevice::ReadError: return "读取文件出错";
    case QFileDevice::WriteError: return "写入文件出错";
    case QFileDevice::FatalError: return "发生严重错误";
    case QFileDevice::ResourceError: return "磁盘已满或系统资源不足，请先腾出磁盘空间";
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
    // One byte more than an image, so that a longer file shows as a long read.
    std::vector<std::uint8_t> bytes(kImageSize + 1);
    const std::int64_t got = readFileBytes(imagePath, bytes);
    if (got < 0) {
        const QFileInfo info(imagePath);
        if (!info.exists())
            throw noKeyError();
        if (info.isDir())
            throw readFailedError("加密狗映像 " + imagePath.toStdString()
                + " 是一个文件夹而不是文件，请移走这个文件夹，再运行 lanyao-key insert 插入加密狗");
        QFile file(imagePath);
        if (!file.open(QIODevice::ReadOnly) || file.read(1).isNull())
            throw readFailedError(fileErrorReason(file.error(), file.errorString()));
        throw readFailedError(fileErrorReason(QFileDevice::ReadError, {}));
    }
    if (got != static_cast<std::int64_t>(kImageSize)) {
        const auto size
            = got > static_cast<std::int64_t>(kImageSize) ? QFileInfo(imagePath).size() : got;
        throw keyDamagedError(wrongSizeReason(static_cast<std::uint64_t>(size)));
    }
    bytes.resize(kImageSize);
    return bytes;
}

LicenceRecord loadImage(const QString &imagePath)
{
    return decodeImage(readImageBytes(imagePath));
}

void saveImage(const QString &imagePath, const KeyImage &image, StorageFault fault)
{
    QSaveFile file(imagePath);
    // Leaving without commit() discards the temporary file and keeps the old image.
    const auto fail
        = [&file]() { return writeFailedError(fileErrorReason(file.error(), file.errorString())); };
    if (!file.open(QIODevice::WriteOnly))
        throw fail();
    if (fault == StorageFault::DiskFull)
        throw writeFailedError(fileErrorReason(QFileDevice::ResourceError, {}));
    const auto size = static_cast<qint64>(image.size());
    if (file.write(reinterpret_cast<const char *>(image.data()), size) != size)
        throw fail();
    if (!file.flush())
        throw fail();
    if (!file.commit())
        throw fail();
}

} // namespace keyaccess::emulated
