/*
 * Runs the ledger program's summary command in a child process, against a ledger built fresh for
 * each test. init points configuration, key, ledger and time zone into a temporary folder, runs
 * init in the program, and adds three rows straight into its entries table through a separate
 * SQLite connection. summary puts the word "summary" before its arguments and calls run, which
 * starts the program with that environment and the folder as its working folder. The tests compare
 * the printed table line by line with blanks collapsed, the CSV, JSON and PDF outputs, and the
 * exit status 2 and exact messages for refused paths and command lines.
 */
#include "programrun.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    // -1 until run copies in the real exit code.
    int exitCode = -1;
    QString out;
    QString err;
};

// Each line with its runs of blanks made one, as a table is compared.
QStringList simplified(const QString &text)
{
    // Empty lines are dropped and each remaining line is trimmed with its inner blanks collapsed,
    // so "li    1   0" compares as "li 1 0" whatever the column widths.
    QStringList lines;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
        lines << line.simplified();
    return lines;
}

} // namespace

// lanyao-ledger summary as scripts use it: its outputs, its files and its wrong command lines.
class TestLedgerSummary final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void printsTheTable_data();
    void printsTheTable();
    void writesCsvJsonAndPdf_data();
    void writesCsvJsonAndPdf();
    void neverWritesOverTheLedger_data();
    void neverWritesOverTheLedger();
    void wrongCommandLines_data();
    void wrongCommandLines();
    void fileErrorsInChinese_data();
    void fileErrorsInChinese();

private:
    Run run(const QStringList &arguments);
    Run summary(const QStringList &arguments)
    {
        return run(QStringList{u"summary"_qs} + arguments);
    }
    // Resolves a name inside the test's temporary folder.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Built in init and used by every run of the same test.
    QProcessEnvironment m_env;
};

void TestLedgerSummary::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(u"LANYAO_KEY"_qs, path(u"key.img"_qs));
    // Both configuration folders point into the temporary folder, so no user or system setting can
    // change the output.
    m_env.insert(u"XDG_CONFIG_HOME"_qs, path(u"config"_qs));
    m_env.insert(u"XDG_CONFIG_DIRS"_qs, path(u"system"_qs));
    m_env.insert(u"LANYAO_LEDGER"_qs, path(u"ledger.sqlite"_qs));
    // The timestamps below are in UTC. With TZ=UTC, 2026-11-16T09:00Z falls on 2026-11-16 for
    // --from, --to and the month grouping.
    m_env.insert(u"TZ"_qs, u"UTC"_qs);
    // The entries table filled below exists only after the program's init has made the ledger.
    QCOMPARE(run({u"init"_qs}).exitCode, 0);

    // Three writes of two operators on two days.
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"fill"_qs);
    // A connection named "fill", kept apart from the default connection, opens the same ledger
    // file.
    db.setDatabaseName(path(u"ledger.sqlite"_qs));
    QVERIFY(db.open());
    QSqlQuery q(db);
    // Per operator: one has a verified and a failed row on two days, the other one succeeded row.
    // That gives the "2 1 0 0 1 0 0" and "1 0 1 0 0 0 0" rows expected later.
    QVERIFY2(q.exec(u"INSERT INTO entries (written_at, serial, properties, station, operator, "
                    "source, outcome) VALUES "
                    "('2026-11-15T09:00:00.000Z', 'A-1', '{\"SerNo\":\"A-1\"}', 'desk', 'wang', "
                    "'main', 'verified'), "
                    "('2026-11-16T09:00:00.000Z', 'A-2', '{\"SerNo\":\"A-2\"}', 'desk', 'wang', "
                    "'main', 'failed'), "
                    "('2026-11-16T10:00:00.000Z', 'A-3', '{\"SerNo\":\"A-3\"}', 'desk', 'li', "
                    "'main', 'succeeded')"_qs),
        qPrintable(q.lastError().text()));
    // The query and the handle are dropped before removeDatabase; Qt warns if a QSqlDatabase still
    // refers to a connection being removed.
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"fill"_qs);
}

Run TestLedgerSummary::run(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    // Relative paths given to the program, like "a.csv" in wrongCommandLines, resolve inside the
    // temporary folder.
    process.setWorkingDirectory(m_dir->path());
    const testsupport::ProgramRun ran
        = testsupport::runProgram(process, QStringLiteral(LANYAO_LEDGER_EXE), arguments, 30000);
    Run result;
    result.exitCode = ran.exitCode;
    result.out = QString::fromUtf8(ran.out);
    result.err = QString::fromUtf8(ran.err);
    return result;
}

