#include "programrun.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using testsupport::ProgramRun;

Q_DECLARE_METATYPE(ProgramRun::End)

// The process helper of the tests tells the ways a program can end apart, and names the one that
// happened in the test's log, so that a failure in CI explains itself.
class TestProgramRun final : public QObject
{
    Q_OBJECT

private slots:
    void endings_data();
    void endings();
};

void TestProgramRun::endings_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<ProgramRun::End>("end");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("failure"); // a pattern the failure text matches; empty: none

    const QString child = QStringLiteral(PROGRAMRUNCHILD_EXE);
    QTest::newRow("exits") << child << QStringList{u"exit"_qs, u"3"_qs} << 60000
                           << ProgramRun::End::Exited << 3 << QString();
    QTest::newRow("could not start")
        << QDir::temp().filePath(u"no-such-folder-for-programrun/no-such-program"_qs)
        << QStringList() << 60000 << ProgramRun::End::FailedToStart << -1
        << u"^no-such-program: could not start: .+"_qs;
    QTest::newRow("crashes") << child << QStringList{u"crash"_qs} << 60000
                             << ProgramRun::End::Crashed << -1
                             << u"^programrunchild(\\.exe)? crash: crashed .*exit code .*child: "
                                u"about to end"_qs;
    QTest::newRow("times out") << child << QStringList{u"hang"_qs} << 1000
                               << ProgramRun::End::TimedOut << -1
                               << u"^programrunchild(\\.exe)? hang: timed out: still running "
                                  u"after 1 s, killed"_qs;
}

void TestProgramRun::endings()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, timeoutMs);
    QFETCH(ProgramRun::End, end);
    QFETCH(int, exitCode);
    QFETCH(QString, failure);

    const QRegularExpression says(failure, QRegularExpression::DotMatchesEverythingOption);
    // The log line is asserted too: ignoreMessage fails the test when it is not written.
    if (!failure.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, says);
    QProcess process;
    const ProgramRun run = testsupport::runProgram(process, program, arguments, timeoutMs);
    QCOMPARE(run.end, end);
    QCOMPARE(run.exited(), end == ProgramRun::End::Exited);
    QCOMPARE(run.exitCode, exitCode);
    if (failure.isEmpty()) {
        QVERIFY(run.failure.isEmpty());
        QVERIFY2(run.err.contains("child: about to end"), run.err.constData());
        QVERIFY2(testsupport::describe(run).startsWith("exit code 3; standard error: child: about "
                                                       "to end"),
            testsupport::describe(run).constData());
    } else {
        QVERIFY2(says.match(run.failure).hasMatch(), qPrintable(run.failure));
        QCOMPARE(testsupport::describe(run), run.failure.toUtf8());
    }
}

QTEST_GUILESS_MAIN(TestProgramRun)
#include "tst_programrun.moc"
