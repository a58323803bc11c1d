/*
 * Runs the lanyao-ledger program as a child process and checks its exit codes, standard output and
 * standard error for help, wrong command lines, list formats and filters, ledger location
 * settings, unusable or missing ledgers, read-only ledgers and guarded output. Qt calls init
 * before every test function and every data row, so each case gets a fresh temporary folder and an
 * environment that points the key image and both XDG settings folders into it. fill then records
 * key writes into a SQLite ledger there and sets LANYAO_LEDGER to it. run starts a program in that
 * folder with that environment, optionally under a wrapper command, and returns what it printed.
 */
#include "fakekey.h"
#include "programrun.h"

#include "keyaccess/keyerror.h"
#include "ledger/ledger.h"
#include "ledger/recording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#if !defined(Q_OS_WIN)
#include <unistd.h>
#endif

namespace {

// Results of one finished child process; exitCode stays -1 until run fills it in. rawOut keeps the
// exact bytes so the CSV byte-order mark and the JSON lines can be checked, while out and err are
// the same streams decoded as UTF-8.
struct Run
{
    int exitCode = -1;
    QString out;
    QByteArray rawOut;
    QString err;
};

} // namespace

// lanyao-ledger as scripts use it: its commands, formats, exit codes and messages.
class TestLanyaoLedger final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void helpNamesCommandsAndExitCodes();
    void wrongCommandLines_data();
    void wrongCommandLines();
    void listFormatsAndFilters_data();
    void listFormatsAndFilters();
    void pathFollowsTheSettings_data();
    void pathFollowsTheSettings();
    void badSettingNamesItsFile_data();
    void badSettingNamesItsFile();
    void unusableLedgers_data();
    void unusableLedgers();
    void readingMakesNoLedger_data();
    void readingMakesNoLedger();
    void readOnlyLedgerRefusesWrites();
    void listOutputIsGuarded_data();
    void listOutputIsGuarded();

private:
    Run run(const QStringList &arguments,
        const QString &program = QStringLiteral(LANYAO_LEDGER_EXE),
        const QStringList &wrapper = {});
    void fill();

    // The per-test folder: the working directory of every child, and the home of the key image,
    // the config and system settings folders and the ledgers. Replacing it in init deletes the
    // previous folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Environment given to every child; tests add LANYAO_LEDGER to it before calling run.
    QProcessEnvironment m_env;
};

// Gives each case a clean state. LANYAO_KEY points at key.img in the new folder, XDG_CONFIG_HOME
// and XDG_CONFIG_DIRS send the user's and the system's settings to its config and system
// subfolders, and LANYAO_LEDGER is removed so the default location applies until a test sets it.
void TestLanyaoLedger::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("LANYAO_KEY"), m_dir->filePath(QStringLiteral("key.img")));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    m_env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_dir->filePath(QStringLiteral("system")));
    m_env.remove(QStringLiteral("LANYAO_LEDGER"));
}

Run TestLanyaoLedger::run(
    const QStringList &arguments, const QString &program, const QStringList &wrapper)
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.setWorkingDirectory(m_dir->path());
    // With a wrapper, its first element is started and the rest come before the program and its
    // arguments, e.g. {runuser, -u, nobody, --} starts "runuser -u nobody -- <program>
    // <arguments>".
    const testsupport::ProgramRun ran = wrapper.isEmpty()
        ? testsupport::runProgram(process, program, arguments, 30000)
        : testsupport::runProgram(
            process, wrapper.first(), wrapper.mid(1) + QStringList{program} + arguments, 30000);
    Run result;
    result.exitCode = ran.exitCode;
    result.rawOut = ran.out;
    result.out = QString::fromUtf8(result.rawOut);
    result.err = QString::fromUtf8(ran.err);
    return result;
}

