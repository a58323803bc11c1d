/*
 * Runs the ledger program as a child process, with a fresh temporary folder for each test, and
 * checks its order and report commands. The checks cover the exit status, the exact text on stdout
 * and stderr, and what the ledger holds afterwards. run and runFromShell both go through
 * runProgram, which points the ledger, key image and runtime folder into that folder, so every
 * test starts with no orders. The expected statuses are 0 for success, 1 for refused data, and 2
 * for a refused command or output. reportNeverDestroysData aims report output at protected files,
 * a full device and chains of links, and checks that nothing already there changes.
 */
#include "fulldevice.h"
#include "programrun.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// lanyao-ledger order and report, run as scripts run them, against a temporary SQLite ledger.
class tst_LedgerOrders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void createShowAndReport();
    void badImportIsRefusedWithItsLines();
    void valuesMayBeginWithAMinus();
    void badTextIsRefused_data();
    void badTextIsRefused();
    void wordsThatAreNotUtf8AreRefused_data();
    void wordsThatAreNotUtf8AreRefused();
    void reportNeverDestroysData_data();
    void reportNeverDestroysData();

private:
    // Result of one run: the process exit code and both output streams decoded from UTF-8.
    struct Run
    {
        int status;
        QString out;
        QString err;
    };
    // Passes the words straight to the program with no shell, so each list element arrives as one
    // argument exactly as given, even with a leading minus, a tab or a newline.
    Run run(const QStringList &arguments);
    // lanyao-ledger with the words a shell makes of `words`, which may hold bytes of any encoding.
    Run runFromShell(const QString &words);
    Run runProgram(const QString &program, const QStringList &arguments);

    // Replaced in init before every test function and every data row; the old folder and its
    // contents go away with it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LedgerOrders::init()
{
    // init runs before each row of a data-driven test, so every row meets an empty ledger and no
    // files left by an earlier row.
    m_dir = std::make_unique<QTemporaryDir>();
}

tst_LedgerOrders::Run tst_LedgerOrders::run(const QStringList &arguments)
{
    return runProgram(QStringLiteral(LANYAO_LEDGER_EXE), arguments);
}

tst_LedgerOrders::Run tst_LedgerOrders::runFromShell(const QString &words)
{
    // The program path is passed as $0, so the shell never has to quote it. exec makes the shell
    // become the program, so the exit status is the program's own. The shell splits the words and
    // runs printf substitutions, which is how raw bytes that a QStringList of text could not carry
    // reach the program.
    return runProgram(
        u"/bin/sh"_qs, {u"-c"_qs, u"exec \"$0\" "_qs + words, QStringLiteral(LANYAO_LEDGER_EXE)});
}

tst_LedgerOrders::Run tst_LedgerOrders::runProgram(
    const QString &program, const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The file names here matter: reportNeverDestroysData names ledger.sqlite, its side files and
    // key.img in this same folder as report targets.
    env.insert(u"LANYAO_LEDGER"_qs, m_dir->filePath(u"ledger.sqlite"_qs));
    env.insert(u"LANYAO_KEY"_qs, m_dir->filePath(u"key.img"_qs));
    // Whatever the program keeps in the runtime folder also lands in the test's folder and
    // disappears with it.
    env.insert(u"XDG_RUNTIME_DIR"_qs, m_dir->path());
    p.setProcessEnvironment(env);
    // Waits at most 30000 ms for the program to finish.
    const testsupport::ProgramRun ran = testsupport::runProgram(p, program, arguments, 30000);
    // A Windows console program ends its lines with CR LF.
    const auto text = [](const QByteArray &bytes) {
        return QString::fromUtf8(bytes).replace(u"\r\n"_qs, u"\n"_qs);
    };
    return {ran.exitCode, text(ran.out), text(ran.err)};
}

