#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

// The program's own command line: a wrong window name is refused before any window opens, and
// --version tells whether the build carries the login dialog's development secret.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void unknownWindowIsRefused();
    void versionTellsTheSecret();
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

void tst_CommandLine::versionTellsTheSecret()
{
    // Answered without a desktop, as in a package build.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
    environment.remove(u"DISPLAY"_qs);
    environment.remove(u"WAYLAND_DISPLAY"_qs);
    QProcess lanyao;
    lanyao.setProcessEnvironment(environment);
    lanyao.start(QStringLiteral(LANYAO_PATH), {u"--version"_qs});
    QVERIFY(lanyao.waitForFinished(20000));
    QCOMPARE(lanyao.exitCode(), 0);
    const QString version = QString::fromUtf8(lanyao.readAllStandardOutput());
    QVERIFY2(version.startsWith(u"lanyao 1.0"_qs), qPrintable(version));
    const bool development = LANYAO_DEVELOPMENT_SECRET;
    QCOMPARE(version.contains(u"开发版（登录口令用的是开发密钥"_qs), development);
    QCOMPARE(version.contains(u"构建时设定的密钥"_qs), !development);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
