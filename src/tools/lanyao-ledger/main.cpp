/*
 * Runs the ledger tool: on systems other than Windows it first refuses any command-line word that
 * is not valid UTF-8, then builds the application through makeApplication, installs Qt's own
 * Chinese messages and hands the words after the program name to runCommand, which looks the
 * subcommand up in the table that commands() returns. The small option builders (filter, flag,
 * value) only fill Option records for that table, whose order is the order --help prints. Whatever
 * the command returns, finishOutput runs last, and if it fails the exit code becomes kExitError
 * even when the command itself succeeded.
 */
#include "ordercommands.h"
#include "summarycommand.h"
#include "tool.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QTranslator>

using namespace lanyaoledger;

namespace {

using Need = Option::Need;

// A value option of list.
Option filter(const char16_t *name, const char16_t *valueName, const char16_t *help)
{
    // No default value and Need::Optional, with the help text kept so that --help prints a line
    // for it.
    return {QString::fromUtf16(name), QString::fromUtf16(valueName), QString::fromUtf16(help), {},
        Need::Optional};
}

// Same as filter but with an empty value name; the table uses it for switches such as --json and
// --csv, and the help may be left empty, as order show's --json does.
Option flag(const char16_t *name, const char16_t *help = u"")
{
    return {QString::fromUtf16(name), {}, QString::fromUtf16(help), {}, Need::Optional};
}

// A value option of the order family, which shares one help and so has no lines of its own.
Option value(const char16_t *name, const char16_t *valueName, Need need = Need::Optional,
    const char16_t *defaultValue = u"")
{
    // The help is left empty on purpose and the default goes in the fourth field, e.g. order
    // create's --first defaults to "1" and --width to "4".
    return {QString::fromUtf16(name), QString::fromUtf16(valueName), {},
        QString::fromUtf16(defaultValue), need};
}

} // namespace

