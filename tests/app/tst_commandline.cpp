#include <QProcess>
#include <QtTest>

// The program's own command line: a wrong window name is refused before any window opens.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void unknownWindowIsRefused();
};

void tst_CommandLine::unknownWindowIsRefused()
{
    QProcess lanyao;
    lanyao.start(QStringLiteral(LANYAO_PATH), {u"--window"_qs, u"nosuch"_qs});
    QVERIFY(lanyao.waitForFinished(20000));
    QCOMPARE(lanyao.exitStatus(), QProcess::NormalExit);
    QCOMPARE(lanyao.exitCode(), 2);
    const QString error = QString::fromUtf8(lanyao.readAllStandardError());
    QVERIFY2(error.contains(u"没有名为“nosuch”的窗口"_qs), qPrintable(error));
    QVERIFY2(error.contains(u"main"_qs), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
