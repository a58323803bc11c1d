#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace testsupport {

// How a program that a test started ended. A test that compares exit codes alone cannot tell a
// program that said no from one that never ran, so anything but an ordinary exit is named here.
struct ProgramRun
{
    enum class End { Exited, FailedToStart, Crashed, TimedOut };

    End end = End::FailedToStart;
    // The program's own exit code when it exited; -1 otherwise, so that no comparison passes.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Empty when the program exited; otherwise what happened, naming the program and its
    // arguments, with QProcess's error, the exit code or the standard error it left.
    QString failure;

    bool exited() const { return end == End::Exited; }
};

// Waits up to timeoutMs for a started process to end and says how it ended; one that has not
// ended by then is killed. Anything but an ordinary exit is also written to the test's log, beside
// the comparison that then fails. Reads the standard channels unless they are forwarded.
ProgramRun finishProgram(QProcess &process, int timeoutMs);

// Starts program with the process's own settings (environment, channels, working folder), hands
// it input and closes its standard input, and finishes it as finishProgram does.
ProgramRun runProgram(QProcess &process, const QString &program, const QStringList &arguments,
    int timeoutMs, const QByteArray &input = {});

// For QVERIFY2: what happened, as text that lives until the end of the statement.
QByteArray describe(const ProgramRun &run);

} // namespace testsupport
