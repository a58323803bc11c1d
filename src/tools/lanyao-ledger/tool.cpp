#include "tool.h"

#include "ledger/ledger.h"

#include "ledger/outputfile.h"

#include <QCommandLineParser>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace lanyaoledger {

bool printOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const auto size = static_cast<size_t>(bytes.size());
    return std::fwrite(bytes.constData(), 1, size, stdout) == size;
}

bool finishOutput()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    std::clearerr(stdout);
    printError(QStringLiteral(u"lanyao-ledger：输出没能全部写出（%1），结果不完整。"
                              u"请检查磁盘空间或输出的去处后再试。\n")
                   .arg(reason));
    return false;
}

QString checkStandardOutput()
{
    // Linux names the file behind a descriptor; elsewhere the path does not exist and the
    // check is left out.
    const QFileInfo output(QStringLiteral("/proc/self/fd/1"));
    if (!output.exists() || !output.isFile())
        return {};
    return ledger::checkOutputTarget(output.canonicalFilePath());
}

namespace {

// The help option every command has.
const QCommandLineOption &helpOption()
{
    static const QCommandLineOption option(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral(u"显示这个命令的用法。"));
    return option;
}

QList<QCommandLineOption> parserOptions(const Command &command)
{
    QList<QCommandLineOption> options;
    for (const Option &o : command.options)
        options << QCommandLineOption(o.name, o.help, o.valueName, o.defaultValue);
    return options << helpOption();
}

// The option a word on the command line names ("--order", "-order", "--order=…"), if any.
const QCommandLineOption *optionNamed(const QString &word, const QList<QCommandLineOption> &options)
{
    if (!word.startsWith(u'-') || word.size() < 2)
        return nullptr;
    QString name = word.mid(word.startsWith(QStringLiteral("--")) ? 2 : 1);
    name = name.section(u'=', 0, 0);
    for (const QCommandLineOption &option : options)
        if (option.names().contains(name))
            return &option;
    return nullptr;
}

bool isHelp(const QString &word)
{
    return word == QStringLiteral("-h") || word == QStringLiteral("--help")
        || word == QStringLiteral("-help");
}

// Empty unless an option's value is missing or out of place: an option that takes a value is
// the last word, or "--" or another of the options follows it; or a switch is given one
// ("--json=1"). Then what is wrong, in Chinese, naming the option. words[0] is the program's name.
QString valueProblem(const QStringList &words, const QList<QCommandLineOption> &options)
{
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString &word = words[i];
        if (word == QStringLiteral("--"))
            break;
        const QCommandLineOption *option = optionNamed(word, options);
        if (option != nullptr && option->valueName().isEmpty() && word.contains(u'='))
            return QStringLiteral(u"选项 %1 后面不能带值。").arg(word.section(u'=', 0, 0));
        if (option == nullptr || option->valueName().isEmpty() || word.contains(u'='))
            continue;
        const QString next = words.value(i + 1);
        // A value may begin with '-' ("-2+3"), but not be "--" or an option of the command.
        if (i + 1 < words.size() && next != QStringLiteral("--") && !isHelp(next)
            && optionNamed(next, options) == nullptr) {
            ++i;
            continue;
        }
        static const QHash<QString, QString> kinds{{QStringLiteral("N"), QStringLiteral(u"数值")},
            {QStringLiteral("0|1"), QStringLiteral(u"数值")},
            {QStringLiteral("FILE"), QStringLiteral(u"文件名")},
            {QStringLiteral("NUMBER"), QStringLiteral(u"生产单号")},
            {QStringLiteral("NAME"), QStringLiteral(u"名称")},
            {QStringLiteral("TEXT"), QStringLiteral(u"文字")}};
        const QString value = option->valueName();
        return kinds.contains(value)
            ? QStringLiteral(u"%1 后面缺少%2（%3）。").arg(word, kinds.value(value), value)
            : QStringLiteral(u"%1 后面缺少%2。").arg(word, value);
    }
    return {};
}

// Why the parser refused the words, in Chinese: an option the command does not take. A missing
// or misplaced value is found before parsing (valueProblem).
QString parseProblem(const QCommandLineParser &parser)
{
    QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    // Every option here is a long one, however many dashes it was typed with.
    for (QString &name : unknown)
        name.prepend(QStringLiteral(u"--"));
    return QStringLiteral(u"无法识别的选项：%1。").arg(unknown.join(u'、'));
}

