// The key image's file access where the system is POSIX: reads with plain system calls, and the
// lock as flock().

#include "keyaccess/backends/emulated/keyimagefile.h"

#include "keyaccess/backends/emulated/emulatederrors.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace keyaccess::emulated {

namespace {

using namespace std::chrono_literals;

// A writer holds the lock for a few milliseconds; waiting longer only delays the error.
constexpr auto kLockWait = 2s;
constexpr auto kLongestPause = 50ms;

bool isFileAtPath(int fd, const QByteArray &path)
{
    struct stat held
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

KeyError lockFailed(int error)
{
    return writeFailedError(
        std::string("无法建立加密狗的锁文件，系统信息：") + std::strerror(error));
}

} // namespace

std::int64_t readFileBytes(const QString &path, std::span<std::uint8_t> bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<std::int64_t>(got);
}

// A lock on <image>.lock that the kernel drops when its holder ends, however it ends, so a killed
// writer never leaves a lock that has to be guessed stale, and taking it needs no sync to disk.
// The file is removed while still locked; a writer that was waiting on the removed file sees that
// it is no longer the one at the path and tries again.
class ImageLock::Held final
{
public:
    Held(QByteArray path, int fd)
        : m_path(std::move(path))
        , m_fd(fd)
    { }

    ~Held()
    {
        ::unlink(m_path.constData());
        ::close(m_fd);
    }

    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    QByteArray m_path;
    int m_fd;
};

ImageLock::ImageLock(const QString &imagePath, StorageFault fault)
{
    if (fault == StorageFault::ReadOnly)
        throw lockPermissionError();

    const QByteArray path = QFile::encodeName(lockFilePath(imagePath));
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = 1ms;
    for (;;) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM || errno == EROFS)
                throw lockPermissionError();
            throw lockFailed(errno);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (isFileAtPath(fd, path)) {
                m_held = std::make_unique<Held>(path, fd);
                return;
            }
            ::close(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK && error != EINTR)
            throw lockFailed(error);
        if (std::chrono::steady_clock::now() >= deadline)
            throw keyBusyError();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(kLongestPause));
    }
}

ImageLock::~ImageLock() = default;

} // namespace keyaccess::emulated