// The subcommands, in the order --help lists them. A subsystem with commands of its own adds its
// lines here and its file to CMakeLists.txt.
const QList<Command> &lanyaoledger::commands()
{
    // A function-local static, so the table is built once, on the first call, and the returned
    // reference stays valid for the whole run. The subcommands of order carry "order" in the same
    // field as the order entry itself, which ties them to that family.
    static const QList<Command> table{
        {QStringLiteral("init"), QStringLiteral(u"建立台账，或把台账升级到本程序的结构版本"), {},
            QStringLiteral(u"建立台账，或把已有的台账升级到本程序的结构版本。"), {}, {}, &runInit},
        {QStringLiteral("list"), QStringLiteral(u"列出台账中的记录，最新的在前"), {},
            QStringLiteral(u"列出台账中的记录，最新的在前。"),
            {filter(u"serial", u"序列号", u"只列序列号以它开头的记录。"),
                filter(u"since", u"日期", u"只列这一天（含）以后的记录，格式 2026-12-31。"),
                filter(u"until", u"日期", u"只列这一天（含）以前的记录。"),
                filter(u"outcome", u"结果",
                    u"只列这个结果的记录：写入中、成功、失败、结果未知、成功，已校验、校验失败。"),
                filter(u"order", u"生产单号", u"只列这个生产单的记录。"),
                flag(u"json", u"每行一条记录，JSON 格式。"),
                flag(u"csv", u"CSV 格式（UTF-8，带 BOM）。")},
            {}, &runList},
        {QStringLiteral("check"), QStringLiteral(u"读出插着的加密狗，与台账中它的最新记录核对"), {},
            QStringLiteral(
                u"读出插着的加密狗，与台账中这个序列号的最新记录核对，并打印不同之处。"
                u"记录为“结果未知”时，按核对结果把它定为“成功”或“失败”，"
                u"批量写狗的记录连同生产单中的这个加密狗一起定下。"
                u"加密狗是空的（或台账中没有它的序列号）时，核对的是本工位最近一次被中断的写入。\n"
                u"退出码：0 一致；1 不一致或台账中没有这个加密狗；2 出错。"),
            {}, {}, &runCheck},
        {QStringLiteral("path"), QStringLiteral(u"显示台账在哪里"), {},
            QStringLiteral(
                u"显示台账在哪里：SQLite 文件的路径、PostgreSQL 的地址，或台账关闭时的 off。"),
            {}, {}, &runPath},
        {QStringLiteral("verify"),
            QStringLiteral(u"核对台账的事件链，证明记录没有在岚钥之外被改动；显示链头"), {},
            QStringLiteral(
                u"核对台账的事件链：每条事件都与前一条相连，各表的每一行都与链中记下的相同。"
                u"完好时显示链头（事件数:哈希的前 16 位），请抄下或打印保存。\n"
                u"事件链还要经过本工作站见证过的最后一个链头（每次写入后记下）。\n"
                u"退出码：0 完好；1 事件链或表被改动过，或不再经过本工作站见证的链头；2 出错。"),
            {filter(u"head", u"链头",
                u"先前记下的链头，如 1234:0123456789abcdef：证明在它之前的事件没有被改写、"
                u"截掉。"),
                flag(u"witnesses", u"列出本工作站见证过的链头。")},
            {}, &runVerify},
        {QStringLiteral("backup"), QStringLiteral(u"备份台账：在别人继续写入时复制出一份核对过的台账"),
            QStringLiteral("FILE"),
            QStringLiteral(
                u"把台账（SQLite 文件）复制到 FILE：复制时其他程序照常写入；副本先写到临时文件，"
                u"像 verify 一样核对通过后才改名为 FILE，并显示副本的链头。"
                u"FILE 不能是正在使用的台账、加密狗镜像或不是岚钥备份的数据库。"
                u"共享的 PostgreSQL 台账由服务器的管理员用服务器的工具备份。\n"
                u"退出码：0 已备份；2 出错（什么也没有改动）。"),
            {}, {}, &runBackup, true},
        {QStringLiteral("restore"), QStringLiteral(u"恢复台账：用核对过的备份替换本工作站的台账"),
            QStringLiteral("FILE"),
            QStringLiteral(
                u"先核对备份 FILE（事件链和各表），损坏或被改动过的备份不用，台账不动；"
                u"然后把正在使用的台账移到一旁（文件名写明时间，永不删除），把备份放到它的位置，"
                u"并在事件链中记下这次恢复。本工作站上有其他岚钥程序打开着台账时不恢复。"
                u"最后列出只在移开的台账中的写入。\n"
                u"退出码：0 已恢复；2 出错或拒绝（台账没有改动）。"),
            {}, {}, &runRestore, true},
        {QStringLiteral("status"),
            QStringLiteral(u"显示台账在哪里、它的链头，以及共享台账的服务器有没有同步备用服务器"),
            {},
            QStringLiteral(
                u"显示台账在哪里、它的链头；台账在 PostgreSQL 服务器上时，还显示服务器有没有同步"
                u"备用服务器：没有时明白地警告，因为那样服务器失去后已提交的记录可能丢失。\n"
                u"退出码：0 正常；1 有警告；2 出错。"),
            {}, {}, &runStatus},
        {QStringLiteral("move"),
            QStringLiteral(u"把本工作站的台账搬到共享台账（move --to postgresql://…）"), {},
            QStringLiteral(
                u"把本工作站的 SQLite 台账（记录、生产单、导入的序列号和加密狗，时间、工作站、"
                u"操作员和结果照原样）在一个事务中搬到共享的 PostgreSQL 台账，要用共享台账所有者"
                u"的账户运行。序列号或生产单号已在共享台账中时，先列出每一处冲突，一条也不搬；"
                u"已经搬过的台账不会再搬。搬完后工作站的台账文件保留并设为只读，并显示每个工作站"
                u"要改成的设置。\n退出码：0 搬完或早已搬过；1 有冲突，没有搬；2 出错。"),
            {{QStringLiteral("to"), QStringLiteral(u"地址"),
                 QStringLiteral(u"共享台账的地址，如 postgresql://所有者@服务器/lanyao_ledger。"),
                 {}, Need::Required},
                {QStringLiteral("from"), QStringLiteral("FILE"),
                    QStringLiteral(u"要搬的台账文件；不给出时是本工作站的台账。"), {},
                    Need::Optional}},
            {}, &runMove},
        {QStringLiteral("order"),
            QStringLiteral(u"生产单：create、import、list、show（lanyao-ledger order --help）"), {},
            {}, {}, QStringLiteral("order"), &runOrder, true},
        {QStringLiteral("order create"), {}, {},
            QStringLiteral(u"新建生产单：序列号为前缀加补零的序号（默认从 1 起，4 位）"),
            QList{value(u"order", u"NUMBER", Need::Required),
                value(u"quantity", u"N", Need::Required), value(u"customer", u"NAME"),
                value(u"prefix", u"TEXT"), value(u"first", u"N", Need::Optional, u"1"),
                value(u"width", u"N", Need::Optional, u"4")}
                + licenceOptions(),
            QStringLiteral("order"), &runOrderCreate, true},
        {QStringLiteral("order import"), {}, QStringLiteral("FILE.csv"),
            QStringLiteral(u"从 CSV 导入生产单（UTF-8 或 GBK，第一行为属性名，每行一个加密狗；\n"
                           u"有错误的行按行号列出，一条也不导入）"),
            {value(u"order", u"NUMBER", Need::Required), value(u"customer", u"NAME")},
            QStringLiteral("order"), &runOrderImport, true},
        {QStringLiteral("order list"), {}, {}, QStringLiteral(u"列出所有生产单"), {},
            QStringLiteral("order"), &runOrderList, true},
        {QStringLiteral("order show"), {}, QStringLiteral("ORDER"),
            QStringLiteral(u"显示生产单和它的每个加密狗（序列号、时间、工作站、操作员、结果）"),
            {flag(u"json")}, QStringLiteral("order"), &runOrderShow, true},
        {QStringLiteral("report"),
            QStringLiteral(u"导出生产单的报告：report ORDER --pdf FILE 或 --csv FILE"),
            QStringLiteral("ORDER"),
            QStringLiteral(u"导出生产报告（PDF）或这个生产单的加密狗清单（CSV）"),
            {value(u"pdf", u"FILE", Need::OneOf), value(u"csv", u"FILE", Need::OneOf)},
            QStringLiteral("order"), &runReport, true},
        {QStringLiteral("summary"),
            QStringLiteral(u"统计写过的加密狗：按客户、版本、月份、工作站或操作员分组"), {},
            QStringLiteral(
                u"统计写过的加密狗：每组写入多少个，结果各有多少（成功，已校验、成功、校验失败、"
                u"失败、结果未知、写入中），最后一行是合计。日期是本地日历日，两头都含。"),
            {filter(u"from", u"日期", u"从这一天（含）起，格式 2026-12-01。"),
                filter(u"to", u"日期", u"到这一天（含这一天）为止，格式 2026-12-31。"),
                filter(u"by", u"分组",
                    u"按什么分组：customer（客户）、edition（版本）、month（月份，默认）、"
                    u"station（工作站）、operator（操作员）。"),
                filter(u"csv", u"FILE", u"把统计写成 CSV 文件（UTF-8，带 BOM）。"),
                filter(u"pdf", u"FILE", u"把统计连同每月的柱状图写成 PDF 文件。"),
                flag(u"json", u"输出一个 JSON 对象，结果用存储的代码。")},
            {}, &runSummary},
    };
    return table;
}