// QCommandLineParser takes every word that starts with '-' for an option, so an order number
// such as "-2+3" would be an "unknown option". Here a word that names none of `options` and is
// no option's value counts as a positional argument: the words come back with the options first
// and the positional ones after "--", in their order. words[0] is the program's name.
QStringList valuesAfterOptions(const QStringList &words, const QList<QCommandLineOption> &options)
{
    QStringList front = words.mid(0, 1);
    QStringList positional;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString &word = words[i];
        if (word == QStringLiteral("--")) {
            positional += words.mid(i + 1);
            break;
        }
        const QCommandLineOption *option = optionNamed(word, options);
        // "--unknown" stays an option, so that the parser names it as unknown.
        if (option == nullptr && !isHelp(word) && !word.startsWith(QStringLiteral("--"))) {
            positional << word;
            continue;
        }
        front << word;
        if (option != nullptr && !option->valueName().isEmpty() && !word.contains(u'=')
            && i + 1 < words.size())
            front << words[++i];
    }
    return front + QStringList{QStringLiteral("--")} + positional;
}

// "-h, --help", "--serial <序列号>": an option as a command's own help lists it.
QString optionSyntax(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString syntax = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        syntax += QStringLiteral(" <%1>").arg(option.valueName());
    return syntax;
}

// The help of a command with its own: usage, what it does, and a line per option. Qt's own
// help names the program by the path it was started from and speaks English where no
// translation is installed.
QString ownHelp(const Command &command)
{
    const QList<QCommandLineOption> options = parserOptions(command);
    qsizetype width = 0;
    for (const QCommandLineOption &option : options)
        width = std::max(width, optionSyntax(option).size());
    QString text = QStringLiteral(u"用法：lanyao-ledger %1 [选项]\n").arg(command.name);
    if (!command.description.isEmpty())
        text += command.description + u'\n';
    text += QStringLiteral(u"\n选项：\n");
    for (const QCommandLineOption &option : options)
        text += QStringLiteral("  %1  %2\n")
                    .arg(optionSyntax(option).leftJustified(width), option.description());
    return text;
}

// The words of a usage line after the command's name: "--order NUMBER", "[--json]",
// "--pdf FILE | --csv FILE".
QStringList usageWords(const Command &command)
{
    QStringList words;
    if (!command.arguments.isEmpty())
        words << command.arguments;
    bool inOneOf = false;
    for (const Option &o : command.options) {
        QString word = QStringLiteral("--") + o.name;
        if (!o.valueName.isEmpty())
            word += u' ' + o.valueName;
        if (o.need == Option::Need::OneOf && inOneOf)
            words.last() += QStringLiteral(" | ") + word;
        else
            words << (o.need == Option::Need::Optional ? u'[' + word + u']' : word);
        inOneOf = o.need == Option::Need::OneOf;
    }
    return words;
}

// The help of a group: each of its commands' usage, wrapped, and what it does in a column.
QString groupHelp(const QString &group)
{
    constexpr qsizetype kLineWidth = 86;
    constexpr qsizetype kColumn = 33;
    QString text = QStringLiteral(u"用法：\n");
    for (const Command &c : commands()) {
        if (c.group != group || c.description.isEmpty())
            continue;
        QString line = QStringLiteral("  ") + c.name;
        const QString indent(line.size() + 1, u' ');
        for (const QString &word : usageWords(c)) {
            if (line.size() + 1 + word.size() > kLineWidth) {
                text += line + u'\n';
                line = indent + word;
            } else {
                line += u' ' + word;
            }
        }
        const QString column(kColumn, u' ');
        text += line.size() + 2 <= kColumn ? line.leftJustified(kColumn) : line + u'\n' + column;
        text += QString(c.description).replace(u'\n', u'\n' + column) + u'\n';
    }
    return text;
}

} // namespace

// Reads a command's words into its Arguments: the one parser of every subcommand.
struct ArgumentsReader
{
    // Prints what is wrong, or the help, and returns the exit code when the command is not to
    // run.
    static std::optional<int> read(
        const Command &command, const QStringList &words, Arguments *arguments)
    {
        const QList<QCommandLineOption> options = parserOptions(command);
        const QStringList all
            = QStringList{QStringLiteral("lanyao-ledger ") + command.name} + words;
        if (const QString problem = valueProblem(all, options); !problem.isEmpty())
            return usageError(command, problem);
        QCommandLineParser parser;
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions(options);
        if (!parser.parse(valuesAfterOptions(all, options)))
            return usageError(command, parseProblem(parser));
        if (parser.isSet(helpOption())) {
            printOut(commandHelp(command));
            return kExitOk;
        }
        if (!command.takesArguments && !parser.positionalArguments().isEmpty()) {
            printError(QStringLiteral(u"多余的参数：%1。运行 lanyao-ledger %2 --help 查看用法。\n")
                           .arg(parser.positionalArguments().join(u' '), command.name));
            return kExitError;
        }
        arguments->m_command = &command;
        for (const Option &o : command.options) {
            if (parser.isSet(o.name))
                arguments->m_set.insert(o.name);
            arguments->m_values.insert(o.name, parser.value(o.name));
        }
        arguments->m_positional = parser.positionalArguments();
        return std::nullopt;
    }
};