// Creates ledger.sqlite in the test folder and records three writes through recordingKeyFactory
// wrapped around the fake key under the name "main". HD-1 succeeds, then a serial holding a comma
// and double quotes (to exercise CSV quoting), then HD-2 fails. The list tests rely on this order:
// newest first gives HD-2, 门店,"7", HD-1.
void TestLanyaoLedger::fill()
{
    const QString path = m_dir->filePath(QStringLiteral("ledger.sqlite"));
    // Set before the writes so every later run of the program reads this same ledger.
    m_env.insert(QStringLiteral("LANYAO_LEDGER"), path);
    auto book = std::make_shared<ledger::Ledger>(ledger::locationFrom(path, {}));
    FakeKeyScript key;
    const auto factory = ledger::recordingKeyFactory(key.factory(), book, QStringLiteral("main"));
    auto write = [&](const std::string &serial) {
        auto component = keyaccess::createKeyComponent(factory);
        component->put(keyaccess::Property::SerNo, serial);
        component->put(keyaccess::Property::NetUserCount, std::int16_t{4});
        component->WriteKey();
    };
    write("HD-1");
    write("门店,\"7\"");
    // From here on the fake key's WriteKey throws error 1001. The failed attempt is still in the
    // ledger, since list --outcome 失败 must find HD-2 and the text listing must show the error.
    key.failAt("WriteKey", keyaccess::KeyError(1001, "没有检测到加密狗"));
    QVERIFY_THROWS_EXCEPTION(keyaccess::KeyError, write("HD-2"));
}