namespace {

#if !defined(Q_OS_WIN)
// The decoder is stateless, so each call judges the given bytes on their own and no partial
// sequence carries over from the previous word; an empty word decodes without error and counts as
// UTF-8.
bool isUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoded text is not used; decoding is only what sets the error flag read on the next
    // line.
    const QString decoded = utf8(bytes);
    return !utf8.hasError();
}

// Qt reads the words of the command line as UTF-8 and keeps bytes that are not as U+FFFD, so a
// customer typed in a terminal that sends GBK would be stored as replacement characters. The
// words are checked as the system gave them, before Qt reads them; empty when all are UTF-8.
QString checkArgumentEncoding(int argc, char **argv)
{
    // Starts at 1 to skip the program name, and returns at the first word that fails, so at most
    // one problem is reported per run.
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView word(argv[i]);
        if (isUtf8(word))
            continue;
        // Always valid, because i is at least 1 and argv[0] exists.
        const QByteArrayView previous(argv[i - 1]);
        const qsizetype equals = word.indexOf('=');
        QString what = QStringLiteral(u"第 %1 个参数").arg(i);
        // Names the option where it can: "--customer=" followed by GBK bytes has '=' after a UTF-8
        // name, giving "选项 --customer 的值"; "--customer" and the GBK value as two words name the
        // previous word instead; anything else, or a word right after "--", is named by its
        // position, e.g. "第 3 个参数".
        if (word.startsWith('-') && equals > 0 && isUtf8(word.first(equals)))
            what = QStringLiteral(u"选项 %1 的值").arg(QString::fromUtf8(word.first(equals)));
        else if (i > 1 && previous.startsWith('-') && previous != "--" && !previous.contains('='))
            what = QStringLiteral(u"选项 %1 的值").arg(QString::fromUtf8(previous));
        return QStringLiteral(
            u"lanyao-ledger：%1不是 UTF-8 文字（终端或脚本可能用了 GBK 等其他编码），"
            u"照样保存会成为乱码，所以什么也没有做。请把终端或脚本的文字编码改成 "
            u"UTF-8 后再试。\n")
            .arg(what);
    }
    return {};
}
#endif

} // namespace

int main(int argc, char *argv[])
{
#if !defined(Q_OS_WIN)
    // Windows gives Qt the command line in UTF-16; argv is only its copy in the ANSI code page.
    if (const QString problem = checkArgumentEncoding(argc, argv); !problem.isEmpty()) {
        printError(problem);
        return kExitError;
    }
#endif
    // Must come after the encoding check, since once Qt has read argv the non-UTF-8 bytes are
    // already replacement characters; argc is passed by reference because the application may take
    // its own options out.
    const auto app = makeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lanyao-ledger"));

    // Lives in main's scope so that it stays installed until main returns. load() searches Qt's
    // translation directory for a qtbase file with the Chinese locale's suffixes; when none is
    // found, Qt's messages simply stay untranslated.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
            QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslator);

    QStringList arguments = QCoreApplication::arguments();
    // The first entry of arguments() is the program itself.
    arguments.removeFirst();
    if (arguments.isEmpty()) {
        printError(QStringLiteral(u"请给出一个命令。\n\n") + programHelp());
        return kExitError;
    }
    // Only the first word is tested for help here; "list --help" and similar go to runCommand with
    // the rest of the words.
    const QString name = arguments.first();
    if (name == QStringLiteral("--help") || name == QStringLiteral("-h")
        || name == QStringLiteral("help")) {
        printOut(programHelp());
        // Even help exits with an error when the output cannot be finished, e.g. a closed pipe.
        return finishOutput() ? kExitOk : kExitError;
    }
    const int status = runCommand(arguments);
    return finishOutput() ? status : kExitError;
}