QString commandHelp(const Command &command)
{
    return command.group.isEmpty() ? ownHelp(command) : groupHelp(command.group);
}

QString programHelp()
{
    QString text = QStringLiteral(u"用法：lanyao-ledger <命令> [选项]\n\n"
                                  u"加密狗台账：每次写加密狗的记录。\n\n命令：\n");
    for (const Command &c : commands())
        if (!c.summary.isEmpty())
            text += QStringLiteral("  %1  %2\n").arg(c.name.leftJustified(8), c.summary);
    text += QStringLiteral(
        u"\n每个命令的选项：lanyao-ledger <命令> --help\n\n"
        u"台账的位置：环境变量 LANYAO_LEDGER（SQLite 文件路径、postgresql:// 地址或 off）；"
        u"否则为设置文件 lanyao.ini 中 [ledger] 的 url=（先找用户的，再找系统的）；"
        u"否则为加密狗镜像文件旁边的 ledger.sqlite。\n\n"
        u"退出码：\n"
        u"  0  成功；check：加密狗与台账一致\n"
        u"  1  check：加密狗与台账不一致，或台账中没有这个加密狗；verify：事件链或表被改动过，"
        u"或不再经过本工作站见证的链头；"
        u"order create、order import：给出的内容或文件不合要求，什么也没有建立\n"
        u"  2  出错：命令行有误、没有加密狗、台账打不开或写不进、输出写不出去\n");
    return text;
}

int runCommand(const QStringList &words)
{
    const QString first = words.value(0);
    const QString two = first + u' ' + words.value(1);
    const Command *named = nullptr;
    for (const Command &c : commands())
        if (c.name == two || (c.name == first && named == nullptr))
            named = &c;
    if (named == nullptr) {
        printError(
            QStringLiteral(u"未知的命令：%1。运行 lanyao-ledger --help 查看用法。\n").arg(first));
        return kExitError;
    }
    Arguments arguments;
    const qsizetype taken = named->name.count(u' ') + 1;
    if (const auto exit = ArgumentsReader::read(*named, words.mid(taken), &arguments))
        return *exit;
    return named->run(arguments);
}

std::optional<QDate> dayOption(const QString &option, const QString &text, QString *problem)
{
    // Four digits for the year: QDate alone would take "-2026-12-01" or a year 0 as a day.
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    const QDate day = shape.match(text).hasMatch()
        ? QDate::fromString(text, QStringLiteral("yyyy-MM-dd"))
        : QDate();
    if (day.isValid() && day.year() >= 1)
        return day;
    *problem = QStringLiteral(u"--%1 的日期“%2”不对，请写成 2026-12-31 这样（年-月-日，年份在 "
                              u"0001 到 9999 之间）。")
                   .arg(option, text);
    return std::nullopt;
}

QDateTime dayStart(const QDate &day)
{
    return day.startOfDay().toUTC();
}

QDateTime dayEnd(const QDate &day)
{
    if (day >= QDate(9999, 12, 31))
        return {};
    return day.addDays(1).startOfDay().toUTC();
}

int usageError(const Command &command, const QString &problem)
{
    // A group's commands report it as their other refusals, and point to the group's help.
    if (!command.group.isEmpty())
        printError(QStringLiteral(u"lanyao-ledger：%1\n运行 lanyao-ledger %2 --help 查看用法。\n")
                       .arg(problem, command.group));
    else
        printError(QStringLiteral(u"命令行有误：%1\n运行 lanyao-ledger %2 --help 查看用法。\n")
                       .arg(problem, command.name));
    return kExitError;
}

void printError(const QString &text)
{
    std::fflush(stdout);
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

int failed(const ledger::Failure &failure)
{
    printError(QStringLiteral(u"lanyao-ledger：%1\n").arg(failure.text));
    return kExitError;
}

std::optional<int> refuseMissingFile(ledger::Ledger &book)
{
    const ledger::Location &location = book.location();
    // A setting that is no usable location at all is said by opening, with its own words.
    if (!location.problem.isEmpty() || location.kind != ledger::StoreKind::SQLite
        || QFileInfo::exists(location.target))
        return std::nullopt;
    printError(QStringLiteral(u"lanyao-ledger：台账文件不存在：%1。请检查台账的位置是否写对；"
                              u"新的台账在第一次写入时建立，也可以用 lanyao-ledger init 建立。\n")
                   .arg(ledger::describe(location)));
    return kExitError;
}

} // namespace lanyaoledger
