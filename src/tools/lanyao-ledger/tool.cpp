#include "tool.h"

#include "ledger/ledger.h"

#include "ledger/outputfile.h"

#include <QCommandLineParser>
#include <QFileInfo>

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

QStringList valuesAfterOptions(
    const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    const auto find = [&](const QString &word) -> const QCommandLineOption * {
        QString name = word.mid(word.startsWith(QStringLiteral("--")) ? 2 : 1);
        name = name.section(u'=', 0, 0);
        for (const QCommandLineOption &option : options)
            if (option.names().contains(name))
                return &option;
        return nullptr;
    };
    QStringList front = arguments.mid(0, 1);
    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (word == QStringLiteral("--")) {
            positional += arguments.mid(i + 1);
            break;
        }
        const bool dashed = word.startsWith(u'-') && word.size() > 1;
        const QCommandLineOption *option = dashed ? find(word) : nullptr;
        const bool help = word == QStringLiteral("-h") || word == QStringLiteral("--help")
            || word == QStringLiteral("-help");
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
    const QStringList &arguments, bool *helpShown)
{
    const QCommandLineOption helpOption(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral(u"显示这个命令的用法。"));
    parser.addOption(helpOption);
    *helpShown = false;
    if (!parser.parse(QStringList{QStringLiteral("lanyao-ledger ") + command} + arguments)) {
        printError(QStringLiteral(u"命令行有误：%1\n运行 lanyao-ledger %2 --help 查看用法。\n")
                       .arg(parser.errorText(), command));
        return false;
    }
    if (parser.isSet(helpOption)) {
        printOut(parser.helpText());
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