void TestLedgerSummary::printsTheTable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    // After the group column come seven counts: all writes first, then one column per outcome.
    const QString heading = u"写入 成功，已校验 成功 校验失败 失败 结果未知 写入中"_qs;
    QTest::newRow("by operator") << QStringList{u"--by"_qs, u"operator"_qs}
                                 << QStringList{u"操作员 "_qs + heading, u"li 1 0 1 0 0 0 0"_qs,
                                        u"wang 2 1 0 0 1 0 0"_qs, u"合计 3 1 1 0 1 0 0"_qs};
    // With no options the rows are grouped by month, and all three entries fall in 2026-11.
    QTest::newRow("by month, the default")
        << QStringList{}
        << QStringList{
               u"月份 "_qs + heading, u"2026-11 3 1 1 0 1 0 0"_qs, u"合计 3 1 1 0 1 0 0"_qs};
    // The same day at both ends keeps that whole day. It counts the two rows of 2026-11-16 and
    // leaves out the 15th, so the total is 2 0 1 0 1 0 0.
    QTest::newRow("one day, both ends included")
        << QStringList{u"--from"_qs, u"2026-11-16"_qs, u"--to"_qs, u"2026-11-16"_qs, u"--by"_qs,
               u"operator"_qs}
        << QStringList{u"操作员 "_qs + heading, u"li 1 0 1 0 0 0 0"_qs, u"wang 1 0 0 0 1 0 0"_qs,
               u"合计 2 0 1 0 1 0 0"_qs};
    // The first and last dates a four-digit year allows are accepted and keep every row.
    QTest::newRow("from the first day to the last")
        << QStringList{u"--from"_qs, u"0001-01-01"_qs, u"--to"_qs, u"9999-12-31"_qs, u"--by"_qs,
               u"operator"_qs}
        << QStringList{u"操作员 "_qs + heading, u"li 1 0 1 0 0 0 0"_qs, u"wang 2 1 0 0 1 0 0"_qs,
               u"合计 3 1 1 0 1 0 0"_qs};
    // With nothing in range there are no group rows, yet the heading and a zero total are still
    // printed.
    QTest::newRow("nothing in the period")
        << QStringList{u"--from"_qs, u"2026-12-01"_qs, u"--by"_qs, u"station"_qs}
        << QStringList{u"工作站 "_qs + heading, u"合计 0 0 0 0 0 0 0"_qs};
}

void TestLedgerSummary::printsTheTable()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    const Run r = summary(arguments);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(simplified(r.out), expected);
}

void TestLedgerSummary::writesCsvJsonAndPdf_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << u"csv"_qs;
    QTest::newRow("json") << u"json"_qs;
    QTest::newRow("pdf") << u"pdf"_qs;
}

void TestLedgerSummary::writesCsvJsonAndPdf()
{
    QFETCH(QString, format);
    const QString file = path(u"summary."_qs + format);
    // --json writes to stdout, while --csv and --pdf each take a file path.
    const QStringList output
        = format == u"json" ? QStringList{u"--json"_qs} : QStringList{u"--"_qs + format, file};
    const Run r = summary(QStringList{u"--by"_qs, u"operator"_qs} + output);
    QCOMPARE(r.exitCode, 0);
    if (format == u"json") {
        const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(object.value(u"by"_qs).toString(), u"operator"_qs);
        const QJsonArray groups = object.value(u"groups"_qs).toArray();
        // Two operators give two groups, listed in the same order as the printed table.
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[1].toObject().value(u"label"_qs).toString(), u"wang"_qs);
        QCOMPARE(groups[1].toObject().value(u"failed"_qs).toInt(), 1);
        QCOMPARE(object.value(u"total"_qs).toObject().value(u"written"_qs).toInt(), 3);
        return;
    }
    // The confirmation names the file it saved to.
    QVERIFY2(r.out.contains(u"统计已保存到 "_qs + file), qPrintable(r.out));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    if (format == u"pdf") {
        QVERIFY(bytes.startsWith("%PDF-"));
        return;
    }
    // The CSV starts with the UTF-8 byte order mark EF BB BF and ends its lines with CR LF. The
    // comparison drops those 3 bytes and splits on CR LF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(QString::fromUtf8(bytes.mid(3)).split(u"\r\n"_qs, Qt::SkipEmptyParts),
        QStringList({u"操作员,写入,成功，已校验,成功,校验失败,失败,结果未知,写入中"_qs,
            u"li,1,0,1,0,0,0,0"_qs, u"wang,2,1,0,0,1,0,0"_qs, u"合计,3,1,1,0,1,0,0"_qs}));
}

void TestLedgerSummary::neverWritesOverTheLedger_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("target");
    QTest::newRow("csv over the ledger") << u"--csv"_qs << u"ledger.sqlite"_qs;
    // The ledger's -wal name is refused as a target too.
    QTest::newRow("pdf over its journal") << u"--pdf"_qs << u"ledger.sqlite-wal"_qs;
}

