/*
 * Drives the ledger command-line tool and the ledgerwriter helper as child processes against a
 * per-test SQLite store, then inspects the results through the ledger library. init makes a new
 * TestStore and points LANYAO_LEDGER, LANYAO_KEY and LANYAO_WITNESS at it for in-process calls.
 * environment hands the same variables to each child, plus config folders inside the test folder,
 * and takes LANYAO_LEDGER from m_setting so that a test can aim the tool elsewhere. Files are
 * compared by SHA-256 digest before and after a command to show that a refusal changed nothing.
 * printedHead extracts the chain head a command printed so that it can be matched against
 * verifyChain.
 */
#include "ledgertest.h"

#include "ledger/backup.h"
#include "ledger/chain.h"
#include "ledger/ledger.h"
#include "ledger/session.h"
#include "ledger/witness.h"
#include "production/ledgerstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

namespace {

// exitCode stays -1 both on timeout, when out and err are also left empty, and after a crash.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A missing or unreadable file gives an empty array, so two missing files compare equal. That is
// how a refused target that never existed is shown to still not exist.
QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The head a command printed on its last line, "链头：N:HASH".
QString printedHead(const QString &out)
{
    // Anchored at the end of the output, the head must be on the final line, followed by a
    // newline, in the form seq:16 lowercase hex digits; for example, "7:0123456789abcdef" captures
    // that whole text.
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral(u"链头：(\\d+:[0-9a-f]{16})\\n$")).match(out);
    return m.captured(1);
}

} // namespace

// Backups, their restore and the station's witness, on SQLite: whole lanyao-ledger processes
// and writer processes beside them.
class TestBackup final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void backupWhileAnotherProcessWrites();
    void backupRefusesTargets_data();
    void backupRefusesTargets();
    void restoreBringsBackTheCopyAndSetsTheLedgerAside();
    void restoreRefusesATamperedCopy();
    void restoreRefusedWhileTheLedgerIsOpen();
    void commandsRefuseBadFiles_data();
    void commandsRefuseBadFiles();
    void sharedLedgerIsLeftToTheServersTools();
    void backupOnAFullDisk();
    void olderCopyOfTheLedgerIsNamedByTheWitness();
    void automaticBackupsKeepTheNewest();
    void firstWriteOfTheDayIsBackedUp();

private:
    QProcessEnvironment environment() const;
    Run tool(const QStringList &arguments) const;
    // COUNT writes of PREFIX-1… by a writer process; true when it ended well.
    bool write(int count, const QString &prefix) const;
    QString path(const QString &name) const { return m_store->folder() + u'/' + name; }
    QString live() const { return m_store->setting(); }

    std::unique_ptr<TestStore> m_store;
    // The ledger the commands are run on; the test's SQLite file unless set.
    QString m_setting;
};

// Each test function gets its own store, and with it a fresh temporary folder, witness path and
// key-image path.
void TestBackup::init()
{
    m_store = std::make_unique<TestStore>();
    m_setting = live();
    qputenv("LANYAO_WITNESS", path(QStringLiteral("witness")).toUtf8());
    qputenv("LANYAO_LEDGER", live().toUtf8());
    qputenv("LANYAO_KEY", path(QStringLiteral("key.img")).toUtf8());
}

// Resetting the store removes its folder. LANYAO_WITNESS and LANYAO_KEY stay set, but the next
// init overwrites them.
void TestBackup::cleanup()
{
    m_store.reset();
    qunsetenv("LANYAO_LEDGER");
}

QProcessEnvironment TestBackup::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANYAO_LEDGER"), m_setting);
    env.insert(QStringLiteral("LANYAO_KEY"), path(QStringLiteral("key.img")));
    env.insert(QStringLiteral("LANYAO_WITNESS"), path(QStringLiteral("witness")));
    // Config folders inside the test folder keep the children from reading the user's or the
    // system's settings. firstWriteOfTheDayIsBackedUp writes its ini under the first of them.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("system")));
    return env;
}