void tst_LedgerOrders::createShowAndReport()
{
    // Three keys with the prefix QC- should get the serials QC-0001 to QC-0003: four digits,
    // counting from 1.
    Run r = run(
        {u"order"_qs, u"create"_qs, u"--order"_qs, u"SO-9"_qs, u"--customer"_qs, u"泉城超市"_qs,
            u"--quantity"_qs, u"3"_qs, u"--prefix"_qs, u"QC-"_qs, u"--NetUserCount"_qs, u"7"_qs});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, u"已新建生产单 SO-9：3 个加密狗，序列号 QC-0001 … QC-0003。\n"_qs);

    r = run({u"order"_qs, u"show"_qs, u"SO-9"_qs, u"--json"_qs});
    QCOMPARE(r.status, 0);
    const QJsonObject order = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(order[u"customer"_qs].toString(), u"泉城超市"_qs);
    QCOMPARE(order[u"quantity"_qs].toInt(), 3);
    // A new order holds no keys yet; only its quantity is recorded.
    QCOMPARE(order[u"keys"_qs].toArray().size(), 0);

    const QString csv = m_dir->filePath(u"SO-9.csv"_qs);
    r = run({u"report"_qs, u"SO-9"_qs, u"--csv"_qs, csv});
    QCOMPARE(r.status, 0);
    QVERIFY(QFile::exists(csv));

    // Reusing an order number is refused with status 2, even though this second command gives no
    // customer.
    r = run({u"order"_qs, u"create"_qs, u"--order"_qs, u"SO-9"_qs, u"--quantity"_qs, u"1"_qs});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains(u"生产单号 SO-9 已经有了"_qs));
    // An unknown order number is refused with status 2, whatever the output format.
    r = run({u"report"_qs, u"NOPE"_qs, u"--pdf"_qs, m_dir->filePath(u"x.pdf"_qs)});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains(u"没有生产单 NOPE"_qs));
}

void tst_LedgerOrders::badImportIsRefusedWithItsLines()
{
    const QString path = m_dir->filePath(u"order.csv"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SerNo,NetUserCount,NetUserCount_Server,NetUserCount_Pos,Version,RegisterTimeLimit,"
               "IsRegister,IsRemote,IsPrintBar,IsTillraDataTrans,VerMobile\n"
               "A-1,1,0,0,0,0,0,0,0,0,0\n"
               "A-2,1,0,0,0,0,0,0,0,0\n"
               "A-1,1,0,0,0,0,0,0,0,0,0\n");
    file.close();
    Run r = run({u"order"_qs, u"import"_qs, path, u"--order"_qs, u"IMP-1"_qs});
    QCOMPARE(r.status, 1); // refused data, as docs/production.md says
    // Both faults appear in the same run, so the import reports every bad line rather than
    // stopping at the first.
    QVERIFY(r.err.contains(u"第 3 行：应有 11 个字段，实际有 10 个"_qs));
    QVERIFY(r.err.contains(u"第 4 行：SerNo “A-1”与第 2 行重复"_qs));
    // The refused import must leave no order behind under the name it was given.
    r = run({u"order"_qs, u"list"_qs});
    QCOMPARE(r.status, 0);
    QVERIFY(!r.out.contains(u"IMP-1"_qs));
}

void tst_LedgerOrders::valuesMayBeginWithAMinus()
{
    // Each value right after an option is taken as that option's value, even when it starts with a
    // minus or an equals sign or looks like a sum.
    Run r = run({u"order"_qs, u"create"_qs, u"--order"_qs, u"-2+3"_qs, u"--quantity"_qs, u"1"_qs,
        u"--prefix"_qs, u"-A-"_qs, u"--customer"_qs, u"=HYPERLINK(\"http://x\",\"y\")"_qs});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(u"-A-0001"_qs), qPrintable(r.out + r.err));
    r = run({u"order"_qs, u"show"_qs, u"-2+3"_qs});
    QCOMPARE(r.status, 0);
    // show prints the order number exactly as stored, on its first line.
    QVERIFY(r.out.startsWith(u"生产单号：-2+3\n"_qs));
    const QString csv = m_dir->filePath(u"report.csv"_qs);
    r = run({u"report"_qs, u"-2+3"_qs, u"--csv"_qs, csv});
    QCOMPARE(r.status, 0);
    // "--" ends the options, so "-2+3" after it is read as the order number and not as an option.
    r = run({u"report"_qs, u"--csv"_qs, csv, u"--"_qs, u"-2+3"_qs});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(u"生产单 -2+3 的报告已保存到"_qs), qPrintable(r.out + r.err));
    // An unknown option after the order number gives status 2, and the message names the option.
    r = run({u"report"_qs, u"-2+3"_qs, u"--bogus"_qs, csv});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains(u"bogus"_qs));
}