// Top-level help must name every command, the exit-code section, the environment variable and the
// ini section that choose the ledger.
void TestLanyaoLedger::helpNamesCommandsAndExitCodes()
{
    const Run help = run({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    for (const QString &word : {u"init"_qs, u"list"_qs, u"check"_qs, u"path"_qs, u"退出码"_qs,
             u"LANYAO_LEDGER"_qs, u"[ledger]"_qs})
        QVERIFY2(help.out.contains(word), qPrintable(word));
    const Run listHelp = run({QStringLiteral("list"), QStringLiteral("--help")});
    QCOMPARE(listHelp.exitCode, 0);
    QVERIFY(listHelp.out.contains(QStringLiteral("--outcome")));

    // The order family shares one help, made from its table: each command's usage, and an
    // option of order create for each licence term of the property table.
    const Run orderHelp = run({QStringLiteral("order"), QStringLiteral("create"), u"--help"_qs});
    QCOMPARE(orderHelp.exitCode, 0);
    // report --help must print exactly the same text as order create --help.
    QCOMPARE(run({QStringLiteral("report"), QStringLiteral("--help")}).out, orderHelp.out);
    // Windows ends a printed line with CR LF.
    const QString orderLines = QString(orderHelp.out).replace(u"\r\n"_qs, u"\n"_qs);
    for (const QString &usage : {u"  order import FILE.csv --order NUMBER [--customer NAME]\n"_qs,
             u"  order show ORDER [--json]      "_qs,
             u"  report ORDER --pdf FILE | --csv FILE\n"_qs})
        QVERIFY2(orderLines.contains(usage), qPrintable(usage));
    // Only licence terms get an option. A Boolean term is shown as "[--Name 0|1]" and any other
    // type as "[--Name N]", so a non-Boolean term named NetUserCount gives "[--NetUserCount N]".
    for (const keyaccess::PropertyInfo &info : keyaccess::kProperties) {
        if (!keyaccess::isLicenceTerm(info))
            continue;
        const QString option
            = QStringLiteral("[--%1 %2]")
                  .arg(QString::fromUtf8(info.name),
                      info.type == keyaccess::ValueType::Boolean ? u"0|1"_qs : u"N"_qs);
        QVERIFY2(orderHelp.out.contains(option), qPrintable(option));
    }
}

// Each row is a command line, the exit code expected and a text the output must contain. Status 2
// marks a refused command line, 1 a value out of range for order create, and 0 the help of a
// command, whose text is on standard output.
void TestLanyaoLedger::wrongCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("saying"); // on standard error; on standard output for status 0
    QTest::newRow("nothing") << QStringList() << 2 << u"请给出一个命令"_qs;
    QTest::newRow("unknown command") << QStringList({u"burn"_qs}) << 2 << u"未知的命令：burn"_qs;
    QTest::newRow("unknown option") << QStringList({u"list"_qs, u"--bogus"_qs}) << 2
                                    << u"命令行有误：无法识别的选项：--bogus。\n"_qs;
    QTest::newRow("value for a switch") << QStringList({u"list"_qs, u"--json=1"_qs}) << 2
                                        << u"命令行有误：选项 --json 后面不能带值。\n"_qs;
    QTest::newRow("bad date") << QStringList({u"list"_qs, u"--since"_qs, u"12/01/2026"_qs}) << 2
                              << u"日期“12/01/2026”不对"_qs;
    QTest::newRow("negative year") << QStringList({u"list"_qs, u"--since"_qs, u"-2026-12-01"_qs})
                                   << 2 << u"--since 的日期“-2026-12-01”不对"_qs;
    QTest::newRow("year zero") << QStringList({u"list"_qs, u"--until"_qs, u"0000-01-01"_qs}) << 2
                               << u"--until 的日期“0000-01-01”不对"_qs;
    QTest::newRow("bad outcome") << QStringList({u"list"_qs, u"--outcome"_qs, u"好"_qs}) << 2
                                 << u"没有“好”这个结果"_qs;
    QTest::newRow("two formats") << QStringList({u"list"_qs, u"--json"_qs, u"--csv"_qs}) << 2
                                 << u"只能选一个"_qs;
    QTest::newRow("last option without its value")
        << QStringList({u"order"_qs, u"create"_qs, u"--order"_qs, u"X-1"_qs, u"--quantity"_qs}) << 2
        << u"lanyao-ledger：--quantity 后面缺少数值（N）。\n"_qs;
    QTest::newRow("report without its file")
        << QStringList({u"report"_qs, u"NOPE"_qs, u"--pdf"_qs}) << 2
        << u"lanyao-ledger：--pdf 后面缺少文件名（FILE）。\n"_qs;
    // An option standing where a file name is due is refused rather than taken as the name, so no
    // file called "--pdf" is made; wrongCommandLines checks for such files.
    QTest::newRow("an option where the file should be")
        << QStringList({u"report"_qs, u"NOPE"_qs, u"--csv"_qs, u"--pdf"_qs, u"x.pdf"_qs}) << 2
        << u"lanyao-ledger：--csv 后面缺少文件名（FILE）。\n"_qs;
    QTest::newRow("list option without its value") << QStringList({u"list"_qs, u"--serial"_qs}) << 2
                                                   << u"命令行有误：--serial 后面缺少序列号。\n"_qs;
    QTest::newRow("help of a command")
        << QStringList({u"init"_qs, u"--help"_qs}) << 0 << u"用法：lanyao-ledger init [选项]\n"_qs;
    // The rule of an imported file's columns, with the same words (tst_csvimport).
    const QStringList create{
        u"order"_qs, u"create"_qs, u"--order"_qs, u"X-1"_qs, u"--quantity"_qs, u"1"_qs};
    // 32767 is the top of std::int16_t, the type fill writes NetUserCount as; -1 falls below the
    // lower bound 0.
    QTest::newRow("negative station count")
        << create + QStringList{u"--NetUserCount"_qs, u"-1"_qs} << 1
        << u"lanyao-ledger：NetUserCount 的值 -1 超出范围，应在 0 到 32767 之间。\n"_qs;
    QTest::newRow("flag other than 0 or 1") << create + QStringList{u"--IsRemote"_qs, u"2"_qs} << 1
                                            << u"lanyao-ledger：IsRemote 的值“2”不是 0 或 1。\n"_qs;
}

void TestLanyaoLedger::wrongCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, saying);
    // A real ledger is needed so that argument checking, not a missing ledger, decides the
    // outcome.
    fill();
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, exitCode);
    // Windows ends a printed line with CR LF.
    const QString said = QString(exitCode == 0 ? r.out : r.err).replace(u"\r\n"_qs, u"\n"_qs);
    QVERIFY2(said.contains(saying), qPrintable(r.out + r.err));
    // The program is named by its name, never by the path it was started from.
    QVERIFY(!(r.out + r.err).contains(QFileInfo(QStringLiteral(LANYAO_LEDGER_EXE)).path()));
    // Nothing was made of a missing value.
    QCOMPARE(QDir(m_dir->path()).entryList({u"-*"_qs}, QDir::Files), QStringList());
    // After a refused command, order list must still print exactly one line; an order created by
    // the refused command would show up as an extra line.
    if (exitCode != 0)
        QCOMPARE(run({u"order"_qs, u"list"_qs}).out.count(u'\n'), 1);
}