Run TestBackup::tool(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(LANYAO_LEDGER_EXE), arguments);
    Run run;
    // The wait lasts two minutes. On timeout an empty Run with -1 is returned, and the process is
    // left to QProcess's destructor.
    if (!process.waitForFinished(120000))
        return run;
    // A crash is reported as -1 rather than as whatever exitCode holds after an abnormal end.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

bool TestBackup::write(int count, const QString &prefix) const
{
    QProcess writer;
    writer.setProcessEnvironment(environment());
    // The writer prints a KeyError on stderr, and forwarding sends that straight to the test's own
    // output.
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(LEDGERWRITER_EXE), {QString::number(count), prefix});
    return writer.waitForFinished(120000) && writer.exitStatus() == QProcess::NormalExit
        && writer.exitCode() == 0;
}

// The copy as verify finds it: its problem (empty when sound) and head.
static ledger::ChainCheck checked(const QString &file)
{
    ledger::Ledger copy(ledger::locationFrom(file, {}));
    copy.session().setCopy(true);
    const ledger::Result<ledger::ChainCheck> check = ledger::verifyChain(copy);
    if (!check.ok())
        return {check.failure().text, {}, {}, false};
    return check.value();
}

void TestBackup::backupWhileAnotherProcessWrites()
{
    // One entry exists before the concurrent writer starts, so the expected total afterwards is 1
    // + 1000.
    QVERIFY(write(1, QStringLiteral("A")));
    QProcess writer;
    writer.setProcessEnvironment(environment());
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(LEDGERWRITER_EXE), {QStringLiteral("1000"), QStringLiteral("W")});
    QVERIFY(writer.waitForStarted());
    // The 300 ms pause lets the writer get going before the backup begins. The later check that it
    // is still running proves the backup overlapped its writes.
    QTest::qWait(300);
    const QString copy = path(QStringLiteral("copy.sqlite"));
    const Run backup = tool({QStringLiteral("backup"), copy});
    QCOMPARE(backup.exitCode, 0);
    QVERIFY2(writer.state() == QProcess::Running, "the writer ended before the backup");
    QVERIFY(writer.waitForFinished(120000));
    QCOMPARE(writer.exitCode(), 0);

    const ledger::ChainCheck check = checked(copy);
    QVERIFY2(check.problem.isEmpty(), qPrintable(check.problem));
    QCOMPARE(printedHead(backup.out), check.head.text());
    QVERIFY(ledger::isBackupFile(copy));
    QVERIFY(!QFile::exists(copy + QStringLiteral(".partial")));
    // Every write of the writer is in the live ledger, which still verifies.
    auto book = m_store->open();
    // 1001 is the single A write plus the 1000 W writes made while the backup ran.
    QCOMPARE(book->count({}).value(), 1001);
    QVERIFY(ledger::verifyChain(*book).value().problem.isEmpty());
}

void TestBackup::backupRefusesTargets_data()
{
    // Each row names a target file under the test folder and a fragment of text the tool's error
    // must contain.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("saying");
    QTest::newRow("the live ledger") << u"ledger.sqlite"_qs << u"正在使用的台账"_qs;
    QTest::newRow("its WAL") << u"ledger.sqlite-wal"_qs << u"正在使用的台账"_qs;
    QTest::newRow("the key image") << u"key.img"_qs << u"加密狗镜像"_qs;
    QTest::newRow("another program's database") << u"other.db"_qs << u"SQLite 数据库"_qs;
    QTest::newRow("a folder") << u"witness"_qs << u"是一个文件夹"_qs;
    QTest::newRow("a missing folder") << u"nowhere/copy.sqlite"_qs << u"不存在"_qs;
}

