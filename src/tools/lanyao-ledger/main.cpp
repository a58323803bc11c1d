#include "ordercommands.h"
#include "tool.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QTranslator>

#include <array>

using namespace lanyaoledger;

namespace {

// The subcommands. A subsystem with commands of its own adds its line here and its file to
// CMakeLists.txt.
const auto &commands()
{
    static const auto table = std::to_array<Command>({
        {QStringLiteral("init"), QStringLiteral(u"建立台账，或把台账升级到本程序的结构版本"),
            &runInit},
        {QStringLiteral("list"), QStringLiteral(u"列出台账中的记录，最新的在前"), &runList},
        {QStringLiteral("check"), QStringLiteral(u"读出插着的加密狗，与台账中它的最新记录核对"),
            &runCheck},
        {QStringLiteral("path"), QStringLiteral(u"显示台账在哪里"), &runPath},
        {QStringLiteral("verify"),
            QStringLiteral(u"核对台账的事件链，证明记录没有在岚钥之外被改动；显示链头"),
            &runVerify},
        {QStringLiteral("order"),
            QStringLiteral(u"生产单：create、import、list、show（lanyao-ledger order --help）"),
            &runOrder},
        {QStringLiteral("report"),
            QStringLiteral(u"导出生产单的报告：report ORDER --pdf FILE 或 --csv FILE"), &runReport},
    });
    return table;
}

QString help()
{
    QString text = QStringLiteral(u"用法：lanyao-ledger <命令> [选项]\n\n"
                                  u"加密狗台账：每次写加密狗的记录。\n\n命令：\n");
    for (const Command &c : commands())
        text += QStringLiteral("  %1  %2\n").arg(c.name.leftJustified(8), c.summary);
    text += QStringLiteral(
        u"\n每个命令的选项：lanyao-ledger <命令> --help\n\n"
        u"台账的位置：环境变量 LANYAO_LEDGER（SQLite 文件路径、postgresql:// 地址或 off）；"
        u"否则为设置文件 lanyao.ini 中 [ledger] 的 url=（先找用户的，再找系统的）；"
        u"否则为加密狗镜像文件旁边的 ledger.sqlite。\n\n"
        u"退出码：\n"
        u"  0  成功；check：加密狗与台账一致\n"
        u"  1  check：加密狗与台账不一致，或台账中没有这个加密狗；verify：事件链或表被改动过；"
        u"order create、order import：给出的内容或文件不合要求，什么也没有建立\n"
        u"  2  出错：命令行有误、没有加密狗、台账打不开或写不进、输出写不出去\n");
    return text;
}

#if !defined(Q_OS_WIN)
bool isUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    return !utf8.hasError();
}

// Qt reads the words of the command line as UTF-8 and keeps bytes that are not as U+FFFD, so a
// customer typed in a terminal that sends GBK would be stored as replacement characters. The
// words are checked as the system gave them, before Qt reads them; empty when all are UTF-8.
QString checkArgumentEncoding(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView word(argv[i]);
        if (isUtf8(word))
            continue;
        const QByteArrayView previous(argv[i - 1]);
        const qsizetype equals = word.indexOf('=');
        QString what = QStringLiteral(u"第 %1 个参数").arg(i);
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
    const auto app = makeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lanyao-ledger"));

    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
            QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslator);

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.isEmpty()) {
        printError(QStringLiteral(u"请给出一个命令。\n\n") + help());
        return kExitError;
    }
    const QString name = arguments.takeFirst();
    if (name == QStringLiteral("--help") || name == QStringLiteral("-h")
        || name == QStringLiteral("help")) {
        printOut(help());
        return finishOutput() ? kExitOk : kExitError;
    }
    for (const Command &c : commands())
        if (c.name == name) {
            const int status = c.run(arguments);
            return finishOutput() ? status : kExitError;
        }
    printError(QStringLiteral(u"未知的命令：%1。运行 lanyao-ledger --help 查看用法。\n").arg(name));
    return kExitError;
}
