/*
 * Keeps, per station and ledger, an append-only file of the chain heads the station saw after
 * commits, and checks that the ledger's chain still passes through the furthest of them.
 * detail::Witness::note() appends a seen line per commit. check() reads the file, keeps the heads
 * from the last re-base on, and asks the caller's hashAt for the hash at that head's sequence. A
 * failed check sets m_broken, which stops note() until a later check passes. rebaseWitness() and
 * compaction rewrite the file whole through writeWhole().
 */
#include "witness.h"

#include "dialect.h"
#include "digest.h"
#include "export.h"
#include "session.h"

#include "keyaccess/backends/emulated/keyimagefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace ledger {

namespace {

const QByteArray kSeen = QByteArrayLiteral("seen");
const QByteArray kRebased = QByteArrayLiteral("rebased");
// Past this size the file is written again with only the heads worth keeping: its first, every
// re-base and the newest. A station writes a line per commit.
constexpr qint64 kCompactAbove = 256 * 1024;
// How many of the most recent lines compaction keeps, besides the first line and every re-base.
constexpr int kKeepNewest = 200;

QString folder()
{
    // A folder named by the environment wins; otherwise witness files sit in a witness folder
    // beside the emulated key image file.
    const QString fromEnvironment = qEnvironmentVariable("LANYAO_WITNESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QFileInfo(keyaccess::emulated::keyImagePath()).absolutePath()
        + QStringLiteral("/witness");
}

// The ledger as its witness file is named after: the file's real path, or the server's address.
QString identity(const Location &location)
{
    const QString file = dialect::databaseFile(location);
    if (file.isEmpty())
        return location.target;
    const QFileInfo info(file);
    const QString real = info.canonicalFilePath();
    // canonicalFilePath() resolves links but is empty for a file that does not exist yet, so the
    // cleaned absolute path is used then.
    return real.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : real;
}

QByteArray lineOf(const WitnessedHead &w)
{
    QString note = w.note;
    // Tabs and line breaks in the note would split or end the line, so they become spaces.
    note.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
    return timeText(w.at).toUtf8() + '\t' + QByteArray::number(w.head.count) + '\t'
        + w.head.hash.toLatin1() + '\t' + (w.rebased ? kRebased : kSeen) + '\t' + note.toUtf8()
        + '\n';
}

QByteArray headerOf(const Location &location)
{
    return "# lanyao witness of " + identity(location).toUtf8() + '\n';
}

// A line as lineOf() wrote it; nullopt for the header or a line cut short by a crash.
std::optional<WitnessedHead> parseLine(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() < 4 || line.startsWith('#'))
        return std::nullopt;
    WitnessedHead w;
    w.at = timeFromText(QString::fromLatin1(fields[0]));
    bool ok = false;
    w.head.count = fields[1].toLongLong(&ok);
    w.head.hash = QString::fromLatin1(fields[2]);
    // A line is taken only with a parsable time and count, a 64-character hash and one of the two
    // markers; the note in the fifth field is optional.
    if (!ok || !w.at.isValid() || w.head.hash.size() != 64 || (fields[3] != kSeen && fields[3] != kRebased))
        return std::nullopt;
    w.rebased = fields[3] == kRebased;
    if (fields.size() > 4)
        w.note = QString::fromUtf8(fields[4]);
    return w;
}

QString fileReason(const QFileDevice &file)
{
    switch (file.error()) {
    case QFileDevice::PermissionsError: return QStringLiteral(u"没有权限");
    case QFileDevice::ResourceError: return QStringLiteral(u"磁盘已满或系统资源不足");
    case QFileDevice::OpenError: return QStringLiteral(u"无法打开");
    case QFileDevice::WriteError: return QStringLiteral(u"无法写入");
    case QFileDevice::ReadError: return QStringLiteral(u"无法读取");
    default: return QStringLiteral(u"文件出错");
    }
}

// The heads that count now: those from the last re-base on.
QList<WitnessedHead> current(const QList<WitnessedHead> &heads)
{
    // Searches from the end for the last re-base. Heads seen 5, seen 9, re-base 3, seen 4 give
    // re-base 3 and seen 4, so the older 9 no longer counts; with no re-base, every head counts.
    for (qsizetype i = heads.size() - 1; i >= 0; --i)
        if (heads[i].rebased)
            return heads.mid(i);
    return heads;
}

// Rewrites the file with `heads` under its header, whole or not at all.
Status writeWhole(const Location &location, const QList<WitnessedHead> &heads)
{
    const QString path = witnessPath(location);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return Failure{errc::NotRecorded,
            QStringLiteral(u"无法建立见证文件夹 %1。请确认可以在那里建立文件夹。")
                .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()))};
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // write leaves the old file in place.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) && file.write(headerOf(location)) > 0;
    for (const WitnessedHead &w : heads)
        ok = ok && file.write(lineOf(w)) > 0;
    if (ok && file.commit())
        return std::nullopt;
    const QString why = fileReason(file);
    file.cancelWriting();
    return Failure{errc::NotRecorded,
        QStringLiteral(u"本工作站的见证文件 %1 写不进去（%2）。请检查磁盘空间和权限后再试。")
            .arg(QDir::toNativeSeparators(path), why)};
}

} // namespace

QString witnessPath(const Location &location)
{
    Sha256 hash;
    hash.add(QStringLiteral("%1\n%2")
                 .arg(dialect::databaseFile(location).isEmpty() ? QStringLiteral("server")
                                                                : QStringLiteral("file"),
                     identity(location))
                 .toUtf8());
    // The name is the first 16 hex digits of a hash over the kind and the identity; the kind keeps
    // a server target and a file path with the same text apart.
    return folder() + u'/' + QString::fromLatin1(hash.result().toHex().left(16))
        + QStringLiteral(".heads");
}