void TestBackup::backupRefusesTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, saying);
    // Gives the key-image row and the other-database row real files to be refused: key.img with
    // its LYK1 content, and other.db holding one table.
    QVERIFY(write(2, QStringLiteral("A")));
    {
        QFile image(path(QStringLiteral("key.img")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("LYK1 an emulated key");
    }
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), u"other"_qs);
        other.setDatabaseName(path(QStringLiteral("other.db")));
        QVERIFY(other.open());
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("CREATE TABLE t (x)")));
        other.close();
    }
    // removeDatabase is called after the block, once the QSqlDatabase handle has gone out of
    // scope; Qt warns when a connection is removed while a handle to it still exists.
    QSqlDatabase::removeDatabase(u"other"_qs);
    const QByteArray before = digest(path(target));
    const QByteArray ledgerBefore = digest(live());

    const Run run = tool({QStringLiteral("backup"), path(target)});
    // Exit code 2 is a refusal, and both the target and the live ledger must be byte-identical to
    // before.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(saying), qPrintable(run.err));
    QCOMPARE(digest(path(target)), before);
    QCOMPARE(digest(live()), ledgerBefore);
}

void TestBackup::restoreBringsBackTheCopyAndSetsTheLedgerAside()
{
    // The backup holds A-1 and A-2, and B-1 to B-3 come after it. The restore must name only the
    // three later writes, keep the replaced ledger aside with all its entries, and leave the live
    // ledger with the copy's entries.
    QVERIFY(write(2, QStringLiteral("A")));
    const QString copy = path(QStringLiteral("copy.sqlite"));
    const Run backup = tool({QStringLiteral("backup"), copy});
    QCOMPARE(backup.exitCode, 0);
    const QString from = printedHead(backup.out);
    QVERIFY(write(3, QStringLiteral("B")));

    const Run restore = tool({QStringLiteral("restore"), copy});
    QVERIFY2(restore.exitCode == 0, qPrintable(restore.err));
    // The writes after the backup are named, and are in the ledger set aside.
    for (int i = 1; i <= 3; ++i)
        QVERIFY2(restore.out.contains(QStringLiteral("B-%1").arg(i)), qPrintable(restore.out));
    QVERIFY(!restore.out.contains(QStringLiteral("A-1")));
    const QStringList aside = QDir(m_store->folder())
                                  .entryList({QStringLiteral("ledger.sqlite.before-restore-*")});
    QCOMPARE(aside.size(), 1);
    // 5 = the 2 A writes + the 3 B writes, all still in the set-aside file.
    QCOMPARE(ledger::Ledger(ledger::locationFrom(path(aside.first()), {})).count({}).value(), 5);

    auto book = m_store->open();
    // The live ledger is back to the 2 entries the copy held.
    QCOMPARE(book->count({}).value(), 2);
    const ledger::ChainCheck check = ledger::verifyChain(*book).value();
    QVERIFY2(check.problem.isEmpty(), qPrintable(check.problem));
    // The restore is one event after the backup's head, in the agreed form (opening the ledger
    // with production's steps may record those steps after it).
    QSqlQuery event(book->database());
    QVERIFY(event.exec(QStringLiteral("SELECT seq, via, change, table_name, row_key, row_data "
                                      "FROM ledger_events WHERE via = 'restore'")));
    QVERIFY(event.next());
    // The restore event's seq must be greater than the backup head's seq, which is the part before
    // ':' in "N:HASH".
    QVERIFY(event.value(0).toLongLong() > from.section(u':', 0, 0).toLongLong());
    QCOMPARE(event.value(1).toString(), u"restore"_qs);
    QCOMPARE(event.value(2).toString(), u"restore"_qs);
    QCOMPARE(event.value(3).toString(), u"ledger_events"_qs);
    // row_key and restored_from both hold the head text the backup printed, which ties the event
    // to that copy.
    QCOMPARE(event.value(4).toString(), from);
    const QJsonObject row = QJsonDocument::fromJson(event.value(5).toByteArray()).object();
    QCOMPARE(row.value(u"restored_from"_qs).toString(), from);
    QCOMPARE(row.value(u"set_aside"_qs).toString(), aside.first());
    QCOMPARE(printedHead(restore.out), check.head.text());
    // The witness starts again from the restore's event: verify passes, and lists it.
    const Run verify = tool({QStringLiteral("verify"), QStringLiteral("--witnesses")});
    // --witnesses makes verify list the witness points, and the restore's event must appear among
    // them as the point where witnessing starts again.
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
    QVERIFY(verify.out.contains(u"恢复备份后从这里重新见证"_qs));
}

