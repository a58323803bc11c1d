/*
 * Implements lanyao-ledger's backup and restore commands. Each takes exactly one file argument,
 * locates the ledger, and calls the ledger library's backupLedger() or restoreLedger(). It then
 * prints a Chinese report on stdout, and library failures go through failed(). The restore report
 * covers the set-aside old ledger and any writes found only in it.
 */
#include "tool.h"

#include "ledger/backup.h"
#include "ledger/export.h"
#include "ledger/ledger.h"
#include "production/ledgerstore.h"

#include <QDir>

namespace lanyaoledger {

namespace {

// The one FILE a command takes; nullopt after a wrong command line (said).
std::optional<QString> fileArgument(const Arguments &arguments)
{
    // Zero arguments and several arguments get different messages; either way the caller returns
    // kExitError.
    if (arguments.positional().size() != 1) {
        usageError(arguments.command(),
            arguments.positional().isEmpty()
                ? QStringLiteral(u"请给出备份文件的名字。")
                : QStringLiteral(u"只能给出一个备份文件：%1。")
                      .arg(arguments.positional().join(u' ')));
        return std::nullopt;
    }
    return arguments.positional().first();
}

} // namespace

int runBackup(const Arguments &arguments)
{
    const std::optional<QString> file = fileArgument(arguments);
    if (!file)
        return kExitError;
    const ledger::Location location = ledger::locate();
    const ledger::Result<ledger::BackupMade> made = ledger::backupLedger(location, *file);
    if (!made.ok())
        return failed(made.failure());
    // The report names the backup file and its chain head.
    printOut(QStringLiteral(u"台账已备份到 %1，副本核对完好。\n请把备份放到另一台电脑或另一块磁盘上"
                            u"保存；用 lanyao-ledger restore %1 可以恢复它。\n链头：%2\n")
                 .arg(QDir::toNativeSeparators(made.value().file), made.value().head.text()));
    return kExitOk;
}

int runRestore(const Arguments &arguments)
{
    const std::optional<QString> file = fileArgument(arguments);
    if (!file)
        return kExitError;
    const ledger::Location location = ledger::locate();
    // An older backup is brought up to this program's schema, production's tables with it.
    const ledger::Result<ledger::RestoreDone> done = ledger::restoreLedger(
        location, *file, [](ledger::Ledger &copy) { production::addProductionSchema(copy); });
    if (!done.ok())
        return failed(done.failure());
    const ledger::RestoreDone &r = done.value();
    QString text = QStringLiteral(u"台账已从备份 %1 恢复（备份的链头 %2），这次恢复作为第 %3 条"
                                  u"事件记入事件链。本工作站从这里重新见证。\n")
                       .arg(QDir::toNativeSeparators(*file), r.from.text())
                       .arg(r.recorded.count);
    // An empty setAside means no earlier ledger was moved away.
    if (!r.setAside.isEmpty()) {
        text += QStringLiteral(u"原来的台账没有删除，移到了 %1。\n")
                    .arg(QDir::toNativeSeparators(r.setAside));
        // setAsideFollows tells whether the old ledger continues from the backup's chain head,
        // which picks the wording for its extra writes or for their absence.
        if (r.laterWrites.isEmpty()) {
            text += r.setAsideFollows
                ? QStringLiteral(u"备份之后没有新的写入：没有记录只在移开的台账中。\n")
                : QStringLiteral(u"移开的台账不经过备份的链头，但其中的记录都不比备份多。\n");
        } else {
            text += r.setAsideFollows
                ? QStringLiteral(u"下面 %1 条写入是在备份之后做的，现在只在移开的台账中；"
                                 u"请核对这些加密狗（lanyao-ledger check），需要时重新记录：\n")
                      .arg(r.laterWrites.size())
                : QStringLiteral(u"移开的台账不经过备份的链头（它不是这个备份之后的台账）；"
                                 u"它的 %1 条记录现在都只在移开的台账中：\n")
                      .arg(r.laterWrites.size());
            // Each later write is listed with its id, local time, serial and outcome.
            ledger::LocalTimes times;
            for (const ledger::LaterWrite &w : r.laterWrites)
                text += QStringLiteral(u"  编号 %1  %2  %3  %4\n")
                            .arg(w.id)
                            .arg(times.text(w.time), w.serial, w.outcome);
        }
    }
    // The chain head after the restore itself has been recorded.
    text += QStringLiteral(u"链头：%1\n").arg(r.recorded.text());
    printOut(text);
    return kExitOk;
}

} // namespace lanyaoledger