// Each row gives extra arguments for list and the serials expected, newest first. "serial prefix"
// matches HD-2 and HD-1 but not the shop serial. "today" holds everything because fill has just
// run, and 9999-12-31 must be accepted as an upper bound.
void TestLanyaoLedger::listFormatsAndFilters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("serials"); // newest first

    QTest::newRow("all") << QStringList()
                         << QStringList({u"HD-2"_qs, u"门店,\"7\""_qs, u"HD-1"_qs});
    QTest::newRow("serial prefix")
        << QStringList({u"--serial"_qs, u"HD"_qs}) << QStringList({u"HD-2"_qs, u"HD-1"_qs});
    QTest::newRow("failed") << QStringList({u"--outcome"_qs, u"失败"_qs})
                            << QStringList({u"HD-2"_qs});
    QTest::newRow("today") << QStringList(
        {u"--since"_qs, QDate::currentDate().toString(Qt::ISODate), u"--until"_qs,
            QDate::currentDate().toString(Qt::ISODate)})
                           << QStringList({u"HD-2"_qs, u"门店,\"7\""_qs, u"HD-1"_qs});
    QTest::newRow("until the last day there is")
        << QStringList({u"--until"_qs, u"9999-12-31"_qs})
        << QStringList({u"HD-2"_qs, u"门店,\"7\""_qs, u"HD-1"_qs});
    QTest::newRow("from tomorrow")
        << QStringList({u"--since"_qs, QDate::currentDate().addDays(1).toString(Qt::ISODate)})
        << QStringList();
}

// Every row is checked in all three formats: JSON, CSV and plain text.
void TestLanyaoLedger::listFormatsAndFilters()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, serials);
    fill();

    const Run json = run(QStringList{u"list"_qs, u"--json"_qs} + arguments);
    QCOMPARE(json.exitCode, 0);
    QStringList found;
    // JSON output is one object per line; empty pieces left by the final newline are skipped.
    for (const QByteArray &line : json.rawOut.split('\n'))
        if (!line.isEmpty())
            found << QJsonDocument::fromJson(line).object().value(u"serial"_qs).toString();
    QCOMPARE(found, serials);

    const Run csv = run(QStringList{u"list"_qs, u"--csv"_qs} + arguments);
    QCOMPARE(csv.exitCode, 0);
    // The CSV starts with the UTF-8 byte-order mark EF BB BF, which is cut off before the lines
    // are split.
    QVERIFY(csv.rawOut.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.rawOut.mid(3)).split(u"\r\n"_qs);
    // Splitting on CR LF gives the header, one line per record and an empty piece after the final
    // CR LF, e.g. 1 + 3 + 1 = 5 pieces for the "all" row.
    QCOMPARE(lines.size(), serials.size() + 2);
    QVERIFY(lines.first().startsWith(u"编号,时间,序列号,结果"_qs));
    if (serials.contains(u"门店,\"7\""_qs))
        QVERIFY(csv.out.contains(u",\"门店,\"\"7\"\"\",成功,"_qs));

    const Run text = run(QStringList{u"list"_qs} + arguments);
    QCOMPARE(text.exitCode, 0);
    // Plain text has one line per record and no header, so "from tomorrow" prints nothing.
    QCOMPARE(text.out.count(u'\n'), serials.size());
    if (serials.contains(u"HD-2"_qs))
        QVERIFY(text.out.contains(u"错误 1001：没有检测到加密狗"_qs));
}

// Rows fix the order in which a location is chosen. LANYAO_LEDGER wins even over a user setting of
// "off", the user's file wins over the system's, the system's is used when nothing else is set,
// and with nothing set the ledger is ledger.sqlite in the folder that holds key.img. "off" is
// printed as it is.
void TestLanyaoLedger::pathFollowsTheSettings_data()
{
    QTest::addColumn<QString>("environment"); // LANYAO_LEDGER, or empty
    QTest::addColumn<QString>("userSetting"); // url= in the user's lanyao.ini
    QTest::addColumn<QString>("systemSetting"); // url= in the system's lanyao.ini
    QTest::addColumn<QString>("expected"); // "<dir>/" stands for the test's folder

    QTest::newRow("default beside the key")
        << QString() << QString() << QString() << u"<dir>/ledger.sqlite"_qs;
    QTest::newRow("environment file")
        << u"<dir>/other.sqlite"_qs << u"off"_qs << QString() << u"<dir>/other.sqlite"_qs;
    QTest::newRow("environment off") << u"off"_qs << QString() << QString() << u"off"_qs;
    QTest::newRow("user's settings")
        << QString() << u"postgresql://ledger.example/lanyao?sslmode=require"_qs
        << u"<dir>/system.sqlite"_qs << u"postgresql://ledger.example/lanyao?sslmode=require"_qs;
    QTest::newRow("system's settings")
        << QString() << QString() << u"postgresql:///lanyao?host=/run/pg"_qs
        << u"postgresql:///lanyao?host=/run/pg"_qs;
}