// Entry 1's outcome is rewritten directly in the copy after dropping the two triggers on entries.
// Restore must refuse the copy, leave the live ledger byte-identical, and leave no before-restore
// or restoring file behind.
void TestBackup::restoreRefusesATamperedCopy()
{
    QVERIFY(write(2, QStringLiteral("A")));
    const QString copy = path(QStringLiteral("copy.sqlite"));
    QCOMPARE(tool({QStringLiteral("backup"), copy}).exitCode, 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), u"tamper"_qs);
        db.setDatabaseName(copy);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // A failed write turned into a success, the triggers that would have told dropped.
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER entries_append_only")));
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER entries_chain_update")));
        QVERIFY(q.exec(QStringLiteral("UPDATE entries SET outcome = 'failed' WHERE id = 1")));
        db.close();
    }
    QSqlDatabase::removeDatabase(u"tamper"_qs);
    const QByteArray before = digest(live());
    const Run restore = tool({QStringLiteral("restore"), copy});
    QCOMPARE(restore.exitCode, 2);
    QVERIFY2(restore.err.contains(u"核对不通过"_qs), qPrintable(restore.err));
    QVERIFY(restore.err.contains(u"台账没有改动"_qs));
    QCOMPARE(digest(live()), before);
    QVERIFY(QDir(m_store->folder())
                .entryList({QStringLiteral("ledger.sqlite.before-restore-*"),
                    QStringLiteral("ledger.sqlite.restoring*")})
                .isEmpty());
}

// An open Ledger in this test process must make the restore refuse. Afterwards the held handle
// still reads its one entry, and nothing has been set aside.
void TestBackup::restoreRefusedWhileTheLedgerIsOpen()
{
    QVERIFY(write(1, QStringLiteral("A")));
    const QString copy = path(QStringLiteral("copy.sqlite"));
    QCOMPARE(tool({QStringLiteral("backup"), copy}).exitCode, 0);
    auto held = m_store->open();
    QVERIFY(held->count({}).ok());
    const Run restore = tool({QStringLiteral("restore"), copy});
    QCOMPARE(restore.exitCode, 2);
    QVERIFY2(restore.err.contains(u"正打开着台账"_qs), qPrintable(restore.err));
    QCOMPARE(held->count({}).value(), 1);
    QVERIFY(QDir(m_store->folder())
                .entryList({QStringLiteral("ledger.sqlite.before-restore-*")})
                .isEmpty());
}

// Each row gives a command, the file it is pointed at, and a fragment its error must contain;
// /dev/full is the only absolute path.
void TestBackup::commandsRefuseBadFiles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("saying");
    QTest::newRow("restore: missing file") << u"restore"_qs << u"missing.sqlite"_qs << u"不存在"_qs;
    QTest::newRow("restore: a folder") << u"restore"_qs << u"witness"_qs << u"是一个文件夹"_qs;
    QTest::newRow("restore: not a ledger") << u"restore"_qs << u"notes.txt"_qs
                                           << u"不是台账的备份"_qs;
    QTest::newRow("restore: another program's database")
        << u"restore"_qs << u"other.db"_qs << u"不是岚钥台账的备份"_qs;
    QTest::newRow("backup: a device") << u"backup"_qs << u"/dev/full"_qs << u"不是普通文件"_qs;
}

