#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QCommandLineOption;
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
// order create and order import: the values or the file given break the rules of an order.
inline constexpr int kExitRefused = 1;
// Any error: a wrong command line, no key, a ledger that cannot be opened, output that cannot be
// written.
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
// verifycommand.cpp
int runVerify(const QStringList &arguments);

// False when standard output could not take the text (a full disk, a closed pipe).
bool printOut(const QString &text);
void printError(const QString &text);
// Prints a failure of the ledger and returns kExitError.
int failed(const ledger::Failure &failure);
// Parses a subcommand's options (added to the parser here, with -h/--help); prints the problem
// and returns false on a wrong command line. On --help it prints the help and sets *helpShown.
bool parseArguments(QCommandLineParser &parser, const QString &command,
    const QList<QCommandLineOption> &options, const QStringList &arguments, bool *helpShown);
// Empty unless an option of `options` that takes a value has none: it is the last word, or "--"
// or another of the options follows it. Then what is missing, in Chinese, naming the option.
// arguments[0] is the program's name.
QString missingValue(const QStringList &arguments, const QList<QCommandLineOption> &options);
// QCommandLineParser takes every word that starts with '-' for an option, so an order number
// such as "-2+3" would be an "unknown option". Here a word that names none of `options` and is
// no option's value counts as a positional argument: the words come back with the options first
// and the positional ones after "--", in their order. arguments[0] is the program's name.
QStringList valuesAfterOptions(
    const QStringList &arguments, const QList<QCommandLineOption> &options);
// Flushes standard output. When any of it could not be written, says so and returns false: the
// command then ends with kExitError, never as done.
bool finishOutput();
// Empty when standard output may be written: it is not the ledger, the key image or a SQLite
// database (known where the system names the file behind it, as Linux does).
QString checkStandardOutput();

} // namespace lanyaoledger
