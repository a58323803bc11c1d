#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#if !defined(Q_OS_WIN)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

// A device that refuses every write for want of space: /dev/full. A test run as root that
// writes a file there the wrong way (a new file renamed over it) would replace the machine's
// /dev/full, so root gets a device node of its own in `folder` where it may make one.
inline QString fullDevice(const QString &folder)
{
#if !defined(Q_OS_WIN)
    if (::geteuid() == 0) {
        const QString own = QDir(folder).filePath(QStringLiteral("full"));
        if (::mknod(QFile::encodeName(own).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0)
            return own;
    }
#else
    Q_UNUSED(folder);
#endif
    return QStringLiteral("/dev/full");
}
