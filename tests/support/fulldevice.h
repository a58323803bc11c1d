#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#if !defined(Q_OS_WIN)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

// Makes `path` a device that refuses every write for want of space, as /dev/full does. Only root
// may make a device node; false elsewhere.
inline bool makeFullDevice(const QString &path)
{
#if !defined(Q_OS_WIN)
    return ::geteuid() == 0
        && ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

// A device that refuses every write for want of space: /dev/full. A test run as root that
// writes a file there the wrong way (a new file renamed over it) would replace the machine's
// /dev/full, so root gets a device node of its own in `folder` where it may make one.
inline QString fullDevice(const QString &folder)
{
    const QString own = QDir(folder).filePath(QStringLiteral("full"));
    return makeFullDevice(own) ? own : QStringLiteral("/dev/full");
}
