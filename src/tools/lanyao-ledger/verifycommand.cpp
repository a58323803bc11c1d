/*
 * Runs the verify subcommand: it reads the options, opens the ledger, adds production's schema and
 * checks the event chain, through an earlier head when --head gives one. The ledger is refused
 * when it is switched off or its file is missing. A chain that fails its own check, or that
 * differs from what this station witnessed, ends with kExitDiffer; a failure of the ledger ends
 * with kExitError. On success it prints the event count, the start time and the current head to
 * write down. With --witnesses, the station's witnessed heads are printed before the verdict.
 */
#include "tool.h"

#include "ledger/chain.h"
#include "ledger/export.h"
#include "ledger/ledger.h"
#include "ledger/witness.h"
#include "production/ledgerstore.h"

#include <QDir>

#include <optional>

namespace lanyaoledger {

namespace {

struct VerifyOptions
{
    // A head written down before, which the chain must still lead through.
    std::optional<ledger::ChainHead> earlier;
    // List the heads this station witnessed.
    bool witnesses = false;
};

// The heads this station witnessed of the ledger, oldest first.
QString witnessList(const ledger::Location &location)
{
    const ledger::Result<ledger::Witnessed> witnessed = ledger::witnessedHeads(location);
    if (!witnessed.ok())
        return witnessed.failure().text + u'\n';
    // With no heads yet, a sentence naming the empty witness file takes the place of an empty
    // list.
    if (witnessed.value().heads.isEmpty())
        return QStringLiteral(u"本工作站（%1）还没有见证过这个台账的链头（见证文件 %2 还没有内容）。\n")
            .arg(ledger::stationName(), QDir::toNativeSeparators(witnessed.value().file));
    ledger::LocalTimes times;
    QString text = QStringLiteral(u"本工作站（%1）见证过的链头（见证文件 %2）：\n")
                       .arg(ledger::stationName(), QDir::toNativeSeparators(witnessed.value().file));
    for (const ledger::WitnessedHead &w : witnessed.value().heads)
        text += QStringLiteral("  %1  %2%3\n")
                    .arg(times.text(w.at), w.head.text(),
                        w.rebased ? QStringLiteral(u"  恢复备份后从这里重新见证（%1）").arg(w.note)
                                  : QString());
    return text;
}

// What the options of verify ask for; nullopt after a wrong command line (said).
std::optional<VerifyOptions> parseVerify(const Arguments &arguments)
{
    VerifyOptions options;
    options.witnesses = arguments.isSet(QStringLiteral("witnesses"));
    const QString head = QStringLiteral("head");
    if (arguments.isSet(head)) {
        // A text that parseHead refuses leaves earlier empty, which is treated as a wrong command
        // line and not as "no head given".
        options.earlier = ledger::parseHead(arguments.value(head));
        if (!options.earlier) {
            usageError(arguments.command(),
                QStringLiteral(u"--head 的值“%1”不是链头。链头的写法是事件数、冒号和至少 16 位"
                               u"十六进制数字，如 1234:0123456789abcdef。")
                    .arg(arguments.value(head)));
            // usageError has already printed the problem, so nullopt only tells runVerify to
            // return kExitError.
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int runVerify(const Arguments &arguments)
{
    const std::optional<VerifyOptions> options = parseVerify(arguments);
    if (!options)
        return kExitError;
    ledger::Ledger book;
    if (book.isOff()) {
        printError(QStringLiteral(
            u"lanyao-ledger：台账已关闭（LANYAO_LEDGER=off），没有什么可核对的。\n"));
        return kExitError;
    }
    // This comes before the schema is added and the chain is read, so a mistyped path is refused
    // instead of being checked as a new, empty ledger.
    if (const auto refused = refuseMissingFile(book))
        return *refused;
    // Production's tables are in the chain too: their migrations bring their triggers.
    production::addProductionSchema(book);
    const ledger::Result<ledger::ChainCheck> result = ledger::verifyChain(book, options->earlier);
    if (!result.ok())
        return failed(result.failure());
    const ledger::ChainCheck &check = result.value();
    // Printed before the verdict, so the list also shows when the chain fails; it is skipped when
    // verifyChain itself fails.
    if (options->witnesses)
        printOut(witnessList(book.location()));
    if (!check.problem.isEmpty()) {
        printOut(QStringLiteral(u"台账的事件链核对不通过：%1\n").arg(check.problem));
        return kExitDiffer;
    }
    // A chain sound in itself may still not be the one this station saw.
    const ledger::Result<QString> witnessed = ledger::checkWitness(book);
    if (!witnessed.ok())
        return failed(witnessed.failure());
    // Empty text means the chain agrees with what this station witnessed; any other text says how
    // it differs.
    if (!witnessed.value().isEmpty()) {
        printOut(QStringLiteral(u"台账的事件链核对不通过：%1\n").arg(witnessed.value()));
        return kExitDiffer;
    }
    QString text;
    // An empty chain has no start time to show, so it gets its own message.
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
    // Reaching this point with --head means verifyChain found the earlier head still in the chain.
    if (options->earlier)
        text += QStringLiteral(u"先前记下的链头 %1 仍在链中。\n").arg(options->earlier->text());
    text += QStringLiteral(u"请把链头抄下或打印保存；以后运行 lanyao-ledger verify --head %1 "
                           u"可以证明在那之前的记录没有被改动过。\n链头：%1\n")
                .arg(check.head.text());
    printOut(text);
    return kExitOk;
}

} // namespace lanyaoledger
