#include "ordercommands.h"

#include "tool.h"

#include "ledger/properties.h"
#include "production/csvimport.h"
#include "production/ledgerstore.h"
#include "production/productionstore.h"
#include "production/report.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using production::Order;

namespace lanyaoledger {

namespace {

constexpr int kOk = kExitOk;

void out(const QString &text)
{
    printOut(text);
}

int fail(const QString &text, bool usage = false)
{
    printError(QStringLiteral(u"lanyao-ledger：") + text + u'\n');
    if (usage)
        printError(QStringLiteral(u"运行 lanyao-ledger order --help 查看用法。\n"));
    return kExitError;
}

// The input of an order (a CSV file, values that break the rules) was refused.
int refuse(const QString &text)
{
    fail(text);
    return kExitRefused;
}

// Parses `arguments` (the subcommand's own, its name first) with the options given.
bool parse(QCommandLineParser &parser, const QList<QCommandLineOption> &options,
    const QStringList &arguments, QString *problem)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
    *problem = missingValue(arguments, options);
    if (!problem->isEmpty())
        return false;
    if (!parser.parse(valuesAfterOptions(arguments, options))) {
        *problem = parser.errorText();
        return false;
    }
    return true;
}

// An option per licence property of the order's template.
const QList<keyaccess::Property> kTemplateProperties = [] {
    QList<keyaccess::Property> properties;
    for (const ledger::LicenceProperty &p : ledger::kLicenceProperties)
        properties << p.property;
    return properties;
}();

QString name(keyaccess::Property p)
{
    return QString::fromUtf8(keyaccess::propertyName(p));
}

std::optional<Order> loadOrder(
    production::ProductionStore &store, const QString &number, int *status)
{
    QString error;
    auto order = store.findOrder(number, &error);
    if (!order)
        *status = fail(error.isEmpty()
                ? QStringLiteral(u"没有生产单 %1。用 lanyao-ledger order list 查看所有生产单。")
                      .arg(number)
                : error);
    return order;
}

int create(production::ProductionStore &store, const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption number(QStringLiteral("order"), {}, QStringLiteral("NUMBER"));
    const QCommandLineOption customer(QStringLiteral("customer"), {}, QStringLiteral("NAME"));
    const QCommandLineOption quantity(QStringLiteral("quantity"), {}, QStringLiteral("N"));
    const QCommandLineOption prefix(QStringLiteral("prefix"), {}, QStringLiteral("TEXT"));
    const QCommandLineOption first(
        QStringLiteral("first"), {}, QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption width(
        QStringLiteral("width"), {}, QStringLiteral("N"), QStringLiteral("4"));
    QList<QCommandLineOption> fields;
    for (keyaccess::Property p : kTemplateProperties)
        fields << QCommandLineOption(name(p), {}, QStringLiteral("N"), QStringLiteral("0"));
    QString problem;
    if (!parse(parser, QList{number, customer, quantity, prefix, first, width} + fields, arguments,
            &problem))
        return fail(problem, true);
    if (!parser.positionalArguments().mid(2).isEmpty())
        return fail(QStringLiteral(u"order create 不接受多余的参数：%1。")
                        .arg(parser.positionalArguments().mid(2).join(u' ')),
            true);
    if (!parser.isSet(number) || !parser.isSet(quantity))
        return fail(QStringLiteral(u"order create 需要 --order 和 --quantity。"), true);

    const auto integer = [&](const QCommandLineOption &o, qint64 low, qint64 high, qint64 *value) {
        bool ok = false;
        *value = parser.value(o).toLongLong(&ok);
        if (ok && *value >= low && *value <= high)
            return true;
        problem = QStringLiteral(u"--%1 的值“%2”应是 %3 到 %4 之间的整数。")
                      .arg(o.names().first(), parser.value(o))
                      .arg(low)
                      .arg(high);
        return false;
    };
    Order order;
    order.number = parser.value(number);
    order.customer = parser.value(customer);
    qint64 n = 0;
    qint64 f = 0;
    qint64 w = 0;
    if (!integer(quantity, 1, production::kMaxQuantity, &n)
        || !integer(first, 0, 999999999999999999, &f)
        || !integer(width, 1, production::kMaxWidth, &w))
        return fail(problem, true);
    order.quantity = static_cast<int>(n);
    order.pattern = production::SerialPattern{parser.value(prefix), f, static_cast<int>(w)};
    // The licence terms follow the rule of an imported file's columns, and are refused alike.
    for (int i = 0; i < kTemplateProperties.size(); ++i) {
        const keyaccess::Property p = kTemplateProperties[i];
        const auto value = production::licenceValue(p, parser.value(fields[i]), &problem);
        if (!value)
            return refuse(name(p) + u' ' + problem);
        order.licence.set(p, *value);
    }
    problem = production::checkOrderHeader(order.number, order.quantity, order.customer);
    if (problem.isEmpty())
        problem = production::checkPattern(*order.pattern, order.quantity);
    if (!problem.isEmpty())
        return refuse(problem);
    QString error;
    if (!store.createOrder(order, {}, &error))
        return fail(error);
    out(QStringLiteral(u"已新建生产单 %1：%2 个加密狗，序列号 %3 … %4。\n")
            .arg(order.number)
            .arg(order.quantity)
            .arg(order.pattern->serial(order.pattern->first),
                order.pattern->serial(order.pattern->first + order.quantity - 1)));
    return kOk;
}

int import(production::ProductionStore &store, const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption number(QStringLiteral("order"), {}, QStringLiteral("NUMBER"));
    const QCommandLineOption customer(QStringLiteral("customer"), {}, QStringLiteral("NAME"));
    QString problem;
    if (!parse(parser, {number, customer}, arguments, &problem))
        return fail(problem, true);
    const QStringList files = parser.positionalArguments().mid(2);
    if (files.size() != 1 || !parser.isSet(number))
        return fail(
            QStringLiteral(u"用法：order import FILE.csv --order NUMBER --customer NAME。"), true);
    if (const QString p
        = production::checkOrderHeader(parser.value(number), 1, parser.value(customer));
        !p.isEmpty())
        return refuse(p);
    QFile file(files.first());
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral(u"打不开文件“%1”：%2。").arg(files.first(), file.errorString()));
    const production::CsvImport parsed = production::parseOrderCsv(file);
    if (!parsed.ok())
        return refuse(QStringLiteral(u"没有导入任何记录，请改正这些错误后再导入：\n%1")
                          .arg(parsed.errors.join(u'\n')));
    Order order;
    order.number = parser.value(number);
    order.customer = parser.value(customer);
    order.quantity = static_cast<int>(parsed.records.size());
    QString error;
    if (!store.createOrder(order, parsed.records, &error))
        return fail(error);
    out(QStringLiteral(u"已导入生产单 %1：%2 个加密狗。\n").arg(order.number).arg(order.quantity));
    return kOk;
}

int list(production::ProductionStore &store, const QStringList &arguments)
{
    if (arguments.size() > 3)
        return fail(QStringLiteral(u"order list 不接受参数。"), true);
    QString error;
    const auto orders = store.orders(&error);
    if (!orders)
        return fail(error);
    out(QStringLiteral(u"生产单号\t客户\t数量\t已完成\t失败\t创建时间\n"));
    for (const Order &o : *orders) {
        const auto p = store.progress(o, &error);
        if (!p)
            return fail(error);
        out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                .arg(o.number, o.customer)
                .arg(o.quantity)
                .arg(p->produced)
                .arg(p->failed)
                .arg(o.created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
    return kOk;
}

int show(production::ProductionStore &store, const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"));
    QString problem;
    if (!parse(parser, {json}, arguments, &problem))
        return fail(problem, true);
    const QStringList rest = parser.positionalArguments().mid(2);
    if (rest.size() != 1)
        return fail(QStringLiteral(u"用法：order show ORDER [--json]。"), true);
    int status = kOk;
    const auto order = loadOrder(store, rest.first(), &status);
    if (!order)
        return status;
    QString error;
    const auto keys = store.orderKeys(*order, &error);
    const auto progress = store.progress(*order, &error);
    if (!keys || !progress)
        return fail(error);
    const auto time = [](const QDateTime &t) {
        return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    if (parser.isSet(json)) {
        QJsonObject o{{QStringLiteral("order"), order->number},
            {QStringLiteral("customer"), order->customer},
            {QStringLiteral("quantity"), order->quantity},
            {QStringLiteral("produced"), progress->produced},
            {QStringLiteral("failed"), progress->failed},
            {QStringLiteral("created"), order->created.toString(Qt::ISODate)}};
        if (order->pattern)
            o.insert(QStringLiteral("pattern"),
                QJsonObject{{QStringLiteral("prefix"), order->pattern->prefix},
                    {QStringLiteral("first"), qint64(order->pattern->first)},
                    {QStringLiteral("width"), order->pattern->width}});
        QJsonArray list;
        for (const auto &k : *keys) {
            QJsonObject key{{QStringLiteral("SerNo"), QString::fromStdString(k.record.SerNo)},
                {QStringLiteral("time"), k.time.toString(Qt::ISODate)},
                {QStringLiteral("station"), k.station},
                {QStringLiteral("operator"), k.operatorName},
                {QStringLiteral("state"), production::stateName(k.state)},
                {QStringLiteral("outcome"), production::stateText(k.state)},
                {QStringLiteral("detail"), k.detail}};
            if (k.entryId)
                key.insert(QStringLiteral("entry"), qint64(*k.entryId));
            list.append(key);
        }
        o.insert(QStringLiteral("keys"), list);
        out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented)));
        return kOk;
    }
    out(QStringLiteral(u"生产单号：%1\n客户：%2\n数量：%3（已完成 %4，失败 %5，剩余 "
                       u"%6）\n序列号：%7\n授权：%8\n\n")
            .arg(order->number, order->customer)
            .arg(order->quantity)
            .arg(progress->produced)
            .arg(progress->failed)
            .arg(progress->remaining())
            .arg(production::describeSerials(*order), production::describeLicence(*order)));
    out(QStringLiteral(u"序列号\t时间\t工作站\t操作员\t结果\n"));
    for (const auto &k : *keys)
        out(QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                .arg(QString::fromStdString(k.record.SerNo), time(k.time), k.station,
                    k.operatorName,
                    k.detail.isEmpty()
                        ? production::stateText(k.state)
                        : production::stateText(k.state) + QStringLiteral(u"：") + k.detail));
    return kOk;
}

QString orderCommandsHelp()
{
    return QStringLiteral(
        u"  order create --order NUMBER --quantity N [--customer NAME] [--prefix TEXT]\n"
        u"               [--first N] [--width N] [--NetUserCount N] [--NetUserCount_Server N]\n"
        u"               [--NetUserCount_Pos N] [--Version N] [--RegisterTimeLimit N]\n"
        u"               [--IsRegister N] [--IsRemote 0|1] [--IsPrintBar 0|1]\n"
        u"               [--IsTillraDataTrans 0|1] [--VerMobile 0|1]\n"
        u"                                 新建生产单：序列号为前缀加补零的序号（默认从 1 起，4 "
        u"位）\n"
        u"  order import FILE.csv --order NUMBER [--customer NAME]\n"
        u"                                 从 CSV "
        u"导入生产单（UTF-8 或 GBK，第一行为属性名，每行一个加密狗；\n"
        u"                                 有错误的行按行号列出，一条也不导入）\n"
        u"  order list                     列出所有生产单\n"
        u"  order show ORDER [--json]      "
        u"显示生产单和它的每个加密狗（序列号、时间、工作站、操作员、结果）\n"
        u"  report ORDER --pdf FILE | --csv FILE\n"
        u"                                 导出生产报告（PDF）或这个生产单的加密狗清单（CSV）\n");
}

int orderCommand(production::ProductionStore &store, const QStringList &arguments)
{
    // arguments: the program, "order", the action, then its own.
    const QString action = arguments.value(2);
    if (action == u"create")
        return create(store, arguments);
    if (action == u"import")
        return import(store, arguments);
    if (action == u"list")
        return list(store, arguments);
    if (action == u"show")
        return show(store, arguments);
    return fail(action.isEmpty()
            ? QStringLiteral(u"order 后面要跟 create、import、list 或 show。")
            : QStringLiteral(u"未知的 order 命令：%1。应是 create、import、list 或 show。")
                  .arg(action),
        true);
}

int reportCommand(production::ProductionStore &store, const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption pdf(QStringLiteral("pdf"), {}, QStringLiteral("FILE"));
    const QCommandLineOption csv(QStringLiteral("csv"), {}, QStringLiteral("FILE"));
    QString problem;
    if (!parse(parser, {pdf, csv}, arguments, &problem))
        return fail(problem, true);
    const QStringList rest = parser.positionalArguments().mid(1);
    if (rest.size() != 1 || parser.isSet(pdf) == parser.isSet(csv))
        return fail(
            QStringLiteral(u"用法：report ORDER --pdf FILE 或 report ORDER --csv FILE。"), true);
    int status = kOk;
    const auto order = loadOrder(store, rest.first(), &status);
    if (!order)
        return status;
    QString error;
    const auto keys = store.orderKeys(*order, &error);
    if (!keys)
        return fail(error);
    const QString path = parser.isSet(pdf) ? parser.value(pdf) : parser.value(csv);
    const QByteArray content = parser.isSet(pdf) ? production::reportPdf(*order, *keys)
                                                 : production::reportCsv(*order, *keys);
    if (!production::saveReport(path, content, &error))
        return fail(error);
    out(QStringLiteral(u"生产单 %1 的报告已保存到 %2（%3 个加密狗）。\n")
            .arg(order->number, path)
            .arg(keys->size()));
    return kOk;
}

// Runs one subcommand against the ledger this program is set up with; --help needs no ledger.
int runWithStore(const QString &name, const QStringList &arguments,
    int (*command)(production::ProductionStore &, const QStringList &))
{
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        printOut(QStringLiteral(u"用法：\n") + orderCommandsHelp());
        return kOk;
    }
    QString error;
    const auto store = production::openProductionStore(&error);
    if (!store)
        return fail(error);
    return command(*store, QStringList{QStringLiteral("lanyao-ledger"), name} + arguments);
}

} // namespace

int runOrder(const QStringList &arguments)
{
    return runWithStore(QStringLiteral("order"), arguments, orderCommand);
}

int runReport(const QStringList &arguments)
{
    return runWithStore(QStringLiteral("report"), arguments, reportCommand);
}

std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv)
{
    // The PDFs (report, summary --pdf) lay out text with the system's fonts, which needs a GUI
    // application; the tool never shows a window, so it needs no display either.
    const bool summary = argc > 1 && qstrcmp(argv[1], "summary") == 0;
    bool pdf = argc > 1 && qstrcmp(argv[1], "report") == 0;
    for (int i = 2; summary && i < argc; ++i)
        pdf = pdf || qstrncmp(argv[i], "--pdf", 5) == 0;
    if (pdf) {
#if !defined(Q_OS_WIN)
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace lanyaoledger