void TestBackup::commandsRefuseBadFiles()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, saying);
    QVERIFY(write(1, QStringLiteral("A")));
    QDir().mkpath(path(QStringLiteral("witness")));
    {
        QFile notes(path(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a ledger\n");
    }
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), u"other"_qs);
        other.setDatabaseName(path(QStringLiteral("other.db")));
        QVERIFY(other.open());
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("CREATE TABLE t (x)")));
        other.close();
    }
    QSqlDatabase::removeDatabase(u"other"_qs);
    // Absolute paths such as /dev/full are used as they stand; every other file is joined to the
    // test folder.
    const QString target = file.startsWith(u'/') ? file : path(file);
    const QByteArray before = digest(live());
    // The folder's file list is taken before the command, so any leftover temporary or set-aside
    // file shows up as a difference afterwards.
    const QStringList files = QDir(m_store->folder()).entryList(QDir::Files);
    const Run run = tool({command, target});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(saying), qPrintable(run.err));
    // A refusal writes only to stderr, so stdout must be empty.
    QVERIFY(run.out.isEmpty());
    QCOMPARE(digest(live()), before);
    QCOMPARE(QDir(m_store->folder()).entryList(QDir::Files), files);
}

// m_setting sends only the children a server ledger. Both commands must refuse it with exit code
// 2, point to the server's own tools, and never create the target file.
void TestBackup::sharedLedgerIsLeftToTheServersTools()
{
    m_setting = u"postgresql://db.example/lanyao_ledger"_qs;
    for (const QString &command : {u"backup"_qs, u"restore"_qs}) {
        const Run run = tool({command, path(QStringLiteral("copy.sqlite"))});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(u"服务器的管理员"_qs), qPrintable(run.err));
        QVERIFY(run.err.contains(u"pg_basebackup"_qs));
        QVERIFY(run.err.contains(u"备用服务器"_qs));
    }
    QVERIFY(!QFile::exists(path(QStringLiteral("copy.sqlite"))));
}

void TestBackup::backupOnAFullDisk()
{
    QVERIFY(write(20, QStringLiteral("A")));
    const QString copy = path(QStringLiteral("copy.sqlite"));
    // A disk that takes no more than 8 KiB from this process: the system's file size limit, its
    // signal ignored so that the writes fail instead.
    QProcess process;
    process.setProcessEnvironment(environment());
    // With sh -c, the argument after the script becomes $0 and the next one $1. exec therefore
    // replaces the shell by the tool, which inherits the file-size limit and the ignored signal.
    process.start(u"/bin/sh"_qs,
        {u"-c"_qs, u"trap '' XFSZ; ulimit -f 16; exec \"$0\" backup \"$1\""_qs,
            QStringLiteral(LANYAO_LEDGER_EXE), copy});
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(err.contains(u"没能写出"_qs) && err.contains(u"磁盘"_qs), qPrintable(err));
    // After the failed write, neither the copy nor its .partial file may remain.
    QVERIFY(!QFile::exists(copy));
    QVERIFY(!QFile::exists(copy + u".partial"_qs));
}

