#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QCommandLineParser;

namespace ledger {
class Ledger;
struct Failure;
} // namespace ledger

// lanyao-ledger: the ledger for scripts. Each subcommand is a function of its own file that
// takes the words after its name and returns the exit code; main.cpp holds the table of them.
namespace lanyaoledger {

inline constexpr int kExitOk = 0;
// check: the key and the ledger differ.
inline constexpr int kExitDiffer = 1;
// Any error: a wrong command line, no key, a ledger that cannot be opened.
inline constexpr int kExitError = 2;

struct Command
{
    QString name;
    QString summary; // one line for --help
    int (*run)(const QStringList &arguments);
};

int runInit(const QStringList &arguments);
int runList(const QStringList &arguments);
int runCheck(const QStringList &arguments);
int runPath(const QStringList &arguments);

void printOut(const QString &text);
void printError(const QString &text);
// Prints a failure of the ledger and returns kExitError.
int failed(const ledger::Failure &failure);
// Parses a subcommand's options; prints the problem and returns false on a wrong command line.
// On --help it prints the help and sets *helpShown.
bool parseArguments(QCommandLineParser &parser, const QString &command,
    const QStringList &arguments, bool *helpShown);

} // namespace lanyaoledger