void TestLanyaoLedger::pathFollowsTheSettings()
{
    QFETCH(QString, environment);
    QFETCH(QString, userSetting);
    QFETCH(QString, systemSetting);
    QFETCH(QString, expected);
#ifdef Q_OS_WIN
    if (!userSetting.isEmpty() || !systemSetting.isEmpty())
        QSKIP("on Windows the settings files live in the profile folders, which XDG_* do not move");
#endif
    const QString dir = m_dir->path();
    // Writes <folder>/lanyao/lanyao.ini with a [ledger] section, after replacing <dir> with the
    // test folder, under the folders that XDG_CONFIG_HOME and XDG_CONFIG_DIRS point to.
    auto writeIni = [&](const QString &folder, const QString &url) {
        QVERIFY(QDir().mkpath(m_dir->filePath(folder + u"/lanyao"_qs)));
        QFile ini(m_dir->filePath(folder + u"/lanyao/lanyao.ini"_qs));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[ledger]\nurl=" + QString(url).replace(u"<dir>"_qs, dir).toUtf8() + "\n");
    };
    if (!userSetting.isEmpty())
        writeIni(u"config"_qs, userSetting);
    if (!systemSetting.isEmpty())
        writeIni(u"system"_qs, systemSetting);
    if (!environment.isEmpty())
        m_env.insert(u"LANYAO_LEDGER"_qs, QString(environment).replace(u"<dir>"_qs, dir));

    const Run r = run({u"path"_qs});
    QCOMPARE(r.exitCode, 0);
    // The printed path uses native separators, so the expected one is converted the same way.
    QCOMPARE(
        r.out.trimmed(), QDir::toNativeSeparators(QString(expected).replace(u"<dir>"_qs, dir)));
}

// A mysql URL is the bad setting. In the third row the user's file exists but holds only a
// [windows] section; the message must still name the system's file, where the bad url is.
void TestLanyaoLedger::badSettingNamesItsFile_data()
{
    QTest::addColumn<QByteArray>("user"); // the user's lanyao.ini
    QTest::addColumn<QByteArray>("system"); // the system's
    QTest::addColumn<QString>("named"); // the file the message sends the operator to

    const QByteArray bad = "[ledger]\nurl=mysql://host/db\n";
    const QByteArray places = "[windows]\nledger\\size=@Size(1000 600)\n";
    QTest::newRow("in the user's file") << bad << QByteArray() << u"config"_qs;
    QTest::newRow("in the system's file") << QByteArray() << bad << u"system"_qs;
    // The program keeps the windows' places in the user's file: that is not where the bad
    // setting is.
    QTest::newRow("in the system's file, the user's holding the windows' places")
        << places << bad << u"system"_qs;
}

void TestLanyaoLedger::badSettingNamesItsFile()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    QFETCH(QString, named);
#ifdef Q_OS_WIN
    QSKIP("on Windows the settings files live in the profile folders, which XDG_* do not move");
#endif
    // An empty content means no file is written in that folder.
    for (const auto &[folder, content] : {std::pair(u"config"_qs, user), {u"system"_qs, system}}) {
        if (content.isEmpty())
            continue;
        QVERIFY(QDir().mkpath(m_dir->filePath(folder + u"/lanyao"_qs)));
        QFile ini(m_dir->filePath(folder + u"/lanyao/lanyao.ini"_qs));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(content);
    }
    // init must refuse with status 2 and give the full path of the file to correct.
    const Run r = run({u"init"_qs});
    QCOMPARE(r.exitCode, 2);
    const QString file = m_dir->filePath(named + u"/lanyao/lanyao.ini"_qs);
    QVERIFY2(r.err.contains(u"请改正 %1 中的设置"_qs.arg(file)), qPrintable(r.err));
}

