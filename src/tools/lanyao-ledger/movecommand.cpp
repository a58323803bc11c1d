/*
 * Moves a workstation's SQLite ledger into a shared PostgreSQL ledger. The --to address must parse
 * and be PostgreSQL, and the source, from --from or from the configured location, must be an
 * SQLite file without a problem; both are checked before anything is opened. ledger::moveLedger
 * does the move, and its report picks one of four messages: the conflicts when refused
 * (kExitRefused), or the desk's head, the counts and the read-only state otherwise, each followed
 * by the setting every desk must switch to.
 */
#include "tool.h"

#include "ledger/export.h"
#include "ledger/ledger.h"
#include "ledger/move.h"
#include "production/ledgerstore.h"

#include <QDir>

namespace lanyaoledger {

namespace {

// What each desk is to be set to, to write into the shared ledger from now on.
QString deskSetting(const QString &address)
{
    // %1 appears twice in the text, and the single arg() fills both places with the address.
    return QStringLiteral(u"每个工作站要改用共享台账，请在它的 lanyao.ini 中写上：\n"
                          u"[ledger]\nurl=%1\n"
                          u"（或者设置环境变量 LANYAO_LEDGER=%1）。地址中的用户名请换成那个工作站"
                          u"操作员自己的登录（属于 lanyao_operator 组），密码放在 ~/.pgpass 或 "
                          u"PGPASSWORD 中。\n")
        .arg(address);
}

} // namespace

int runMove(const Arguments &arguments)
{
    // Trimmed so that spaces around a pasted address do not make it unusable.
    const QString address = arguments.value(QStringLiteral("to")).trimmed();
    const ledger::Location shared = ledger::locationFrom(address, QStringLiteral("--to"));
    if (!shared.problem.isEmpty())
        return usageError(arguments.command(),
            QStringLiteral(u"--to 的地址不能用：%1。").arg(shared.problem));
    // An address that parses but names SQLite, or anything other than PostgreSQL, ends here too,
    // with a usage error.
    if (shared.kind != ledger::StoreKind::PostgreSQL)
        return usageError(arguments.command(),
            QStringLiteral(u"--to 要给出共享台账的 postgresql:// 地址，“%1”不是。").arg(address));
    const ledger::Location desk = arguments.isSet(QStringLiteral("from"))
        ? ledger::locationFrom(arguments.value(QStringLiteral("from")), QStringLiteral("--from"))
        : ledger::locate();
    // The kind and the problem are both checked, so a --from path that cannot be used and a
    // configured ledger that is shared or off both stop here, before any connection is made.
    if (desk.kind != ledger::StoreKind::SQLite || !desk.problem.isEmpty()) {
        printError(QStringLiteral(u"lanyao-ledger：要搬的不是工作站自己的 SQLite 台账文件（%1），"
                                  u"没有搬任何东西。请用 --from 给出要搬的台账文件。\n")
                       .arg(ledger::describe(desk)));
        return kExitError;
    }

    ledger::Ledger book(shared);
    // Production's tables are added to the shared ledger before the move, as init does for its own
    // ledger.
    production::addProductionSchema(book);
    const ledger::Result<ledger::MoveReport> result = ledger::moveLedger(desk.target, book);
    if (!result.ok())
        return failed(result.failure());
    const ledger::MoveReport &report = result.value();
    const QString file = QDir::toNativeSeparators(desk.target);
    // Every kind but Moved returns inside the switch; only Moved falls through to the full report
    // below.
    switch (report.kind) {
    case ledger::MoveReport::Kind::Refused:
        printError(QStringLiteral(u"lanyao-ledger：工作站的台账 %1 与共享台账有 %2 处冲突，一条也"
                                  u"没有搬：\n  %3\n请先查明这些序列号和生产单号为什么已在共享台账"
                                  u"中（例如这个工作站的记录是否已用别的方式搬过），然后再试。\n")
                       .arg(file)
                       .arg(report.conflicts.size())
                       .arg(report.conflicts.join(QStringLiteral("\n  "))));
        return kExitRefused;
    case ledger::MoveReport::Kind::AlreadyMoved: {
        ledger::LocalTimes times;
        printOut(QStringLiteral(u"工作站的台账 %1（链头 %2）已经在 %3 搬到共享台账，这次没有搬任何"
                                u"东西。\n")
                     .arg(file, report.deskHead.text(), times.text(report.movedAt))
            + deskSetting(address));
        return kExitOk;
    }
    case ledger::MoveReport::Kind::Empty:
        printOut(QStringLiteral(u"工作站的台账 %1 还是空的，没有什么可搬的，也没有改动它。\n")
                     .arg(file)
            + deskSetting(address));
        return kExitOk;
    case ledger::MoveReport::Kind::Moved:
        break;
    }
    QString text = QStringLiteral(u"已把工作站的台账 %1（链头 %2）搬到共享台账：记录 %3 条，"
                                  u"生产单 %4 个，导入的序列号 %5 个，生产的加密狗 %6 个，时间、"
                                  u"工作站、操作员和结果都照原样。\n共享台账的事件链记下了这次"
                                  u"搬迁，现在的链头：%7，请抄下保存。\n")
                       .arg(file, report.deskHead.text())
                       .arg(report.entries)
                       .arg(report.orders)
                       .arg(report.records)
                       .arg(report.keys)
                       .arg(report.sharedHead.text());
    // An empty readOnlyProblem means the desk file was made read-only.
    text += report.readOnlyProblem.isEmpty()
        ? QStringLiteral(u"工作站的台账文件保留在原处，已设为只读。\n")
        : QStringLiteral(u"工作站的台账文件保留在原处，但没能设为只读（%1）：请手动把它设为只读，"
                         u"以免有工作站再往里写。\n")
              .arg(report.readOnlyProblem);
    printOut(text + deskSetting(address));
    return kExitOk;
}

} // namespace lanyaoledger
