#include "tool.h"

#include "ledger/chain.h"
#include "ledger/ledger.h"
#include "production/ledgerstore.h"

#include <QCommandLineParser>

#include <optional>

namespace lanyaoledger {

namespace {

struct VerifyOptions
{
    // A head written down before, which the chain must still lead through.
    std::optional<ledger::ChainHead> earlier;
};

// The words after "verify"; nullopt after a wrong command line (said) or --help (shown).
std::optional<VerifyOptions> parseVerify(const QStringList &arguments, bool *help)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(u"核对台账的事件链：每条事件都与前一条相连，各表的每一行都与链中记下的相同。"
                       u"完好时显示链头（事件数:哈希的前 16 位），请抄下或打印保存。"));
    const QCommandLineOption headOption(QStringLiteral("head"),
        QStringLiteral(u"先前记下的链头，如 1234:0123456789abcdef：证明在它之前的事件没有被改写、"
                       u"截掉。"),
        QStringLiteral(u"链头"));
    if (!parseArguments(parser, QStringLiteral("verify"), {headOption}, arguments, help) || *help)
        return std::nullopt;
    VerifyOptions options;
    if (parser.isSet(headOption)) {
        options.earlier = ledger::parseHead(parser.value(headOption));
        if (!options.earlier) {
            printError(QStringLiteral(u"命令行有误：--head 的值“%1”不是链头。链头的写法是事件数、"
                                      u"冒号和至少 16 位十六进制数字，如 1234:0123456789abcdef。\n")
                           .arg(parser.value(headOption)));
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int runVerify(const QStringList &arguments)
{
    bool help = false;
    const std::optional<VerifyOptions> options = parseVerify(arguments, &help);
    if (!options)
        return help ? kExitOk : kExitError;
    ledger::Ledger book;
    if (book.isOff()) {
        printError(QStringLiteral(
            u"lanyao-ledger：台账已关闭（LANYAO_LEDGER=off），没有什么可核对的。\n"));
        return kExitError;
    }
    // Production's tables are in the chain too: their migrations bring their triggers.
    production::addProductionSchema(book);
    const ledger::Result<ledger::ChainCheck> result = ledger::verifyChain(book, options->earlier);
    if (!result.ok())
        return failed(result.failure());
    const ledger::ChainCheck &check = result.value();
    if (!check.problem.isEmpty()) {
        printOut(QStringLiteral(u"台账的事件链核对不通过：%1\n").arg(check.problem));
        return kExitDiffer;
    }
    QString text;
    if (check.head.count == 0) {
        text = QStringLiteral(u"台账的事件链还是空的：还没有任何记录。\n");
    } else {
        ledger::LocalTimes times;
        text = QStringLiteral(u"台账的事件链完好：共 %1 条事件，自 %2 起记录%3；表中的每一行都与"
                              u"链中记下的相同。\n")
                   .arg(check.head.count)
                   .arg(times.text(check.since),
                       check.startedFromRows
                           ? QStringLiteral(u"（台账中已有的记录在那时作为起点记入链中）")
                           : QString());
    }
    if (options->earlier)
        text += QStringLiteral(u"先前记下的链头 %1 仍在链中。\n").arg(options->earlier->text());
    text += QStringLiteral(u"请把链头抄下或打印保存；以后运行 lanyao-ledger verify --head %1 "
                           u"可以证明在那之前的记录没有被改动过。\n链头：%1\n")
                .arg(check.head.text());
    printOut(text);
    return kExitOk;
}

} // namespace lanyaoledger
