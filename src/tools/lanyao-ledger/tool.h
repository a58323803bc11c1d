#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QDate;
class QDateTime;

#include <optional>

namespace ledger {
class Ledger;
struct Failure;
} // namespace ledger

// lanyao-ledger: the ledger for scripts. Each subcommand is a line of the table in main.cpp: its
// name, its options and help, and the function of its own file that runs it. The one parser
// here reads every subcommand's words from that line, and --help is made from it. Adding a
// subcommand is a line there, its run function and its file in CMakeLists.txt.
namespace lanyaoledger {

inline constexpr int kExitOk = 0;
// check: the key and the ledger differ.
inline constexpr int kExitDiffer = 1;
// order create and order import: the values or the file given break the rules of an order.
inline constexpr int kExitRefused = 1;
// Any error: a wrong command line, no key, a ledger that cannot be opened, output that cannot be
// written.
inline constexpr int kExitError = 2;

// An option of a subcommand: --name (or -name), a flag or followed by its value.
struct Option
{
    enum class Need { Optional, Required, OneOf };

    QString name;
    // What follows it in help and messages ("序列号", "N", "FILE"); empty for a flag.
    QString valueName;
    // Its line in the command's own --help; commands that share a help show no lines.
    QString help;
    QString defaultValue;
    // How the usage line shows it: [--name V], --name V, or one of the OneOf options joined by |.
    Need need = Need::Optional;
};

struct Command;

// What the parser read from a subcommand's words.
class Arguments final
{
public:
    bool isSet(const QString &option) const { return m_set.contains(option); }
    // The value given, else the option's default.
    QString value(const QString &option) const { return m_values.value(option); }
    // The words that are no option or value, in their order.
    const QStringList &positional() const { return m_positional; }
    // The command these are the words of.
    const Command &command() const { return *m_command; }

private:
    friend struct ArgumentsReader;
    const Command *m_command = nullptr;
    QHash<QString, QString> m_values;
    QSet<QString> m_set;
    QStringList m_positional;
};

struct Command
{
    // One word, or two for a command of a group ("order create").
    QString name;
    // Its line in lanyao-ledger --help; empty for a command of a group, which its group lists.
    QString summary;
    // What follows the name in the usage line, before the options ("ORDER", "FILE.csv").
    QString arguments;
    // The command's own --help: what it does, after its usage line.
    QString description;
    QList<Option> options;
    // The group whose --help describes this command, and which a wrong command line points to;
    // empty for a command with its own.
    QString group;
    int (*run)(const Arguments &arguments);
    // Words other than options are refused, unless the command takes them.
    bool takesArguments = false;
};

// The subcommands (main.cpp).
const QList<Command> &commands();

int runInit(const Arguments &arguments);
int runList(const Arguments &arguments);
int runCheck(const Arguments &arguments);
int runPath(const Arguments &arguments);

// Runs the command named by the first words of `words` (the command line after the program's
// name) with the words after its name, or says that none is named.
int runCommand(const QStringList &words);
// The program's --help, and a command's (its group's for a command of a group).
QString programHelp();
QString commandHelp(const Command &command);
// verifycommand.cpp
int runVerify(const Arguments &arguments);
// backupcommand.cpp
int runBackup(const Arguments &arguments);
int runRestore(const Arguments &arguments);
// statuscommand.cpp
int runStatus(const Arguments &arguments);
// movecommand.cpp
int runMove(const Arguments &arguments);

// False when standard output could not take the text (a full disk, a closed pipe).
bool printOut(const QString &text);
void printError(const QString &text);
// Prints a failure of the ledger and returns kExitError.
int failed(const ledger::Failure &failure);
// For a command that only reads the ledger: kExitError, said, when its SQLite file does not
// exist, as opening would make a mistyped path into a new, empty ledger and read that instead.
std::optional<int> refuseMissingFile(ledger::Ledger &book);
// Prints a wrong command line of `command`, its problem and where its help is; kExitError.
int usageError(const Command &command, const QString &problem);
// The local calendar day an option gives as yyyy-MM-dd, years 1 to 9999, for every command that
// takes one; nullopt with `problem` naming the option and the text when it is not one.
std::optional<QDate> dayOption(const QString &option, const QString &text, QString *problem);
// Where a day's filter starts, and where it ends (the next day's start, exclusive), as UTC; the
// end of 9999-12-31 is no bound, since no stored time lies beyond it and the next day's time
// would not sort as text.
QDateTime dayStart(const QDate &day);
QDateTime dayEnd(const QDate &day);
// Flushes standard output. When any of it could not be written, says so and returns false: the
// command then ends with kExitError, never as done.
bool finishOutput();
// Empty when standard output may be written: it is not the ledger, the key image or a SQLite
// database (known where the system names the file behind it, as Linux does).
QString checkStandardOutput();

} // namespace lanyaoledger
