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

QString outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Writing: return QStringLiteral(u"写入中");
    case Outcome::Succeeded: return QStringLiteral(u"成功");
    case Outcome::Failed: return QStringLiteral(u"失败");
    case Outcome::Unknown: return QStringLiteral(u"结果未知");
    case Outcome::Verified: return QStringLiteral(u"成功，已校验");
    case Outcome::VerificationFailed: return QStringLiteral(u"校验失败");
    }
    return {};
}

QList<Outcome> allOutcomes()
{
    return {Outcome::Writing, Outcome::Succeeded, Outcome::Failed, Outcome::Unknown,
        Outcome::Verified, Outcome::VerificationFailed};
}

std::optional<Outcome> outcomeFromText(const QString &text)
{
    for (Outcome o : allOutcomes())
        if (outcomeText(o) == text)
            return o;
    return std::nullopt;
}

QString valueText(const keyaccess::Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return QString::fromStdString(*text);
    if (const auto *number = std::get_if<std::int16_t>(&value))
        return QString::number(*number);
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
    if (const passwd *entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return QString::fromLocal8Bit(entry->pw_name);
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

QString timeText(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime timeFromText(const QString &text)
{
    // The ledger writes one fixed form, "2026-12-12T08:30:00.123Z"; reading it by position is
    // many times faster than a general ISO 8601 parse over a large ledger.
    auto number = [&](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            const int digit = text.at(i).digitValue();
            if (digit < 0)
                return -1;
            value = value * 10 + digit;
        }
        return value;
    };
    if (text.size() == 24 && text.at(10) == u'T' && text.at(23) == u'Z') {
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

Failure failureFrom(const QSqlError &error, StoreKind kind, const QString &where)
{
    const QString detail = error.text().trimmed();
    const QString code = error.nativeErrorCode();
    const QString lower = detail.toLower();
    auto failure = [&](int number, const QString &text) {
        return Failure{number, text + QStringLiteral(u"\n（%1）").arg(detail)};
    };
    if (kind == StoreKind::SQLite) {
        const QString file = QDir::toNativeSeparators(where);
        if (code == QStringLiteral("5") || code == QStringLiteral("6")
            || lower.contains(QStringLiteral("locked")))
            return failure(errc::NotRecorded,
                QStringLiteral(u"台账文件 %1 正被其他程序占用，等了 5 秒仍未释放。"
                               u"请关闭其他正在使用台账的程序，然后再试。")
                    .arg(file));
        if (code == QStringLiteral("8") || lower.contains(QStringLiteral("readonly")))
            return failure(errc::NotRecorded,
                QStringLiteral(u"台账文件 %1 是只读的。请让管理员给这个文件及其文件夹写入权限，"
                               u"或者用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                    .arg(file));
        if (code == QStringLiteral("13") || lower.contains(QStringLiteral("full")))
            return failure(errc::NotRecorded,
                QStringLiteral(u"磁盘已满，台账文件 %1 无法写入。请腾出磁盘空间，然后再试。")
                    .arg(file));
        if (code == QStringLiteral("11") || code == QStringLiteral("26")
            || lower.contains(QStringLiteral("not a database"))
            || lower.contains(QStringLiteral("malformed")))
            return failure(errc::Corrupt,
                QStringLiteral(u"台账文件 %1 已损坏，不是有效的台账。请不要删除它，把它交给管理员"
                               u"检查；在此之前可以用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                    .arg(file));
        if (code == QStringLiteral("14") || lower.contains(QStringLiteral("unable to open")))
            return failure(errc::Unavailable,
                QStringLiteral(u"无法打开台账文件 %1。请确认这个文件夹存在并且可以写入，"
                               u"或者用环境变量 LANYAO_LEDGER 指定另一个台账文件。")
                    .arg(file));
        return failure(errc::NotRecorded,
            QStringLiteral(u"台账文件 %1 无法写入。请确认磁盘和文件正常，然后再试。").arg(file));
    }
    if (code == QStringLiteral("28P01") || code == QStringLiteral("28000")
        || lower.contains(QStringLiteral("password")))
        return failure(errc::Unavailable,
            QStringLiteral(u"台账服务器拒绝了登录（用户名或密码不对）。请在 ~/.pgpass 或环境变量 "
                           u"PGPASSWORD 中给出正确的密码，或者请管理员检查这个账户。"));
    if (code == QStringLiteral("42501") || lower.contains(QStringLiteral("permission denied")))
        return failure(errc::NotRecorded,
            QStringLiteral(u"台账服务器不允许这个账户做这件事。请管理员按 docs/ledger.md 给这个"
                           u"账户授予操作员权限。"));
    if (code == QStringLiteral("3D000") || lower.contains(QStringLiteral("does not exist")))
        return failure(errc::Unavailable,
            QStringLiteral(u"台账服务器上没有这个数据库。请管理员先建立它（见 docs/ledger.md），"
                           u"或者改正台账地址 %1。")
                .arg(where));
    if (code == QStringLiteral("55P03") || lower.contains(QStringLiteral("lock timeout")))
        return failure(errc::NotRecorded,
            QStringLiteral(u"台账正被其他程序锁住，等了 5 秒仍未释放。请稍后再试；问题持续时请告诉"
                           u"管理员。"));
    if (error.type() == QSqlError::ConnectionError || code.startsWith(QStringLiteral("08"))
        || code.startsWith(QStringLiteral("57P")) || lower.contains(QStringLiteral("connect"))
        || lower.contains(QStringLiteral("server")) || lower.contains(QStringLiteral("timeout")))
        return failure(errc::Unavailable,
            QStringLiteral(u"连不上台账服务器 %1。请确认服务器正在运行、地址和端口正确、"
                           u"网络畅通，然后再试。")
                .arg(where));
    return failure(errc::NotRecorded,
        QStringLiteral(u"台账服务器没能完成这次操作。请稍后再试；问题持续时请告诉管理员。"));
}

} // namespace detail

} // namespace ledger
