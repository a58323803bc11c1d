/*
 * Makes and restores file copies of a SQLite ledger and keeps the automatic backups of this
 * station. backupLedger writes the copy with VACUUM INTO to a ".partial" file beside the target,
 * checks it with checkCopy, marks it with kBackupId in SQLite's header and only then renames it
 * over the target. restoreLedger copies a backup beside the live file, checks it against its own
 * head and records the restore as a new event in it. It then takes an exclusive lock on the live
 * file, copies that file aside and renames the checked copy into its place. automaticBackup names
 * files by station and time, records each result in a one-line status file that lastBackup reads,
 * and prunes the oldest.
 */
#include "backup.h"

#include "chainseal.h"
#include "dialect.h"
#include "export.h"
#include "internal.h"
#include "labels.h"
#include "outputfile.h"
#include "session.h"
#include "witness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ledger {

namespace {

// SQLite's application id in the header of every backup lanyao makes: "LYKB".
constexpr qint32 kBackupId = 0x4C594B42;
// Automatic backups are named this prefix, the station tag, '-', then the local time as
// yyyyMMdd-HHmmss-zzz and ".sqlite", so sorting by name also sorts them oldest first.
const QString kAutomaticPrefix = QStringLiteral("lanyao-backup-");

// Paths in every message are shown with the platform's own separators.
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The file a path names, links followed; a file not there yet by its folder's real path.
QString realPath(const QString &path)
{
    // For a file not yet there, only the folder is made canonical: "/data/../x/new.sqlite" becomes
    // the folder's real path plus "new.sqlite". When the folder is missing too, the cleaned
    // absolute path is used.
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : folder + u'/' + info.fileName();
}

bool isLiveFile(const QString &live, const QString &path)
{
    // The target counts as the ledger when it matches the live path with any of the dialect's file
    // suffixes appended. The comparison ignores case, so a differently cased name on a
    // case-insensitive disk still matches.
    const QString target = realPath(path);
    for (const QString &suffix : dialect::databaseFileSuffixes())
        if (target.compare(realPath(live) + suffix, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// SQLite's result codes for files, in Chinese.
QString sqliteReason(const QSqlError &error)
{
    // The checks use SQLite's primary result codes: 13 full, 5 and 6 busy or locked, 8 and 23
    // read-only or not authorised, 14 cannot open, 10 I/O error, 11 and 26 corrupt or not a
    // database.
    const QString code = error.nativeErrorCode();
    if (code == QStringLiteral("13"))
        return QStringLiteral(u"磁盘已满");
    if (code == QStringLiteral("5") || code == QStringLiteral("6"))
        return QStringLiteral(u"文件正被其他程序占用");
    if (code == QStringLiteral("8") || code == QStringLiteral("23"))
        return QStringLiteral(u"没有写入的权限");
    if (code == QStringLiteral("14"))
        return QStringLiteral(u"文件打不开：文件夹不存在或没有权限");
    // Extended result codes keep the primary code in their low byte, so 266 (a read I/O error)
    // gives 266 % 256 = 10 and is reported as a disk error.
    if (code == QStringLiteral("10") || code.toInt() % 256 == 10)
        return QStringLiteral(u"读写磁盘出错：磁盘已满或出了故障");
    if (code == QStringLiteral("11") || code == QStringLiteral("26"))
        return QStringLiteral(u"它不是完好的 SQLite 数据库");
    // Any other code falls back to the driver's own text.
    return QStringLiteral(u"数据库报告：%1").arg(error.text());
}

QString systemReason(const std::error_code &error)
{
    // The std::errc comparisons match by meaning, so the same check holds for the equivalent
    // Windows and POSIX errors.
    if (error == std::errc::no_space_on_device)
        return QStringLiteral(u"磁盘已满");
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return QStringLiteral(u"没有权限");
    if (error == std::errc::no_such_file_or_directory)
        return QStringLiteral(u"文件或文件夹不存在");
    if (error == std::errc::is_a_directory)
        return QStringLiteral(u"那里是一个文件夹");
    if (error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy)
        return QStringLiteral(u"文件正被其他程序使用");
    if (error == std::errc::cross_device_link)
        return QStringLiteral(u"不在同一个磁盘上");
    return QStringLiteral(u"系统错误 %1").arg(error.value());
}

QString fileReason(const QFileDevice &file)
{
    // Anything but these four kinds of failure is reported as a general read or write error.
    switch (file.error()) {
    case QFileDevice::PermissionsError: return QStringLiteral(u"没有权限");
    case QFileDevice::ResourceError: return QStringLiteral(u"磁盘已满或系统资源不足");
    case QFileDevice::OpenError: return QStringLiteral(u"文件打不开");
    case QFileDevice::CopyError: return QStringLiteral(u"复制失败（磁盘已满或没有权限）");
    default: return QStringLiteral(u"读写出错");
    }
}

// Renames over an existing file in one step, as the system allows it.
bool replaceFile(const QString &from, const QString &to, QString *why)
{
    // The path goes through UTF-16 so names outside the local code page survive on Windows. A
    // failure is reported only through the error code and never throws.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
        std::filesystem::path(to.toStdU16String()), error);
    if (error && why)
        *why = systemReason(error);
    return !error;
}

// A plain connection of its own to a SQLite file, closed and removed with it.
class RawConnection final
{
public:
    // The connection name is built from this object's address, so two connections alive at once
    // never share a Qt connection name.
    RawConnection(const QString &path, const QString &options)
        : m_name(QStringLiteral("lanyao-backup-%1").arg(reinterpret_cast<quintptr>(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        m_open = db.open();
    }
    ~RawConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isOpen() const { return m_open; }
    // Opening is attempted only in the constructor. db() returns the named connection without
    // reopening it, so after a close it stays closed.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    // Runs one statement; its error, or nothing.
    std::optional<QSqlError> run(const QString &sql)
    {
        QSqlQuery q(db());
        if (q.exec(sql))
            return std::nullopt;
        return q.lastError();
    }

private:
    QString m_name;
    bool m_open = false;
};

// The refusal for a ledger that has no database file, which refuseStore treats as the shared
// PostgreSQL case. The text names the server-side tools for backing it up instead.
Failure serverRefusal(bool restore)
{
    return Failure{errc::BadLocation,
        QStringLiteral(u"这里用的是共享的 PostgreSQL 台账，它不能由工作站%1。共享台账由服务器的"
                       u"管理员用 PostgreSQL 自己的工具备份和恢复：用 pg_basebackup 做基础备份并"
                       u"开启 WAL 归档（archive_mode、archive_command），可以恢复到任一时刻；"
                       u"或者再设一台同步备用服务器（见 docs/ledger.md 的“备用服务器”一节）。"
                       u"请把这件事交给服务器的管理员。")
            .arg(restore ? QStringLiteral(u"恢复") : QStringLiteral(u"备份"))};
}

Status refuseStore(const Location &location, bool restore)
{
    // The order matters: a broken location setting is reported before "off", and both before the
    // server case, because a broken or disabled location may also have no database file.
    if (!location.problem.isEmpty())
        return Failure{errc::BadLocation,
            QStringLiteral(u"台账位置设置有误：%1。请先改正它。").arg(location.problem)};
    if (dialect::isOff(location.kind))
        return Failure{errc::Unavailable,
            QStringLiteral(u"台账已关闭（LANYAO_LEDGER=off），没有可%1的台账。")
                .arg(restore ? QStringLiteral(u"恢复") : QStringLiteral(u"备份"))};
    if (dialect::databaseFile(location).isEmpty())
        return serverRefusal(restore);
    return std::nullopt;
}

// Why a backup may not be written to `target`; empty when it may.
QString targetProblem(const QString &live, const QString &target)
{
    // The checks run from cheapest to strictest. An empty name, a folder, a non-regular file, a
    // missing folder and the live ledger are each refused. After those, only a file that is not
    // already a lanyao backup goes on to checkOutputTarget.
    const QFileInfo info(target);
    if (target.trimmed().isEmpty())
        return QStringLiteral(u"没有给出备份的文件名");
    if (info.isDir())
        return QStringLiteral(u"“%1”是一个文件夹，请给出文件夹中的一个文件名").arg(shown(target));
    // Renaming the copy over a device or a pipe would take it away.
    if (info.exists() && !info.isFile())
        return QStringLiteral(u"“%1”不是普通文件").arg(shown(target));
    if (!QFileInfo(info.absolutePath()).isDir())
        return QStringLiteral(u"文件夹 %1 不存在").arg(shown(info.absolutePath()));
    if (isLiveFile(live, target))
        return QStringLiteral(u"“%1”是正在使用的台账文件，写进去会毁掉台账").arg(shown(target));
    // An earlier backup may be replaced by a newer one; every other database is someone's.
    if (isBackupFile(target))
        return {};
    return checkOutputTarget(target);
}

// Opens a copy of a ledger (never this station's to witness or settle), lets `prepare` add its
// schemas, checks it as verify does and, with `earlier`, that it leads through that head.
Result<ChainCheck> checkCopy(Ledger &copy, const std::function<void(Ledger &)> &prepare,
    const std::optional<ChainHead> &earlier = {})
{
    // The copy flag is set before prepare runs, so whatever prepare does on the copy already sees
    // it as a copy.
    copy.session().setCopy(true);
    if (prepare)
        prepare(copy);
    return verifyChain(copy, earlier);
}

QString statusPath(const Location &location)
{
    // This drops the last six characters, the length of ".heads", from the witness path and
    // appends ".backup"; for example "x.heads" becomes "x.backup".
    QString path = witnessPath(location);
    path.chop(QStringLiteral(".heads").size());
    return path + QStringLiteral(".backup");
}

void recordBackup(const Location &location, const BackupRecord &record)
{
    // QSaveFile writes to a temporary file and replaces the old status only on commit, so a failed
    // write leaves the previous record readable.
    QSaveFile file(statusPath(location));
    if (!QDir().mkpath(QFileInfo(file.fileName()).absolutePath())
        || !file.open(QIODevice::WriteOnly))
        return;
    QString why = record.why;
    // The record is one line of tab-separated fields, so tabs and newlines in the reason would
    // break what lastBackup parses.
    why.replace(u'\t', u' ').replace(u'\n', u' ');
    // The first arg call fills %1 and %2, the count fills %3 and the last call fills %4 to %6. A
    // success leaves %6 empty.
    file.write(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                   .arg(timeText(record.at),
                       record.ok ? QStringLiteral("ok") : QStringLiteral("failed"))
                   .arg(record.head.count)
                   .arg(record.head.hash, record.file, why)
                   .toUtf8());
    file.commit();
}

QString stationTag()
{
    QString station = stationName();
    // Any character outside letters, digits, '_' and '-' becomes '_': "Work PC#1" becomes
    // "Work_PC_1". An empty station name becomes "station", so the pattern and file names always
    // have a tag.
    station.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    return station.isEmpty() ? QStringLiteral("station") : station;
}

QStringList automaticBackups(const QString &folder)
{
    // The list is sorted by name, which puts it in time order, oldest first, and holds only this
    // station's files.
    QStringList names = QDir(folder).entryList(
        {kAutomaticPrefix + stationTag() + QStringLiteral("-*.sqlite")}, QDir::Files, QDir::Name);
    // Files that merely match the name but lack the backup mark in their header are dropped, so
    // pruning never touches them.
    names.erase(std::remove_if(names.begin(), names.end(),
                    [&](const QString &name) { return !isBackupFile(folder + u'/' + name); }),
        names.end());
    return names;
}

// What the ledger set aside holds after the backup's head.
void findLaterWrites(const QString &setAside, const ChainHead &from, RestoreDone &done)
{
    // The ledger set aside is only opened read-only. If it cannot be opened, nothing is reported:
    // setAsideFollows keeps its default and laterWrites stays empty.
    RawConnection aside(setAside, QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!aside.isOpen())
        return;
    QSqlQuery at(aside.db());
    at.prepare(QStringLiteral("SELECT hash FROM ledger_events WHERE seq = ?"));
    at.addBindValue(from.count);
    // A backup head at count 0 (an empty chain) is followed by anything. Otherwise the event at
    // that sequence number in the ledger set aside must have a hash that starts with the backup
    // head's hash.
    done.setAsideFollows = from.count == 0
        || (at.exec() && at.next() && at.value(0).toString().startsWith(from.hash));
    QSqlQuery q(aside.db());
    if (done.setAsideFollows) {
        // The ids are compared as text because row_key holds text. Only entries touched by events
        // after the backup's head are listed.
        q.prepare(QStringLiteral(
            "SELECT id, serial, outcome, written_at FROM entries WHERE CAST(id AS TEXT) IN "
            "(SELECT row_key FROM ledger_events WHERE seq > ? AND table_name = 'entries') "
            "ORDER BY id"));
        q.addBindValue(from.count);
    } else {
        // When the chains parted, every entry of the ledger set aside is listed, since the backup
        // may share none of them.
        q.prepare(QStringLiteral(
            "SELECT id, serial, outcome, written_at FROM entries ORDER BY id"));
    }
    if (!q.exec())
        return;
    while (q.next()) {
        const std::optional<Outcome> outcome = outcomeFromCode(q.value(2).toString());
        done.laterWrites << LaterWrite{q.value(0).toLongLong(), q.value(1).toString(),
            outcome ? outcomeText(*outcome) : q.value(2).toString(),
            timeFromText(q.value(3).toString())};
    }
}

} // namespace

bool isBackupFile(const QString &path)
{
    // SQLite's header is 100 bytes; the 16-byte magic string comes first, and the application id
    // is the big-endian 4-byte word at offsets 68 to 71.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(100);
    if (header.size() < 72 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return false;
    // Each byte is widened through quint8 so that a byte above 0x7F is not sign-extended before
    // the shift.
    const auto byte = [&](int i) { return static_cast<quint32>(static_cast<quint8>(header[i])); };
    const quint32 id = byte(68) << 24 | byte(69) << 16 | byte(70) << 8 | byte(71);
    return id == static_cast<quint32>(kBackupId);
}

Result<BackupMade> backupLedger(const Location &location, const QString &target)
{
    if (Status refused = refuseStore(location, false))
        return *refused;
    const QString live = dialect::databaseFile(location);
    if (!QFileInfo(live).isFile())
        return Failure{errc::Unavailable,
            QStringLiteral(u"台账文件 %1 不存在，没有可备份的。请检查台账的位置。").arg(shown(live))};
    if (const QString why = targetProblem(live, target); !why.isEmpty())
        return Failure{errc::BadLocation,
            QStringLiteral(u"备份没有写出：%1。请换一个文件名再试。").arg(why)};
    // VACUUM INTO refuses a target that already exists and is not empty, so a leftover ".partial"
    // from an earlier failed run is removed first.
    const QString temporary = target + QStringLiteral(".partial");
    QFile::remove(temporary);
    // Every failure after this point removes the partial file, so the target is left as it was.
    auto fail = [&](const QString &text) {
        QFile::remove(temporary);
        return Failure{errc::NotRecorded, text};
    };
    {
        // A read transaction of its own connection: in the ledger's WAL mode writers go on while
        // the copy is taken, and see no lock at all.
        RawConnection source(live, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!source.isOpen())
            return fail(QStringLiteral(u"台账文件 %1 打不开（%2），没有备份。")
                            .arg(shown(live), sqliteReason(source.db().lastError())));
        QSqlQuery q(source.db());
        q.prepare(QStringLiteral("VACUUM INTO ?"));
        q.addBindValue(temporary);
        if (!q.exec())
            return fail(QStringLiteral(u"备份 %1 没能写出（%2）。目标没有改动；请检查那里的磁盘"
                                       u"空间和权限后再试。")
                            .arg(shown(target), sqliteReason(q.lastError())));
    }
    ChainHead head;
    {
        Ledger copy(locationFrom(temporary, {}));
        const Result<ChainCheck> checked = checkCopy(copy, {});
        // A copy that cannot even be opened and checked is reported separately from one whose
        // chain check finds a problem.
        if (!checked.ok())
            return fail(QStringLiteral(u"备份的副本无法核对，没有写出：%1").arg(checked.failure().text));
        if (!checked.value().problem.isEmpty())
            return fail(QStringLiteral(u"备份的副本核对不通过，没有写出。台账本身也应当核对："
                                       u"请运行 lanyao-ledger verify。%1")
                            .arg(checked.value().problem));
        head = checked.value().head;
        // Marked as lanyao's, and one file again, readable where nothing may be written.
        QSqlQuery mark(copy.database());
        if (!mark.exec(QStringLiteral("PRAGMA application_id = %1").arg(kBackupId))
            || !mark.exec(QStringLiteral("PRAGMA journal_mode = DELETE")))
            return fail(QStringLiteral(u"备份 %1 没能写出（%2）。目标没有改动；请检查那里的磁盘"
                                       u"空间和权限后再试。")
                            .arg(shown(target), sqliteReason(mark.lastError())));
    }
    QString why;
    // The target is replaced only after the check and the marking have both succeeded; an earlier
    // backup at that name survives any failure before this point.
    if (!replaceFile(temporary, target, &why))
        return fail(QStringLiteral(u"备份没能放到 %1（%2）。请检查那里的权限后再试。")
                        .arg(shown(target), why));
    return BackupMade{target, head, QDateTime::currentDateTimeUtc()};
}

Result<RestoreDone> restoreLedger(
    const Location &location, const QString &file, const std::function<void(Ledger &)> &prepare)
{
    if (Status refused = refuseStore(location, true))
        return *refused;
    const QString live = dialect::databaseFile(location);
    const QFileInfo info(file);
    auto refuse = [&](const QString &why) {
        return Failure{errc::BadLocation,
            QStringLiteral(u"没有恢复，台账没有改动：%1").arg(why)};
    };
    // Every refusal before the copy step leaves both the live ledger and the backup untouched.
    if (!info.exists())
        return refuse(QStringLiteral(u"备份文件 %1 不存在。").arg(shown(file)));
    if (info.isDir())
        return refuse(QStringLiteral(u"“%1”是一个文件夹，请给出备份文件。").arg(shown(file)));
    if (isLiveFile(live, file))
        return refuse(QStringLiteral(u"“%1”就是正在使用的台账。").arg(shown(file)));
    // QFileInfo reports size 0 for a missing file, so only an existing, non-empty -wal beside the
    // file is refused.
    if (QFileInfo(file + QStringLiteral("-wal")).size() > 0)
        return refuse(QStringLiteral(u"%1 旁边有一个不空的 -wal 文件：它是一个正被使用的台账，"
                                     u"不是备份。请用 lanyao-ledger backup 做的备份。")
                          .arg(shown(file)));
    {
        QFile head(file);
        if (!head.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral(u"备份文件 %1 读不出来（%2）。").arg(shown(file), fileReason(head)));
        // Only the 16-byte SQLite magic is checked here; whether the file is a lanyao ledger is
        // decided by the event table and the chain check below.
        if (!head.read(16).startsWith(QByteArray("SQLite format 3\0", 16)))
            return refuse(
                QStringLiteral(u"%1 不是台账的备份（它不是 SQLite 数据库）。").arg(shown(file)));
    }

    // Local time keeps the name of the ledger set aside readable, for example
    // "ledger.sqlite.before-restore-20240101-093000".
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString copyPath = live + QStringLiteral(".restoring");
    const QString asidePath = live + QStringLiteral(".before-restore-") + stamp;
    const bool liveExists = QFileInfo::exists(live);
    // QFile::copy does not overwrite, so leftovers of an earlier ".restoring" copy, with every
    // suffix, are removed first.
    for (const QString &suffix : dialect::databaseFileSuffixes())
        QFile::remove(copyPath + suffix);
    auto fail = [&](int number, const QString &text) {
        for (const QString &suffix : dialect::databaseFileSuffixes())
            QFile::remove(copyPath + suffix);
        return Failure{number, QStringLiteral(u"没有恢复，台账没有改动：%1").arg(text)};
    };
    if (!QFile::copy(file, copyPath))
        return fail(errc::NotRecorded,
            QStringLiteral(u"备份无法复制到台账的文件夹 %1（磁盘已满或没有权限）。")
                .arg(shown(QFileInfo(live).absolutePath())));
    // Qt copies the backup's permissions, and a read-only backup would leave a copy into which the
    // restore event could not be written.
    QFile(copyPath).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    RestoreDone done;
    {
        // The backup's head, read before anything could add to it.
        RawConnection raw(copyPath, QString());
        QSqlQuery q(raw.db());
        if (!raw.isOpen()
            || !q.exec(QStringLiteral("SELECT seq, hash FROM ledger_events ORDER BY seq DESC "
                                      "LIMIT 1")))
            return fail(errc::Corrupt,
                QStringLiteral(u"%1 不是岚钥台账的备份（%2）。")
                    .arg(shown(file), raw.isOpen() ? QStringLiteral(u"其中没有事件链")
                                                   : sqliteReason(raw.db().lastError())));
        // A backup with an empty event table gets count 0 and a 64-character hash of zeros as its
        // head.
        done.from = q.next() ? ChainHead{q.value(0).toLongLong(), q.value(1).toString()}
                             : ChainHead{0, QString(64, u'0')};
    }
    {
        Ledger copy(locationFrom(copyPath, {}));
        // Passing done.from makes the check also require that the chain leads through the head
        // just read.
        const Result<ChainCheck> checked = checkCopy(copy, prepare, done.from);
        if (!checked.ok())
            return fail(checked.failure().number,
                QStringLiteral(u"备份无法核对：%1").arg(checked.failure().text));
        if (!checked.value().problem.isEmpty())
            return fail(errc::Corrupt,
                QStringLiteral(u"备份 %1 核对不通过，它已损坏或被改动过。%2")
                    .arg(shown(file), checked.value().problem));
        // The restore is the copy's next event, and the witness starts again from it.
        QJsonObject row{{QStringLiteral("restored_from"), done.from.text()},
            {QStringLiteral("set_aside"),
                liveExists ? QFileInfo(asidePath).fileName() : QString()}};
        Session &session = copy.session();
        Transaction transaction(session);
        if (transaction.failure())
            return fail(transaction.failure()->number, transaction.failure()->text);
        const Result<ChainHead> recorded = detail::appendEvent(session,
            QByteArrayLiteral("restore"), QByteArrayLiteral("restore"),
            QByteArrayLiteral("ledger_events"), done.from.text().toUtf8(),
            QJsonDocument(row).toJson(QJsonDocument::Compact));
        if (!recorded.ok())
            return fail(recorded.failure().number, recorded.failure().text);
        // The event counts only when the transaction commits. On any failure the copy is deleted
        // and the live ledger has not yet been touched.
        if (Status committed = transaction.commit())
            return fail(committed->number, committed->text);
        done.recorded = recorded.value();
        // Clearing the mark makes isBackupFile false for the restored ledger, so it is never taken
        // for an earlier backup that may be replaced or pruned.
        QSqlQuery(copy.database()).exec(QStringLiteral("PRAGMA application_id = 0"));
    }

    if (liveExists) {
        // Every lanyao connection to the ledger holds a shared lock on it for as long as it is
        // open: the exclusive lock is had only when no other program has the ledger open, and
        // it keeps every other program out until the copy is in place.
        RawConnection held(live, QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
        // In EXCLUSIVE locking mode SQLite keeps the lock after COMMIT. The short read makes the
        // exclusive transaction really take its lock, which then stays held by this connection.
        const bool locked = held.isOpen()
            && !held.run(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"))
            && !held.run(QStringLiteral("BEGIN EXCLUSIVE"))
            && !held.run(QStringLiteral("SELECT count(*) FROM sqlite_master"))
            && !held.run(QStringLiteral("COMMIT"));
        // With a one-second busy timeout, any other open connection makes this fail and nothing is
        // changed.
        if (!locked)
            return fail(errc::NotRecorded,
                QStringLiteral(u"另一个程序（岚钥的窗口、生产或 lanyao-ledger）正打开着台账 %1。"
                               u"请先关闭本工作站上所有使用台账的岚钥程序，再恢复。")
                    .arg(shown(live)));
        // The whole ledger in its one file, its WAL folded in, before the file is copied aside.
        if (const auto error = held.run(QStringLiteral("PRAGMA journal_mode = DELETE")))
            return fail(errc::NotRecorded,
                QStringLiteral(u"台账 %1 无法准备移开（%2）。").arg(shown(live), sqliteReason(*error)));
        // The live file is copied, not moved, so it stays in place, and locked, until the restored
        // copy replaces it.
        if (!QFile::copy(live, asidePath)) {
            // A partly written copy of the live ledger is removed, so no incomplete file is left
            // beside it.
            QFile::remove(asidePath);
            return fail(errc::NotRecorded,
                QStringLiteral(u"台账无法移到 %1（磁盘已满或没有权限）。").arg(shown(asidePath)));
        }
        QString why;
        // Renamed while the lock is held where the system allows it; Windows does not rename an
        // open file, and gets it once the lock is let go.
        if (!replaceFile(copyPath, live, &why)) {
            // Back in normal locking mode the lock is let go, and closing releases the file for
            // the second try.
            held.run(QStringLiteral("PRAGMA locking_mode = NORMAL"));
            held.db().close();
            if (!replaceFile(copyPath, live, &why)) {
                // If the rename still fails, the live ledger stays where it was, so its copy set
                // aside is removed as not needed.
                QFile::remove(asidePath);
                return fail(errc::NotRecorded,
                    QStringLiteral(u"备份无法放到台账 %1 的位置（%2）。").arg(shown(live), why));
            }
        }
    } else {
        QString why;
        if (!replaceFile(copyPath, live, &why))
            return fail(errc::NotRecorded,
                QStringLiteral(u"备份无法放到台账 %1 的位置（%2）。").arg(shown(live), why));
    }
    // Any files the copy's connections left beside ".restoring" under the dialect's suffixes are
    // cleared once the copy has been renamed.
    for (const QString &suffix : dialect::databaseFileSuffixes())
        QFile::remove(copyPath + suffix);
    if (liveExists) {
        done.setAside = asidePath;
        // This runs only after the swap, on the copy set aside, and it reports what the restored
        // ledger no longer holds.
        findLaterWrites(asidePath, done.from, done);
    }
    // At this point the restore has already taken place. A witness failure is returned as a
    // failure, but the ledger is not rolled back.
    if (Status rebased = rebaseWitness(location, done.recorded,
            QStringLiteral(u"从备份的链头 %1 恢复").arg(done.from.text())))
        return Failure{rebased->number,
            QStringLiteral(u"备份已经恢复，但本工作站的见证没能重新开始：%1").arg(rebased->text)};
    return done;
}

std::optional<BackupRecord> lastBackup(const Location &location)
{
    QFile file(statusPath(location));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // trimmed() also drops a trailing tab, so a successful record with an empty reason parses as
    // five fields. That is why five are required and a sixth is optional.
    const QList<QByteArray> fields = file.readLine().trimmed().split('\t');
    if (fields.size() < 5)
        return std::nullopt;
    BackupRecord record;
    record.at = timeFromText(QString::fromUtf8(fields[0]));
    record.ok = fields[1] == "ok";
    record.head = ChainHead{fields[2].toLongLong(), QString::fromUtf8(fields[3])};
    record.file = QString::fromUtf8(fields[4]);
    if (fields.size() > 5)
        record.why = QString::fromUtf8(fields[5]);
    return record;
}

QString lastBackupText(const Location &location)
{
    const std::optional<BackupRecord> record = lastBackup(location);
    if (!record)
        return {};
    LocalTimes times;
    if (record->ok)
        return QStringLiteral(u"上次备份：%1，链头 %2")
            .arg(times.text(record->at), record->head.text());
    // For a failed backup, the stored reason is shown in place of the chain head.
    return QStringLiteral(u"上次备份失败（%1）：%2").arg(times.text(record->at), record->why);
}

bool backedUpToday(const BackupSettings &settings)
{
    // Both the date here and the file name use local time, so "today" means the same calendar day
    // in both.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QStringList names = automaticBackups(settings.folder);
    return std::any_of(names.begin(), names.end(), [&](const QString &name) {
        return name.startsWith(kAutomaticPrefix + stationTag() + u'-' + today);
    });
}

Result<BackupMade> automaticBackup(const Location &location, const BackupSettings &settings)
{
    const QDateTime now = QDateTime::currentDateTime();
    // This value is only a placeholder; each branch below replaces it before it is read.
    Result<BackupMade> made = Failure{errc::NotRecorded, {}};
    if (!QDir().mkpath(settings.folder)) {
        made = Failure{errc::NotRecorded,
            QStringLiteral(u"备份文件夹 %1 无法建立（不存在的磁盘或没有权限）")
                .arg(shown(settings.folder))};
    } else {
        const QString target = settings.folder + u'/' + kAutomaticPrefix + stationTag() + u'-'
            + now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QStringLiteral(".sqlite");
        made = backupLedger(location, target);
    }
    if (!made.ok()) {
        // A failure is recorded with an empty head and file, so lastBackupText shows the reason
        // instead.
        recordBackup(location, {now.toUTC(), false, {}, {}, made.failure().text});
        return made;
    }
    recordBackup(location, {made.value().at, true, made.value().head, made.value().file, {}});
    // The newest are kept; only this station's own backups are ever removed.
    const QStringList names = automaticBackups(settings.folder);
    // Pruning starts from the oldest: with 7 backups and keep 5, i runs over 0 and 1, so the two
    // oldest are removed and the newest five stay.
    for (qsizetype i = 0; i + settings.keep < names.size(); ++i)
        QFile::remove(settings.folder + u'/' + names[i]);
    return made;
}

} // namespace ledger
