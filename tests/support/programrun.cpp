#include "programrun.h"

#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

namespace testsupport {

namespace {

// The child's standard error, trimmed to what fits beside a failed comparison.
QString tail(const QByteArray &err)
{
    constexpr qsizetype kLimit = 2000;
    const QString text = QString::fromUtf8(err.size() > kLimit ? err.right(kLimit) : err).trimmed();
    return text.isEmpty() ? QStringLiteral(u"(nothing)") : text;
}

QString commandLine(const QProcess &process)
{
    QStringList words{QFileInfo(process.program()).fileName()};
    words += process.arguments();
    return words.join(u' ');
}

void readChannels(QProcess &process, ProgramRun &run)
{
    run.out += process.readAllStandardOutput();
    run.err += process.readAllStandardError();
}

} // namespace

ProgramRun finishProgram(QProcess &process, int timeoutMs)
{
    ProgramRun run;
    const QString command = commandLine(process);
    if (!process.waitForStarted(timeoutMs)) {
        // waitForStarted also fails for a program that started and ended at once; only
        // FailedToStart means it never ran.
        if (process.error() == QProcess::FailedToStart) {
            run.end = ProgramRun::End::FailedToStart;
            run.failure
                = QStringLiteral(u"%1: could not start: %2").arg(command, process.errorString());
            qWarning().noquote() << run.failure;
            return run;
        }
    }
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
        readChannels(process, run);
        process.kill();
        process.waitForFinished(10000);
        readChannels(process, run);
        run.end = ProgramRun::End::TimedOut;
        run.failure
            = QStringLiteral(u"%1: timed out: still running after %2 s, killed; standard error: %3")
                  .arg(command)
                  .arg(timeoutMs / 1000.0)
                  .arg(tail(run.err));
        qWarning().noquote() << run.failure;
        return run;
    }
    readChannels(process, run);
    if (process.exitStatus() == QProcess::CrashExit) {
        // On Windows the code of a crash is the exception's status (0xC0000005 and so on).
        run.end = ProgramRun::End::Crashed;
        run.failure = QStringLiteral(u"%1: crashed (%2), exit code %3 (0x%4); standard error: %5")
                          .arg(command, process.errorString())
                          .arg(process.exitCode())
                          .arg(static_cast<quint32>(process.exitCode()), 8, 16, QLatin1Char('0'))
                          .arg(tail(run.err));
        qWarning().noquote() << run.failure;
        return run;
    }
    run.end = ProgramRun::End::Exited;
    run.exitCode = process.exitCode();
    return run;
}

ProgramRun runProgram(QProcess &process, const QString &program, const QStringList &arguments,
    int timeoutMs, const QByteArray &input)
{
    process.start(program, arguments);
    if (process.waitForStarted(timeoutMs)) {
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
    }
    return finishProgram(process, timeoutMs);
}

QByteArray describe(const ProgramRun &run)
{
    if (!run.exited())
        return run.failure.toUtf8();
    return QStringLiteral(u"exit code %1; standard error: %2")
        .arg(run.exitCode)
        .arg(tail(run.err))
        .toUtf8();
}

} // namespace testsupport
