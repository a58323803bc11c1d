#include "tool.h"

#include "ledger/ledger.h"

#include "ledger/outputfile.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// "-h, --help", "--serial <序列号>": an option as the help lists it.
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

// The help of a subcommand. Qt's own names the program by the path it was started from and
// speaks English where no translation is installed.
QString helpText(const QCommandLineParser &parser, const QString &command,
    const QList<QCommandLineOption> &options)
{
    qsizetype width = 0;
    for (const QCommandLineOption &option : options)
        width = std::max(width, optionSyntax(option).size());
    QString text = QStringLiteral(u"用法：lanyao-ledger %1 [选项]\n").arg(command);
    if (!parser.applicationDescription().isEmpty())
        text += parser.applicationDescription() + u'\n';
    text += QStringLiteral(u"\n选项：\n");
    for (const QCommandLineOption &option : options)
        text += QStringLiteral("  %1  %2\n")
                    .arg(optionSyntax(option).leftJustified(width), option.description());
    return text;
}

} // namespace

QString missingValue(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (word == QStringLiteral("--"))
            break;
        const QCommandLineOption *option = optionNamed(word, options);
        if (option == nullptr || option->valueName().isEmpty() || word.contains(u'='))
            continue;
        const QString next = arguments.value(i + 1);
        // A value may begin with '-' ("-2+3"), but not be "--" or an option of the command.
        if (i + 1 < arguments.size() && next != QStringLiteral("--") && !isHelp(next)
            && optionNamed(next, options) == nullptr) {
            ++i;
            continue;
        }
        static const QHash<QString, QString> kinds{{QStringLiteral("N"), QStringLiteral(u"数值")},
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

QStringList valuesAfterOptions(
    const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    const auto find = [&](const QString &word) { return optionNamed(word, options); };
    QStringList front = arguments.mid(0, 1);
    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (word == QStringLiteral("--")) {
            positional += arguments.mid(i + 1);
            break;
        }
        const QCommandLineOption *option = find(word);
        const bool help = isHelp(word);
        // "--unknown" stays an option, so that the parser names it as unknown.
        if (option == nullptr && !help && !word.startsWith(QStringLiteral("--"))) {
            positional << word;
            continue;
        }
        front << word;
        if (option != nullptr && !option->valueName().isEmpty() && !word.contains(u'=')
            && i + 1 < arguments.size())
            front << arguments[++i];
    }
    return front + QStringList{QStringLiteral("--")} + positional;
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

bool parseArguments(QCommandLineParser &parser, const QString &command,
    const QList<QCommandLineOption> &options, const QStringList &arguments, bool *helpShown)
{
    const QCommandLineOption helpOption(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral(u"显示这个命令的用法。"));
    const QList<QCommandLineOption> all = options + QList{helpOption};
    parser.addOptions(all);
    *helpShown = false;
    const QStringList words = QStringList{QStringLiteral("lanyao-ledger ") + command} + arguments;
    const QString missing = missingValue(words, all);
    if (!missing.isEmpty() || !parser.parse(words)) {
        printError(QStringLiteral(u"命令行有误：%1\n运行 lanyao-ledger %2 --help 查看用法。\n")
                       .arg(missing.isEmpty() ? parser.errorText() : missing, command));
        return false;
    }
    if (parser.isSet(helpOption)) {
        printOut(helpText(parser, command, all));
        *helpShown = true;
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral(u"多余的参数：%1。运行 lanyao-ledger %2 --help 查看用法。\n")
                       .arg(parser.positionalArguments().join(u' '), command));
        return false;
    }
    return true;
}

} // namespace lanyaoledger