void TestLedgerSummary::neverWritesOverTheLedger()
{
    QFETCH(QString, option);
    QFETCH(QString, target);
    QFile ledger(path(u"ledger.sqlite"_qs));
    QVERIFY(ledger.open(QIODevice::ReadOnly));
    // The ledger's bytes before the run; after the refused write they must be identical.
    const QByteArray before = ledger.readAll();
    ledger.close();
    const Run r = summary({option, path(target)});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(u"没能保存到"_qs), qPrintable(r.err));
    QVERIFY(!r.out.contains(u"已保存"_qs));
    QVERIFY(ledger.open(QIODevice::ReadOnly));
    QCOMPARE(ledger.readAll(), before);
}

void TestLedgerSummary::wrongCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // An impossible month is refused, and the message shows the expected date form.
    QTest::newRow("month 13") << QStringList{u"--from"_qs, u"2026-13-01"_qs}
                              << u"--from 的日期“2026-13-01”不对，请写成 2026-12-31 这样"_qs;
    QTest::newRow("day first") << QStringList{u"--to"_qs, u"31.12.2026"_qs}
                               << u"--to 的日期“31.12.2026”不对"_qs;
    QTest::newRow("from after to") << QStringList{u"--from"_qs, u"2026-12-31"_qs, u"--to"_qs,
        u"2026-12-01"_qs} << u"--from 的日期 2026-12-31 晚于 --to 的日期 2026-12-01"_qs;
    QTest::newRow("date missing") << QStringList{u"--from"_qs} << u"--from 后面缺少日期。"_qs;
    // Only years 0001 to 9999 written with four digits are accepted: a minus, year zero and five
    // digits are all refused.
    QTest::newRow("negative year")
        << QStringList{u"--from"_qs, u"-2026-12-01"_qs} << u"--from 的日期“-2026-12-01”不对"_qs;
    QTest::newRow("year zero") << QStringList{u"--to"_qs, u"0000-12-31"_qs}
                               << u"--to 的日期“0000-12-31”不对"_qs;
    QTest::newRow("year of five digits")
        << QStringList{u"--to"_qs, u"10000-01-01"_qs} << u"--to 的日期“10000-01-01”不对"_qs;
    // Only the start of the list of accepted groupings is checked.
    QTest::newRow("grouping unknown") << QStringList{u"--by"_qs, u"year"_qs}
                                      << u"--by 不能是“year”，应是 customer、edition、month"_qs;
    // Only one output may be chosen, and the refusal must not create a.csv either.
    QTest::newRow("two outputs") << QStringList{u"--json"_qs, u"--csv"_qs, u"a.csv"_qs}
                                 << u"--csv、--pdf 和 --json 只能选一个。"_qs;
    // An empty value after '=' counts as a missing file name.
    QTest::newRow("file name empty") << QStringList{u"--pdf="_qs} << u"--pdf 后面的文件名是空的"_qs;
    QTest::newRow("word too many") << QStringList{u"month"_qs} << u"多余的参数：month"_qs;
}

void TestLedgerSummary::wrongCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run r = summary(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A refused command line prints nothing on stdout.
    QCOMPARE(r.out, QString());
    // No command here may leave a.csv behind, including the "two outputs" row that names it.
    QVERIFY(!QFile::exists(path(u"a.csv"_qs)));
}

void TestLedgerSummary::fileErrorsInChinese_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("target"); // in the test's folder, or absolute
    QTest::addColumn<QString>("reason");
    // The expected reasons match what the file system gives: a missing folder, a folder where a
    // file is needed, a file used as a folder, and the always-full /dev/full.
    QTest::newRow("no such folder") << u"--csv"_qs << u"missing/a.csv"_qs << u"不存在"_qs;
    QTest::newRow("a folder given as the file") << u"--pdf"_qs << u"."_qs << u"是一个文件夹"_qs;
    QTest::newRow("a file given as the folder")
        << u"--csv"_qs << u"ledger.sqlite/a.csv"_qs << u"不是文件夹"_qs;
    QTest::newRow("disk full") << u"--csv"_qs << u"/dev/full"_qs << u"磁盘已满"_qs;
}

void TestLedgerSummary::fileErrorsInChinese()
{
#ifdef Q_OS_WIN
    QSKIP("/dev/full and these paths are Linux's");
#endif
    QFETCH(QString, option);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    // Targets starting with '/' are used as given; the others are resolved inside the temporary
    // folder.
    const Run r = summary({option, target.startsWith(u'/') ? target : path(target)});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QVERIFY(!r.out.contains(u"已保存"_qs));
    // The system's reason in the operator's words, none of Qt's or the C library's English.
    static const QRegularExpression english(u"[A-Za-z]{3,} [a-z]{2,}"_qs);
    const QStringList said = r.err.split(u'\n').filter(reason);
    // The reason must appear on exactly one stderr line, and that line must contain no English
    // phrase.
    QCOMPARE(said.size(), 1);
    QVERIFY2(!english.match(said.first()).hasMatch(), qPrintable(said.first()));
}

QTEST_GUILESS_MAIN(TestLedgerSummary)
#include "tst_ledgersummary.moc"