// The file column "future" is a marker, not content: unusableLedgers builds a real ledger and adds
// a schema row one version above the known one. Any other non-empty bytes are written to the path
// as they are, e.g. 5000 'z' bytes for the corrupt file.
void TestLanyaoLedger::unusableLedgers_data()
{
    QTest::addColumn<QString>("setting"); // <dir> for the test's folder
    QTest::addColumn<QByteArray>("file"); // what to put at the setting's path beforehand
    QTest::addColumn<QString>("saying");

    QTest::newRow("malformed URL")
        << u"postgresql://host:port/ledger"_qs << QByteArray() << u"格式不对"_qs;
    QTest::newRow("not a file or URL")
        << u"mysql://host/db"_qs << QByteArray() << u"既不是文件名"_qs;
#ifndef Q_OS_WIN // the Windows build carries no PostgreSQL driver
    QTest::newRow("unreachable host")
        << u"postgresql://127.0.0.1:1/ledger"_qs << QByteArray() << u"连不上台账服务器"_qs;
#endif
    QTest::newRow("corrupt file") << u"<dir>/bad.sqlite"_qs << QByteArray(5000, 'z')
                                  << u"已损坏"_qs;
    QTest::newRow("schema from the future")
        << u"<dir>/future.sqlite"_qs << QByteArray("future") << u"较新版本"_qs;
    // A name with what reads as a placeholder of the message ("%2") is shown as it is.
    QTest::newRow("schema from the future, a % in the name")
        << u"<dir>/future%2C1.sqlite"_qs << QByteArray("future")
        << u"台账 <dir>/future%2C1.sqlite 是较新版本的岚钥建立的（台账结构版本 "_qs
            + QString::number(ledger::Ledger::knownSchemaVersion(ledger::StoreKind::SQLite) + 1)
            + u'，';
}