void tst_LedgerOrders::badTextIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Shared start of each create row; each row then adds the order and the field holding the bad
    // character. The message names the field, the character and its code point.
    const QStringList create{u"order"_qs, u"create"_qs, u"--quantity"_qs, u"2"_qs};
    QTest::newRow("TAB in the customer")
        << create + QStringList{u"--order"_qs, u"T-1"_qs, u"--customer"_qs, u"泉城\t超市"_qs}
        << u"客户含有制表符（U+0009），请删去。"_qs;
    QTest::newRow("LF in the order number") << create + QStringList{u"--order"_qs, u"T\n1"_qs}
                                            << u"生产单号含有换行符（U+000A），请删去。"_qs;
    // A trailing U+3000 (ideographic space) is refused like the control characters.
    QTest::newRow("blank after the order number")
        << create + QStringList{u"--order"_qs, u"T-1\u3000"_qs}
        << u"生产单号末尾有全角空格（U+3000），请删去。"_qs;
    QTest::newRow("ESC in the prefix")
        << create + QStringList{u"--order"_qs, u"T-1"_qs, u"--prefix"_qs, u"\x1b[2J"_qs}
        << u"序列号前缀含有退出符（ESC）（U+001B），请删去。"_qs;
    // The test never creates the CSV named here, yet the expected message is about the customer
    // field.
    QTest::newRow("zero width in an imported order's customer") << QStringList{u"order"_qs,
        u"import"_qs, u"unused.csv"_qs, u"--order"_qs, u"T-1"_qs, u"--customer"_qs,
        u"泉城\u200B超市"_qs} << u"客户含有零宽空格（U+200B），请删去。"_qs;
}

void tst_LedgerOrders::badTextIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Run r = run(arguments);
    QCOMPARE(r.status, 1);
    // stderr must hold exactly the program's prefix, the message and one newline, with no other
    // line.
    QCOMPARE(r.err, u"lanyao-ledger："_qs + message + u'\n');
    // The refused command must have created no order.
    r = run({u"order"_qs, u"list"_qs});
    QCOMPARE(r.out.count(u'\n'), 1); // the header alone
}

void tst_LedgerOrders::wordsThatAreNotUtf8AreRefused_data()
{
    QTest::addColumn<QString>("words"); // for the shell; printf makes the bytes
    QTest::addColumn<QString>("what");

    // "泉城" in GBK, as a terminal that sends GBK would give it.
    QTest::newRow("option's value") << u"order create --order SO-1 --quantity 1 "
                                       u"--customer \"$(printf '\\310\\252\\263\\307')\""_qs
                                    << u"选项 --customer 的值"_qs;
    // The value joined to its option with '=' is checked the same way as a separate value.
    QTest::newRow("value after '='")
        << u"order create --quantity 1 --order=\"$(printf 'SO-\\377')\""_qs
        << u"选项 --order 的值"_qs;
    // Arguments are counted from 1 after the program name: "order" is 1, "show" is 2, the bad word
    // is 3.
    QTest::newRow("positional word") << u"order show \"$(printf '\\377')\""_qs << u"第 3 个参数"_qs;
}

void tst_LedgerOrders::wordsThatAreNotUtf8AreRefused()
{
#ifdef Q_OS_WIN
    QSKIP("Windows gives programs their command line in UTF-16");
#endif
    QFETCH(QString, words);
    QFETCH(QString, what);
    Run r = runFromShell(words);
    QCOMPARE(r.status, 2);
    // The refusal must be exactly this one line, and status 2 means nothing was saved.
    QCOMPARE(r.err,
        u"lanyao-ledger："_qs + what
            + u"不是 UTF-8 文字（终端或脚本可能用了 GBK 等其他编码），照样保存会成为乱码，"
              u"所以什么也没有做。请把终端或脚本的文字编码改成 UTF-8 后再试。\n"_qs);
    // The order of the first row must not exist afterwards.
    r = run({u"order"_qs, u"list"_qs});
    QCOMPARE(r.out.count(u'\n'), 1); // the header alone
}

