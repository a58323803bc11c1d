/*
 * Runs the built program as a child process through runProgram with a 20-second limit, then checks
 * its exit code, standard error and standard output.
 */
#include "programrun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <algorithm>

// The program's own command line: a wrong window name is refused before any window opens,
// --help and --version answer where there is no display, and --version tells whether the build
// carries the login dialog's development secret.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void unknownWindowIsRefused();
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
    void versionTellsTheSecret();
};

namespace {

// As in a package build or over ssh: no display, and no platform chosen for Qt.
QProcessEnvironment withoutDisplay()
{
    // Starts from the test's own environment and removes only the display and platform variables,
    // so the program cannot reach any display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"QT_QPA_PLATFORM"_qs, u"DISPLAY"_qs, u"WAYLAND_DISPLAY"_qs})
        environment.remove(name);
    return environment;
}

} // namespace

void tst_CommandLine::unknownWindowIsRefused()
{
    QProcess lanyao;
    const testsupport::ProgramRun ran = testsupport::runProgram(
        lanyao, QStringLiteral(LANYAO_PATH), {u"--window"_qs, u"nosuch"_qs}, 20000);
    // An unknown window name must end the program with exit code 2.
    QCOMPARE(ran.exitCode, 2);
    const QString error = QString::fromUtf8(ran.err);
    QVERIFY2(error.contains(u"没有名为“nosuch”的窗口"_qs), qPrintable(error));
    // The refusal must also list the available names, main among them.
    QVERIFY2(error.contains(u"main"_qs), qPrintable(error));
}

void tst_CommandLine::answersWithoutADisplay_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("lines"); // lines the answer must hold

    const QStringList help{u"用法：lanyao [选项]"_qs, u"岚钥：加密狗授权记录的读写工具。"_qs,
        u"选项："_qs, u"  -?, -h, --help    显示这份帮助。"_qs,
        u"  -v, --version     显示版本。"_qs,
        u"  --window <NAME>   打开的窗口：main、extended、viewer、login、ledger、production"
        u"（默认 main）。"_qs,
        u"  --verbose         把每次访问加密狗的调用、耗时和错误记录到标准错误输出。"_qs,
        u"  --order <NUMBER>  与 --window production 一起用：打开这个生产单。"_qs};
    QTest::newRow("--help") << u"--help"_qs << help;
    QTest::newRow("-h") << u"-h"_qs << help;
    QTest::newRow("--version") << u"--version"_qs << QStringList{u"lanyao 1.0"_qs};
    QTest::newRow("-v") << u"-v"_qs << QStringList{u"lanyao 1.0"_qs};
}

void tst_CommandLine::answersWithoutADisplay()
{
    QFETCH(QString, argument);
    QFETCH(QStringList, lines);

    QProcess lanyao;
    lanyao.setProcessEnvironment(withoutDisplay());
    const testsupport::ProgramRun ran
        = testsupport::runProgram(lanyao, QStringLiteral(LANYAO_PATH), {argument}, 20000);
    const QString error = QString::fromUtf8(ran.err);
    QVERIFY2(ran.exitCode == 0, testsupport::describe(ran).constData());
    // A good answer writes nothing to standard error, not even a warning.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList answer = QString::fromUtf8(ran.out).split(u'\n');
    // Each expected line need only begin some output line, so trailing text and extra lines do not
    // fail the test.
    for (const QString &line : lines) {
        const bool held = std::any_of(
            answer.cbegin(), answer.cend(), [&](const QString &l) { return l.startsWith(line); });
        QVERIFY2(held, qPrintable(line + u"\n--- not in ---\n"_qs + answer.join(u'\n')));
    }
}

void tst_CommandLine::versionTellsTheSecret()
{
    // Answered without a desktop, as in a package build.
    QProcessEnvironment environment = withoutDisplay();
    // Forcing xcb with no DISPLAY gives a platform that cannot start, so exit code 0 shows
    // --version is answered before any platform is opened.
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
    QProcess lanyao;
    lanyao.setProcessEnvironment(environment);
    const testsupport::ProgramRun ran
        = testsupport::runProgram(lanyao, QStringLiteral(LANYAO_PATH), {u"--version"_qs}, 20000);
    QVERIFY2(ran.exitCode == 0, testsupport::describe(ran).constData());
    const QString version = QString::fromUtf8(ran.out);
    QVERIFY2(version.startsWith(u"lanyao 1.0"_qs), qPrintable(version));
    // Exactly one of the two phrases must appear, and which one follows the build's setting.
    const bool development = LANYAO_DEVELOPMENT_SECRET;
    QCOMPARE(version.contains(u"开发版（登录口令用的是开发密钥"_qs), development);
    QCOMPARE(version.contains(u"构建时设定的密钥"_qs), !development);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