// The live file is replaced by a copy taken two writes earlier. That copy verifies on its own, and
// only the witness, which recorded the later head, can tell it is older.
void TestBackup::olderCopyOfTheLedgerIsNamedByTheWitness()
{
    QVERIFY(write(2, QStringLiteral("A")));
    const QString older = path(QStringLiteral("older.sqlite"));
    QVERIFY(QFile::copy(live(), older));
    QVERIFY(write(2, QStringLiteral("B")));
    // The head is read through a ledger scoped to this lambda, so it is closed before the live
    // file is removed and replaced.
    const ledger::ChainHead seen = [&] {
        auto book = m_store->open();
        return ledger::chainHead(*book).value();
    }();
    QVERIFY(QFile::remove(live()));
    QVERIFY(QFile::copy(older, live()));

    // The older copy is sound in itself; only the station's witness can tell.
    auto book = m_store->open();
    QVERIFY(ledger::verifyChain(*book).value().problem.isEmpty());
    const ledger::Result<QString> problem = ledger::checkWitness(*book);
    QVERIFY(problem.ok());
    QVERIFY2(problem.value().contains(u"台账的事件链已不再经过本工作站"_qs), qPrintable(problem.value()));
    QVERIFY(problem.value().contains(QStringLiteral(u"记下的链头 %1").arg(seen.text())));
    // Production does not start on it, and verify says so.
    QString error;
    // The production store still opens on the older ledger; it is readyToRun that refuses, and its
    // error names the head the witness recorded.
    auto store = production::openProductionStore(book, &error);
    QVERIFY2(store, qPrintable(error));
    QVERIFY(!store->readyToRun(&error));
    QVERIFY(error.contains(seen.text()));
    // The in-process ledger is released before the tool is run on the same file.
    book.reset();
    const Run verify = tool({QStringLiteral("verify")});
    QCOMPARE(verify.exitCode, 1);
    QVERIFY(verify.out.contains(u"台账的事件链已不再经过本工作站"_qs));
    // Writes made meanwhile do not make the station forget what it saw.
    QVERIFY(write(3, QStringLiteral("C")));
    QCOMPARE(tool({QStringLiteral("verify")}).exitCode, 1);
}

void TestBackup::automaticBackupsKeepTheNewest()
{
    // Keeping 2 over three rounds leaves only the second and third backups. Listing them by name
    // gives them oldest first, and the comparisons with heads[1] and heads[2] rely on that order.
    const ledger::BackupSettings settings{path(QStringLiteral("backups")), 2};
    QStringList heads;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(write(1, QStringLiteral("R%1").arg(round)));
        const ledger::Result<ledger::BackupMade> made
            = ledger::automaticBackup(m_store->location(), settings);
        QVERIFY2(made.ok(), made.ok() ? "" : qPrintable(made.failure().text));
        heads << made.value().head.text();
    }
    const QStringList kept = QDir(settings.folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), 2);
    QCOMPARE(checked(settings.folder + u'/' + kept[0]).head.text(), heads[1]);
    QCOMPARE(checked(settings.folder + u'/' + kept[1]).head.text(), heads[2]);
    QVERIFY(ledger::lastBackupText(m_store->location()).contains(heads[2]));

    // A backup that cannot be made is kept to be said, and changes nothing.
    const QByteArray before = digest(live());
    // A plain file named blocked stands where the backup folder would be, so no backup can be made
    // there. The call must fail, the last-backup text must start with the failure wording, and the
    // ledger must not change.
    QFile blocker(path(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!ledger::automaticBackup(m_store->location(), {path(QStringLiteral("blocked")), 2}).ok());
    QVERIFY(ledger::lastBackupText(m_store->location()).startsWith(u"上次备份失败"_qs));
    QCOMPARE(digest(live()), before);
}

// The ini that the writer children find through XDG_CONFIG_HOME sets the backup folder and keep=2.
void TestBackup::firstWriteOfTheDayIsBackedUp()
{
    const QString folder = path(QStringLiteral("daily"));
    QDir().mkpath(path(QStringLiteral("config/lanyao")));
    {
        QFile ini(path(QStringLiteral("config/lanyao/lanyao.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[ledger]\nbackup=%1\nkeep=2\n").arg(folder).toUtf8());
    }
    QVERIFY(write(2, QStringLiteral("D")));
    // The first writer's first commit makes the day's backup, so one file is there after two
    // writes.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    // Once a day: the next writer finds today's backup there.
    QVERIFY(write(2, QStringLiteral("E")));
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The one file is still the backup taken at the D writer's first commit, and it must verify on
    // its own.
    const ledger::ChainCheck check = checked(folder + u'/' + files.first());
    QVERIFY2(check.problem.isEmpty(), qPrintable(check.problem));
    // Taken at the day's first commit: the first entry begun, nothing after it.
    QCOMPARE(ledger::Ledger(ledger::locationFrom(folder + u'/' + files.first(), {})).count({}).value(),
        1);
}

QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