void tst_LedgerOrders::reportNeverDestroysData_data()
{
    // In the test's folder; "<full>" a full device; each "->" before it a link to what follows.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("saying");

    // Each row gives a target name and a piece of the error message expected for it.
    QTest::newRow("the ledger") << u"ledger.sqlite"_qs << u"是正在使用的台账文件"_qs;
    QTest::newRow("its write-ahead log") << u"ledger.sqlite-wal"_qs << u"是正在使用的台账文件"_qs;
    QTest::newRow("the key image") << u"key.img"_qs << u"是加密狗镜像文件"_qs;
    QTest::newRow("the key image's lock file") << u"key.img.lock"_qs << u"是加密狗镜像文件"_qs;
    QTest::newRow("another SQLite database") << u"other.db"_qs << u"是一个 SQLite 数据库"_qs;
#ifndef Q_OS_WIN
    // Takes the "<full>" branch in reportNeverDestroysData, which asks fullDevice for a path
    // instead of naming a file in the folder.
    QTest::newRow("a full disk") << u"<full>"_qs << u"报告没能保存到“"_qs;
    // Links whose target does not exist yet: a write through them would make it.
    QTest::newRow("a link to the key image's lock file")
        << u"->key.img.lock"_qs << u"是加密狗镜像文件"_qs;
    QTest::newRow("a link to a link to the ledger's journal")
        << u"->->ledger.sqlite-journal"_qs << u"是正在使用的台账文件"_qs;
    QTest::newRow("a link to the key image") << u"->key.img"_qs << u"是加密狗镜像文件"_qs;
#endif
}

void tst_LedgerOrders::reportNeverDestroysData()
{
    QFETCH(QString, target);
    QFETCH(QString, saying);

    // Creating an order first means there is a report to write and a ledger file to protect.
    QCOMPARE(
        run({u"order"_qs, u"create"_qs, u"--order"_qs, u"K4"_qs, u"--quantity"_qs, u"2"_qs}).status,
        0);
    QFile image(m_dir->filePath(u"key.img"_qs));
    QVERIFY(image.open(QIODevice::WriteOnly));
    // A 100-byte key image at the path the key variable names: a 5-byte header and then 95 zero
    // bytes.
    image.write(QByteArray("LYK1\x01") + QByteArray(95, '\0'));
    image.close();
    {
        // Its own block closes the file before the program runs.
        QFile other(m_dir->filePath(u"other.db"_qs));
        QVERIFY(other.open(QIODevice::WriteOnly));
        // The 16-byte SQLite header padded with 4080 bytes to 4096 in all, so only its content,
        // not its name, marks it as a database.
        other.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\1'));
    }
    QString pointee = target;
    int links = 0;
    // Each leading "->" is one link: "->->ledger.sqlite-journal" gives 2 links to
    // "ledger.sqlite-journal".
    for (; pointee.startsWith(u"->"_qs); ++links)
        pointee = pointee.mid(2);
    QString path = pointee == u"<full>"_qs ? fullDevice(m_dir->path()) : m_dir->filePath(pointee);
    // Noted before any link is made, so the end can tell whether a write through a dangling link
    // created the target.
    const bool existed = QFileInfo::exists(path);
    for (int i = 0; i < links; ++i) {
        // Relative, as a link is usually made: its target is found from the link's folder.
        const QString link = m_dir->filePath(u"link%1.csv"_qs.arg(i));
        // Each link names the previous path by file name only. For 2 links, link0.csv points to
        // the target and link1.csv to link0.csv, and path ends at link1.csv.
        QVERIFY(QFile::link(QFileInfo(path).fileName(), link));
        path = link;
    }
    QFile file(path);
    QByteArray before;
    // isFile follows links. A dangling chain, a device or a folder leaves before empty and is not
    // read.
    if (file.exists() && QFileInfo(path).isFile()) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();
        file.close();
    }
    // Both formats go to the same target; each must be refused on its own.
    for (const QString &format : {u"--csv"_qs, u"--pdf"_qs}) {
        const Run r = run({u"report"_qs, u"K4"_qs, format, path});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(saying), qPrintable(r.err));
        QVERIFY(!r.out.contains(u"已保存"_qs));
        // A file that held bytes must keep them byte for byte. A file that was missing may only
        // appear empty.
        if (QFileInfo(path).isFile() || !before.isEmpty()) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
            file.close();
        }
    }
    // After both refused reports the ledger still opens and still shows the order.
    QCOMPARE(run({u"order"_qs, u"show"_qs, u"K4"_qs}).status, 0);
    // A full device must not have been turned into a regular file. Any other target exists
    // afterwards only if it existed before.
    if (pointee == u"<full>"_qs)
        QVERIFY(!QFileInfo(path).isFile());
    else
        QCOMPARE(QFileInfo::exists(m_dir->filePath(pointee)), existed);
}

QTEST_MAIN(tst_LedgerOrders)
#include "tst_ledgerorders.moc"
