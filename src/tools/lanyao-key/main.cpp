/*
 * Entry point of lanyao-key: it parses the command line with Qt's parser and answers in Chinese.
 * It then checks that each option suits the command, sends component to the registry code, and
 * sends the other commands to the image commands with the resolved image path. Usage mistakes exit
 * with kExitUsage, command failures with kExitFailed, and success with kExitOk.
 */
#include "commands.h"

#include "keyaccess/backends/emulated/keyimagefile.h"
#include "keyaccess/keyerror.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace lanyaokey;

namespace {

QString usageHint()
{
    return QStringLiteral(u"运行 lanyao-key --help 查看用法。\n");
}

int usageError(const QString &what)
{
    printError(what + usageHint());
    return kExitUsage;
}

// The tool's options; the parser keeps references to them.
struct Options
{
    QCommandLineOption force{
        QStringLiteral(u"force"), QStringLiteral(u"insert：清空已有的加密狗并重新初始化。")};
    QCommandLineOption json{QStringLiteral(u"json"), QStringLiteral(u"show：以 JSON 格式输出。")};
    // The third argument makes --key take a value, shown in help as its name.
    QCommandLineOption key{QStringLiteral(u"key"), QStringLiteral(u"使用指定的加密狗镜像文件。"),
        QStringLiteral(u"文件")};
    QCommandLineOption surrogate{QStringLiteral(u"surrogate"),
        QStringLiteral(u"component：on 登记加密狗部件在系统的代理进程中运行，off 取消登记。"),
        QStringLiteral(u"on|off")};
};

// Describes the tool and its options to the parser; the help option it added.
QCommandLineOption setUp(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(
        QStringLiteral(u"管理模拟加密狗（加密狗镜像文件）。\n\n命令：\n"
                       u"  insert   插入一个空白加密狗（已有加密狗时拒绝，除非加 --force）\n"
                       u"  remove   拔出加密狗（删除镜像文件）\n"
                       u"  show     显示加密狗中的全部内容（加 --json 以 JSON 格式输出）\n"
                       u"  path     显示加密狗镜像文件的位置\n"
                       u"  component  （Windows）显示注册的加密狗部件：各注册表视图中的登记、DLL "
                       u"的位数、代理进程的登记、设置和本工具将采用的启动方式；加 --surrogate "
                       u"on|off 登记或取消在系统代理进程中运行（需要管理员权限）\n\n"
                       u"镜像文件的位置：--key 指定的文件；否则为环境变量 LANYAO_KEY；"
                       u"否则为用户数据文件夹中的 lanyao/key.img。"));
    // Returned so main() can test for help after parsing.
    QCommandLineOption help = parser.addHelpOption();
    parser.addOptions({options.force, options.json, options.key, options.surrogate});
    parser.addPositionalArgument(QStringLiteral(u"命令"),
        QStringLiteral(u"insert、remove、show、path 或 component。"), QStringLiteral(u"<命令>"));
    return help;
}

// Why the command line could not be parsed, in Chinese.
int parseFailure(const QCommandLineParser &parser)
{
    QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // The parser gives names without dashes; e.g. "x" becomes "-x" and "verbose" becomes
        // "--verbose".
        for (QString &name : unknown)
            name.prepend(name.size() == 1 ? QStringLiteral(u"-") : QStringLiteral(u"--"));
        return usageError(QStringLiteral(u"无法识别的选项：%1。").arg(unknown.join(u'、')));
    }
    QString problem = parser.errorText();
    // Qt's message may already end in a Chinese or ASCII full stop; only then is none added.
    if (!problem.endsWith(u'。') && !problem.endsWith(u'.'))
        problem += u'。';
    return usageError(QStringLiteral(u"命令行有误：") + problem);
}

// An option given to a command that does not take it; empty when there is none.
QString misplacedOption(
    const QCommandLineParser &parser, const Options &options, const QString &command)
{
    // Options are checked in this order, and only the first misplaced one is reported.
    if (parser.isSet(options.force) && command != QStringLiteral(u"insert"))
        return QStringLiteral(u"选项 --force 只能用于 insert 命令。");
    if (parser.isSet(options.json) && command != QStringLiteral(u"show"))
        return QStringLiteral(u"选项 --json 只能用于 show 命令。");
    if (parser.isSet(options.surrogate) && command != QStringLiteral(u"component"))
        return QStringLiteral(u"选项 --surrogate 只能用于 component 命令。");
    return {};
}

int runComponent(const QCommandLineParser &parser, const Options &options)
{
    if (!parser.isSet(options.surrogate))
        return showComponent();
    const QString value = parser.value(options.surrogate);
    // Only the exact lower-case values are accepted.
    if (value != QStringLiteral(u"on") && value != QStringLiteral(u"off"))
        return usageError(
            QStringLiteral(u"选项 --surrogate 只能是 on 或 off，不能是“%1”。").arg(value));
    return setComponentSurrogate(value == QStringLiteral(u"on"));
}

int runOnImage(const QCommandLineParser &parser, const Options &options, const QString &command)
{
    // --key wins; otherwise keyImagePath() resolves the default location.
    const QString imagePath = parser.isSet(options.key) ? parser.value(options.key)
                                                        : keyaccess::emulated::keyImagePath();
    // An empty value, as from --key "", is a usage error.
    if (imagePath.isEmpty())
        return usageError(QStringLiteral(u"选项 --key 需要一个文件名。"));

    // KeyError from the image code is turned into its description and exit code kExitFailed.
    try {
        if (command == QStringLiteral(u"insert"))
            return insertKey(imagePath, parser.isSet(options.force));
        if (command == QStringLiteral(u"remove"))
            return removeKey(imagePath);
        if (command == QStringLiteral(u"show"))
            return showKey(imagePath, parser.isSet(options.json));
        if (command == QStringLiteral(u"path"))
            return printPath(imagePath);
    } catch (const keyaccess::KeyError &error) {
        printError(QString::fromStdString(error.description()) + QLatin1Char('\n'));
        return kExitFailed;
    }
    // Reached only when the command is none of the four image commands.
    return usageError(QStringLiteral(u"未知的命令：%1。").arg(command));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(u"lanyao-key"));

    // Qt's own help headings in Chinese too, where the translations are installed.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral(u"qtbase"),
            QStringLiteral(u"_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslator);

    QCommandLineParser parser;
    const Options options;
    const QCommandLineOption help = setUp(parser, options);
    // parse() rather than process() leaves error reporting and the exit code to this program.
    if (!parser.parse(QCoreApplication::arguments()))
        return parseFailure(parser);
    if (parser.isSet(help)) {
        printOut(parser.helpText());
        return kExitOk;
    }

    const QStringList arguments = parser.positionalArguments();
    // Exactly one command is required; none or several is a usage error.
    if (arguments.size() != 1)
        return usageError(
            QStringLiteral(u"请给出一个命令：insert、remove、show、path 或 component。"));
    const QString command = arguments.first();
    // Checked before any command runs, so e.g. "show --force" fails without reading the key.
    if (const QString misplaced = misplacedOption(parser, options, command); !misplaced.isEmpty())
        return usageError(misplaced);
    // component needs no image path, so it is handled before the path is resolved.
    if (command == QStringLiteral(u"component"))
        return runComponent(parser, options);
    return runOnImage(parser, options, command);
}
