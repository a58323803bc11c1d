// The key image's file access where the system is not POSIX, through Qt alone.

#include "keyaccess/backends/emulated/keyimagefile.h"

#include "keyaccess/backends/emulated/emulatederrors.h"

#include <QFile>
#include <QLockFile>

#include <chrono>
#include <memory>
#include <utility>

namespace keyaccess::emulated {

namespace {

using namespace std::chrono_literals;

// A writer holds the lock for a few milliseconds; waiting longer only delays the error.
constexpr auto kLockWait = 2s;
// Older than this, a lock left by a live process is taken as abandoned; a lock whose process
// has died is stale at once.
constexpr auto kStaleLockAge = 10s;

} // namespace

std::int64_t readFileBytes(const QString &path, std::span<std::uint8_t> bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    return file.read(reinterpret_cast<char *>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// Qt's lock file, which records its holder so that a lock left by a process that died can be
// recognised and taken over.
class ImageLock::Held final
{
public:
    explicit Held(const QString &path)
        : m_lockFile(path)
    { }

    QLockFile m_lockFile;
};

ImageLock::ImageLock(const QString &imagePath, StorageFault fault)
{
    if (fault == StorageFault::ReadOnly)
        throw lockPermissionError();

    auto held = std::make_unique<Held>(lockFilePath(imagePath));
    QLockFile &lockFile = held->m_lockFile;
    lockFile.setStaleLockTime(kStaleLockAge);
    if (lockFile.tryLock(kLockWait)) {
        m_held = std::move(held);
        return;
    }
    switch (lockFile.error()) {
    case QLockFile::LockFailedError: throw keyBusyError();
    case QLockFile::PermissionError: throw lockPermissionError();
    case QLockFile::NoError:
    case QLockFile::UnknownError: break;
    }
    throw writeFailedError("无法建立加密狗的锁文件");
}

ImageLock::~ImageLock() = default;

} // namespace keyaccess::emulated