Result<Witnessed> witnessedHeads(const Location &location)
{
    Witnessed witnessed;
    witnessed.file = witnessPath(location);
    witnessed.ledger = identity(location);
    QFile file(witnessed.file);
    // No file yet means nothing witnessed: an empty list with the path and identity filled, not a
    // failure.
    if (!file.exists())
        return witnessed;
    if (!file.open(QIODevice::ReadOnly))
        return Failure{errc::Unavailable,
            QStringLiteral(u"本工作站的见证文件 %1 读不出来（%2）。请检查它的权限。")
                .arg(QDir::toNativeSeparators(witnessed.file), fileReason(file))};
    const QByteArray all = file.readAll();
    // Lines that do not parse, such as the header and a last line cut short, are skipped.
    for (const QByteArray &line : all.split('\n'))
        if (const std::optional<WitnessedHead> w = parseLine(line))
            witnessed.heads << *w;
    return witnessed;
}

Status rebaseWitness(const Location &location, const ChainHead &head, const QString &note)
{
    const Result<Witnessed> before = witnessedHeads(location);
    // An unreadable file is rewritten holding only this re-base line.
    QList<WitnessedHead> heads = before.ok() ? before.value().heads : QList<WitnessedHead>();
    heads << WitnessedHead{QDateTime::currentDateTimeUtc(), head, true, note};
    return writeWhole(location, heads);
}

Result<QString> checkWitness(Ledger &ledger)
{
    if (Status opened = ledger.open())
        return *opened;
    return ledger.session().checkWitness();
}

namespace detail {

void Witness::note(const Location &location, const ChainHead &head)
{
    // After a failed check, nothing is appended until check() passes again.
    if (m_broken)
        return;
    const QString path = witnessPath(location);
    QFile file(path);
    if (!m_folderMade) {
        // A new file starts with the ledger it witnesses, for people who look.
        m_folderMade = QDir().mkpath(QFileInfo(path).absolutePath());
        if (!file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(headerOf(location));
        file.close();
    }
    // No fsync: the ledger committed durably before this line; a line lost to a power cut only
    // leaves the witness at an earlier head of the same chain, weaker but never false.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(lineOf({QDateTime::currentDateTimeUtc(), head, false, {}}));
}

Result<QString> Witness::check(const Location &location,
    const std::function<Result<std::optional<QString>>(qint64 seq)> &hashAt)
{
    const Result<Witnessed> witnessed = witnessedHeads(location);
    if (!witnessed.ok())
        return witnessed.failure();
    const QList<WitnessedHead> heads = current(witnessed.value().heads);
    // Nothing witnessed since the last re-base: the check passes and clears m_broken.
    if (heads.isEmpty()) {
        m_broken = false;
        return QString();
    }
    // Several processes of the station append; the furthest head is the strongest witness, and a
    // chain through it leads through every earlier one.
    const WitnessedHead *last = &heads.front();
    for (const WitnessedHead &w : heads)
        if (w.head.count > last->head.count)
            last = &w;
    QString why;
    // A head at count 0 is compared with nothing. Otherwise the chain must still reach that count,
    // and its hash there must start with the witnessed hash.
    if (last->head.count > 0) {
        const Result<std::optional<QString>> hash = hashAt(last->head.count);
        if (!hash.ok())
            return hash.failure();
        if (!hash.value())
            why = QStringLiteral(u"台账的事件链现在不到 %1 条事件").arg(last->head.count);
        else if (!hash.value()->startsWith(last->head.hash))
            why = QStringLiteral(u"第 %1 条事件现在是另一条（哈希 %2）")
                      .arg(last->head.count)
                      .arg(hash.value()->left(16));
    }
    m_broken = !why.isEmpty();
    if (!m_broken) {
        if (QFileInfo(witnessed.value().file).size() > kCompactAbove) {
            // Compaction keeps head 0, every later re-base, and the newest kKeepNewest heads from
            // index 1 on. With 5000 heads and re-bases at 10 and 3000, heads 0, 10, 3000 and 4800
            // to 4999 remain.
            QList<WitnessedHead> kept = witnessed.value().heads.mid(0, 1);
            for (const WitnessedHead &w : witnessed.value().heads.mid(1))
                if (w.rebased)
                    kept << w;
            kept << witnessed.value().heads.mid(
                std::max<qsizetype>(1, witnessed.value().heads.size() - kKeepNewest));
            writeWhole(location, kept);
        }
        return QString();
    }
    LocalTimes times;
    return QStringLiteral(
        u"台账的事件链已不再经过本工作站（%1）于 %2 记下的链头 %3：%4。台账被截短或改写过，或者台账"
        u"文件被换成了它较早的副本；那之后写过的记录可能已不在台账中，同一个序列号可能被再次"
        u"发出。所以本工作站不开始生产。请不要再写加密狗，把这段话交给管理员，与打印或抄下的"
        u"链头及备份核对。台账确实是有意恢复的，请用 lanyao-ledger restore 恢复备份，本工作站"
        u"会从恢复记下的那一步重新见证；其他情况下，管理员查清之后可以把本工作站的见证文件 %5 "
        u"移到别处保存。")
        .arg(stationName(), times.text(last->at), last->head.text(), why,
            QDir::toNativeSeparators(witnessed.value().file));
}

} // namespace detail

} // namespace ledger
