/*
 * Small platform helpers for the ledger: text for a key-access value, the station and operator
 * names, whether a process id still runs, and splitting a schema script into statements.
 */
#include "internal.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace ledger {

QString valueText(const keyaccess::Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return QString::fromStdString(*text);
    if (const auto *number = std::get_if<std::int16_t>(&value))
        return QString::number(*number);
    // A variant that is neither text nor an int16 is read as its bool alternative and written as 1
    // or 0.
    return std::get<bool>(value) ? QStringLiteral("1") : QStringLiteral("0");
}

QString stationName()
{
    return QSysInfo::machineHostName();
}

QString operatorName()
{
    for (const char *name : {"USER", "USERNAME", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
#if !defined(Q_OS_WIN)
    // Asked at every commit; the system reads its user database for it each time.
    static const QString account = [] {
        // The effective user's account entry, looked up only once per process because the lambda
        // initialises a static.
        const passwd *entry = getpwuid(geteuid());
        return entry != nullptr && entry->pw_name != nullptr
            ? QString::fromLocal8Bit(entry->pw_name)
            : QString();
    }();
    if (!account.isEmpty())
        return account;
#endif
    return QStringLiteral(u"未知");
}

namespace detail {

qint64 processId()
{
    return QCoreApplication::applicationPid();
}

bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
#if defined(Q_OS_WIN)
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    // Signal 0 sends nothing and only checks the target; EPERM means the process exists but
    // belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

QStringList splitStatements(const QString &script)
{
    QStringList statements;
    QString current;
    bool inBlock = false;
    bool inDollar = false;
    for (const QString &line : script.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (current.isEmpty() && (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("--"))))
            continue;
        current += line + u'\n';
        // An odd number of $$ on a line opens or closes a dollar-quoted body, and semicolons
        // inside that body end no statement.
        if (line.count(QStringLiteral("$$")) % 2 == 1)
            inDollar = !inDollar;
        if (inDollar)
            continue;
        const QString upper = trimmed.toUpper();
        if (!inBlock && upper == QStringLiteral("BEGIN"))
            inBlock = current.trimmed().toUpper().startsWith(QStringLiteral("CREATE TRIGGER"));
        if (inBlock) {
            if (upper == QStringLiteral("END;")) {
                inBlock = false;
                statements << current.trimmed();
                current.clear();
            }
            continue;
        }
        if (trimmed.endsWith(u';')) {
            QString statement = current.trimmed();
            statement.chop(1);
            statements << statement;
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    return statements;
}

} // namespace detail

} // namespace ledger