void TestLanyaoLedger::unusableLedgers()
{
    QFETCH(QString, setting);
    QFETCH(QByteArray, file);
    QFETCH(QString, saying);
    setting.replace(u"<dir>"_qs, m_dir->path());
    saying.replace(u"<dir>"_qs, m_dir->path());
    // A ledger is opened at the path through the library, then a ledger_schema row with the next
    // schema version is inserted, so the program meets a schema newer than its own.
    if (file == "future") {
        ledger::Ledger book(ledger::locationFrom(setting, {}));
        QVERIFY(!book.open());
        QSqlQuery(book.database())
            .exec(u"INSERT INTO ledger_schema VALUES (%1, 'future', '2030-01-01T00:00:00.000Z')"_qs
                      .arg(ledger::Ledger::knownSchemaVersion(ledger::StoreKind::SQLite) + 1));
    } else if (!file.isEmpty()) {
        QFile f(setting);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    m_env.insert(u"LANYAO_LEDGER"_qs, setting);
    // Both a reading command and init must stop with status 2, explain on standard error and print
    // nothing on standard output.
    for (const QStringList &arguments : {QStringList{u"list"_qs}, QStringList{u"init"_qs}}) {
        const Run r = run(arguments);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(saying), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }
}

// One row per command that only reads the ledger.
void TestLanyaoLedger::readingMakesNoLedger_data()
{
    QTest::addColumn<QStringList>("arguments");
    for (const QString &command : {u"list"_qs, u"verify"_qs, u"summary"_qs, u"check"_qs})
        QTest::newRow(qPrintable(command)) << QStringList{command};
}

// A mistyped ledger path is said, not made into a new ledger that reads as empty (and verifies).
void TestLanyaoLedger::readingMakesNoLedger()
{
    QFETCH(QStringList, arguments);
    const QString path = m_dir->filePath(u"typo.sqlite"_qs);
    m_env.insert(u"LANYAO_LEDGER"_qs, path);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(u"台账文件不存在"_qs) && r.err.contains(QDir::toNativeSeparators(path)),
        qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    // The mistyped path must still not exist after the command.
    QVERIFY(!QFile::exists(path));
}

void TestLanyaoLedger::readOnlyLedgerRefusesWrites()
{
#if defined(Q_OS_WIN)
    QSKIP("file modes are POSIX");
#else
    fill();
    const QString path = m_dir->filePath(u"ledger.sqlite"_qs);
    // Readable by all, writable by nobody but root; root itself writes anything, so the writer
    // runs as "nobody" then.
    QVERIFY(QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The folder becomes rwx---r-x: other users such as nobody can enter it and read the ledger,
    // but cannot create files in it.
    QVERIFY(QFile::setPermissions(m_dir->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // When running as root, a write would succeed whatever the file mode says, so both programs
    // are started through runuser as nobody.
    const bool asRoot = geteuid() == 0;
    const QStringList wrapper
        = asRoot ? QStringList{u"runuser"_qs, u"-u"_qs, u"nobody"_qs, u"--"_qs} : QStringList();
    // "nobody" may not be able to enter the build tree (a checkout in root's 0700 home): it runs
    // copies from a folder of the test's own.
    QTemporaryDir bin;
    // When not running as root, returns the program path unchanged. As root, it copies the program
    // into bin and makes both the copy and bin readable and executable by everyone. An existing
    // copy is reused, and an empty string means a step failed, which the check below catches.
    const auto reachable = [&](const QString &program) {
        if (!asRoot)
            return program;
        const QString copy = bin.filePath(QFileInfo(program).fileName());
        const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther;
        if (!QFile::exists(copy)
            && !(QFile::copy(program, copy) && QFile::setPermissions(copy, all)
                && QFile::setPermissions(bin.path(), all)))
            return QString();
        return copy;
    };
    const QString writer = reachable(QStringLiteral(LEDGERWRITER_EXE));
    const QString ledgerTool = reachable(QStringLiteral(LANYAO_LEDGER_EXE));
    QVERIFY(!writer.isEmpty() && !ledgerTool.isEmpty());
    // The writer must refuse with status 2, and its message must contain both "没有写加密狗" and "只读".
    const Run r = run({u"1"_qs, u"RO"_qs}, writer, wrapper);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(u"没有写加密狗"_qs) && r.err.contains(u"只读"_qs), qPrintable(r.err));
    // Reading needs SQLite's shared-memory file beside the ledger, which cannot be made here.
    const Run list = run({u"list"_qs}, ledgerTool, wrapper);
    QCOMPARE(list.exitCode, 2);
    QVERIFY2(list.err.contains(u"只读"_qs), qPrintable(list.err));
#endif
}

// Three rows send each format (the empty format is plain text) to /dev/full, where every write
// fails. Two rows append standard output to the ledger itself and to another SQLite database file.
// Skipping here on Windows skips the whole test.
void TestLanyaoLedger::listOutputIsGuarded_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("output"); // a device, or a file of the test's folder appended to
    QTest::addColumn<QString>("saying");

#ifdef Q_OS_WIN
    QSKIP("/dev/full and the file behind standard output are Linux's");
#endif
    for (const QString &format : {u"--csv"_qs, u"--json"_qs, QString()})
        QTest::newRow(qPrintable(u"full disk "_qs + format))
            << format << u"/dev/full"_qs << u"lanyao-ledger：输出没能全部写出"_qs;
    QTest::newRow("appended to the ledger")
        << u"--csv"_qs << u"ledger.sqlite"_qs << u"是正在使用的台账文件"_qs;
    QTest::newRow("appended to another database")
        << u"--csv"_qs << u"other.db"_qs << u"是一个 SQLite 数据库"_qs;
}

void TestLanyaoLedger::listOutputIsGuarded()
{
    QFETCH(QString, format);
    QFETCH(QString, output);
    QFETCH(QString, saying);
    fill();
    {
        QFile other(m_dir->filePath(u"other.db"_qs));
        QVERIFY(other.open(QIODevice::WriteOnly));
        // other.db starts with SQLite's 16-byte header string "SQLite format 3\0", padded to 4096
        // bytes.
        other.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\1'));
    }
    // An absolute path such as /dev/full is used as given; any other name is taken inside the test
    // folder.
    const QString path = output.startsWith(u'/') ? output : m_dir->filePath(output);
    QByteArray before;
    // The old content is kept only for regular files, so /dev/full is never compared afterwards.
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    }
    QProcess process;
    process.setProcessEnvironment(m_env);
    // Appending puts the existing file directly behind the program's standard output, which is
    // what the program must detect.
    process.setStandardOutputFile(path, QIODevice::Append);
    QStringList arguments{u"list"_qs};
    if (!format.isEmpty())
        arguments << format;
    const testsupport::ProgramRun ran
        = testsupport::runProgram(process, QStringLiteral(LANYAO_LEDGER_EXE), arguments, 30000);
    QCOMPARE(ran.exitCode, 2);
    const QString err = QString::fromUtf8(ran.err);
    QVERIFY2(err.contains(saying), qPrintable(err));
    // The refusal must leave the ledger or the other database byte for byte as it was.
    if (!before.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

// Builds main on QCoreApplication. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLanyaoLedger)
#include "tst_lanyaoledger.moc"
