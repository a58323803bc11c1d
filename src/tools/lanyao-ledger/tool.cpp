#include "tool.h"

#include "ledger/ledger.h"

#include <QCommandLineParser>

#include <cstdio>

namespace lanyaoledger {

void printOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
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
