/*
 * Prints the ledger's location, the server it is connected to (if the standby state names one),
 * the chain head with its event count, and a verdict on the standby server, as one block on
 * standard output. It returns kExitError when the ledger is off, its SQLite file is missing, or
 * reading the head or standby state fails. It returns kExitDiffer when judgeStandby flags a
 * warning, and kExitOk otherwise.
 */
#include "tool.h"

#include "ledger/chain.h"
#include "ledger/ledger.h"
#include "ledger/standby.h"
#include "production/ledgerstore.h"

namespace lanyaoledger {

int runStatus(const Arguments &)
{
    ledger::Ledger book;
    if (book.isOff()) {
        printError(QStringLiteral(u"lanyao-ledger：台账已关闭（%1）。\n")
                       .arg(ledger::describe(book.location())));
        return kExitError;
    }
    // A missing SQLite file is refused here, before the schema is added or anything is read.
    if (const auto refused = refuseMissingFile(book))
        return *refused;
    production::addProductionSchema(book);
    const ledger::Result<ledger::ChainHead> head = ledger::chainHead(book);
    if (!head.ok())
        return failed(head.failure());
    const ledger::Result<std::optional<ledger::StandbyState>> standby = ledger::standbyState(book);
    if (!standby.ok())
        return failed(standby.failure());

    QString text = QStringLiteral(u"台账位置：%1\n").arg(ledger::describe(book.location()));
    // A standby state with an empty server address adds no server line.
    if (standby.value() && !standby.value()->serverAddress.isEmpty())
        text += QStringLiteral(u"连到的服务器：%1\n").arg(standby.value()->serverAddress);
    text += QStringLiteral(u"链头：%1（共 %2 条事件）\n")
                .arg(head.value().text())
                .arg(head.value().count);
    bool warning = false;
    if (standby.value()) {
        const ledger::StandbyVerdict verdict = ledger::judgeStandby(*standby.value());
        text += verdict.text + u'\n';
        warning = verdict.warning;
    } else {
        // No standby state at all means a workstation's own file, which always ends in kExitOk.
        text += QStringLiteral(u"这是本工作站自己的台账文件，没有备用服务器：这台电脑的磁盘坏了，"
                               u"记录就没有了。请定期备份这个文件，或者把它搬到有同步备用服务器"
                               u"的共享台账（lanyao-ledger move）。\n");
    }
    printOut(text);
    return warning ? kExitDiffer : kExitOk;
}

} // namespace lanyaoledger
