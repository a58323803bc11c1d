/*
 * Implements the order family and report: each run* entry opens the production store in withStore
 * and passes it to a local command, which checks its positional words and options and then reads
 * or writes orders through the store. Failures go out in three ways: usageError for a wrong
 * command line, fail (kExitError) for store and file errors, and refuse (kExitRefused) for order
 * input that breaks the rules. licenceOptions gives order create one option per licence property,
 * and makeApplication picks a GUI application when a PDF is to be drawn.
 */
#include "ordercommands.h"

#include "tool.h"

#include "ledger/chain.h"
#include "ledger/properties.h"
#include "production/csvimport.h"
#include "production/ledgerstore.h"
#include "production/productionstore.h"
#include "production/report.h"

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

// Adds the program prefix and a newline, and returns the exit code so that callers can write
// "return fail(...)".
int fail(const QString &text)
{
    printError(QStringLiteral(u"lanyao-ledger：") + text + u'\n');
    return kExitError;
}

// The input of an order (a CSV file, values that break the rules) was refused.
int refuse(const QString &text)
{
    // Prints exactly what fail prints; only the exit code differs.
    fail(text);
    return kExitRefused;
}

QString name(keyaccess::Property p)
{
    return QString::fromUtf8(keyaccess::propertyName(p));
}

// The caller's status is written only when the lookup fails, so the caller must set it to kOk
// first. An empty error with no order means the number is not in the store, which gets its own
// message pointing to order list.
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

int create(production::ProductionStore &store, const Arguments &arguments)
{
    const Command &command = arguments.command();
    if (!arguments.positional().isEmpty())
        return usageError(command,
            QStringLiteral(u"order create 不接受多余的参数：%1。")
                .arg(arguments.positional().join(u' ')));
    if (!arguments.isSet(QStringLiteral("order")) || !arguments.isSet(QStringLiteral("quantity")))
        return usageError(command, QStringLiteral(u"order create 需要 --order 和 --quantity。"));

    QString problem;
    // toLongLong fails on empty or non-numeric text, so a missing option fails too. Example:
    // "--width 0" is below 1, and problem becomes "--width 的值“0”应是 1 到 …之间的整数"; the || chain below
    // stops at the first bad option, so that message is the one shown.
    const auto integer = [&](const QString &option, qint64 low, qint64 high, qint64 *value) {
        bool ok = false;
        *value = arguments.value(option).toLongLong(&ok);
        if (ok && *value >= low && *value <= high)
            return true;
        problem = QStringLiteral(u"--%1 的值“%2”应是 %3 到 %4 之间的整数。")
                      .arg(option, arguments.value(option))
                      .arg(low)
                      .arg(high);
        return false;
    };
    // Text is taken in Unicode NFC, as it reads back from a report.
    Order order;
    order.number
        = arguments.value(QStringLiteral("order")).normalized(QString::NormalizationForm_C);
    order.customer
        = arguments.value(QStringLiteral("customer")).normalized(QString::NormalizationForm_C);
    qint64 n = 0;
    qint64 f = 0;
    qint64 w = 0;
    // The upper bound for --first is eighteen nines, which still fits in qint64 (whose maximum is
    // about 9.22e18).
    if (!integer(QStringLiteral("quantity"), 1, production::kMaxQuantity, &n)
        || !integer(QStringLiteral("first"), 0, 999999999999999999, &f)
        || !integer(QStringLiteral("width"), 1, production::kMaxWidth, &w))
        return usageError(command, problem);
    order.quantity = static_cast<int>(n);
    order.pattern = production::SerialPattern{
        arguments.value(QStringLiteral("prefix")).normalized(QString::NormalizationForm_C), f,
        static_cast<int>(w)};
    // The licence terms follow the rule of an imported file's columns, and are refused alike.
    for (const ledger::LicenceProperty &p : ledger::kLicenceProperties) {
        // Each licence term is read from the option named after its property; licenceOptions gives
        // each of them the default "0".
        const auto value
            = production::licenceValue(p.property, arguments.value(name(p.property)), &problem);
        if (!value)
            return refuse(name(p.property) + u' ' + problem);
        order.licence.set(p.property, *value);
    }
    // The pattern is checked only when the header passes, so at most one problem is refused.
    problem = production::checkOrderHeader(order.number, order.quantity, order.customer);
    if (problem.isEmpty())
        problem = production::checkPattern(*order.pattern, order.quantity);
    if (!problem.isEmpty())
        return refuse(problem);
    QString error;
    // No imported records are passed; an order made here carries its serial pattern instead.
    if (!store.createOrder(order, {}, &error))
        return fail(error);
    // The last serial is first + quantity - 1: with prefix "A", first 1, width 4 and quantity 3,
    // this prints A0001 … A0003.
    out(QStringLiteral(u"已新建生产单 %1：%2 个加密狗，序列号 %3 … %4。\n")
            .arg(order.number)
            .arg(order.quantity)
            .arg(order.pattern->serial(order.pattern->first),
                order.pattern->serial(order.pattern->first + order.quantity - 1)));
    return kOk;
}

int import(production::ProductionStore &store, const Arguments &arguments)
{
    const QStringList &files = arguments.positional();
    const QString number
        = arguments.value(QStringLiteral("order")).normalized(QString::NormalizationForm_C);
    const QString customer
        = arguments.value(QStringLiteral("customer")).normalized(QString::NormalizationForm_C);
    // Number and customer were normalized above, before the check, so that the header rule sees
    // the same text that will be stored.
    if (files.size() != 1 || !arguments.isSet(QStringLiteral("order")))
        return usageError(arguments.command(),
            QStringLiteral(u"用法：order import FILE.csv --order NUMBER --customer NAME。"));
    // A quantity of 1 stands in the check only because the real count is known after parsing;
    // checking before the file is opened refuses a bad header without reading it.
    if (const QString p = production::checkOrderHeader(number, 1, customer); !p.isEmpty())
        return refuse(p);
    QFile file(files.first());
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral(u"打不开文件“%1”：%2。").arg(files.first(), file.errorString()));
    const production::CsvImport parsed = production::parseOrderCsv(file);
    // One bad row rejects the whole file, and every error found is listed.
    if (!parsed.ok())
        return refuse(QStringLiteral(u"没有导入任何记录，请改正这些错误后再导入：\n%1")
                          .arg(parsed.errors.join(u'\n')));
    Order order;
    order.number = number;
    order.customer = customer;
    // The order's quantity is the number of rows parsed from the file.
    order.quantity = static_cast<int>(parsed.records.size());
    QString error;
    if (!store.createOrder(order, parsed.records, &error))
        return fail(error);
    out(QStringLiteral(u"已导入生产单 %1：%2 个加密狗。\n").arg(order.number).arg(order.quantity));
    return kOk;
}

int list(production::ProductionStore &store, const Arguments &arguments)
{
    if (!arguments.positional().isEmpty())
        return usageError(arguments.command(), QStringLiteral(u"order list 不接受参数。"));
    QString error;
    const auto orders = store.orders(&error);
    if (!orders)
        return fail(error);
    // Tab-separated, so the output can be read by spreadsheets and scripts.
    out(QStringLiteral(u"生产单号\t客户\t数量\t已完成\t失败\t创建时间\n"));
    for (const Order &o : *orders) {
        // One progress query per order; the first failure ends the command with the lines already
        // printed left in place.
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

int show(production::ProductionStore &store, const Arguments &arguments)
{
    const QStringList &rest = arguments.positional();
    if (rest.size() != 1)
        return usageError(
            arguments.command(), QStringLiteral(u"用法：order show ORDER [--json]。"));
    // Left at kOk; loadOrder overwrites it only on failure.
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
    // JSON prints a single indented object: the order, its progress, the pattern when it has one,
    // and a keys array; times are in ISO format rather than local time.
    if (arguments.isSet(QStringLiteral("json"))) {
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
            // The ledger entry id is added only when the key has one.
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

int report(production::ProductionStore &store, const Arguments &arguments)
{
    const QStringList &rest = arguments.positional();
    const bool pdf = arguments.isSet(QStringLiteral("pdf"));
    // pdf == csv is true both when neither option is given and when both are, so exactly one of
    // them is required.
    if (rest.size() != 1 || pdf == arguments.isSet(QStringLiteral("csv")))
        return usageError(arguments.command(),
            QStringLiteral(u"用法：report ORDER --pdf FILE 或 report ORDER --csv FILE。"));
    int status = kOk;
    const auto order = loadOrder(store, rest.first(), &status);
    if (!order)
        return status;
    QString error;
    const auto keys = store.orderKeys(*order, &error);
    if (!keys)
        return fail(error);
    const QString path = arguments.value(pdf ? QStringLiteral("pdf") : QStringLiteral("csv"));
    QByteArray content;
    if (pdf) {
        // The ledger's head on every page: the paper proves later that it was not changed.
        ledger::Ledger book;
        content = production::reportPdf(*order, *keys, ledger::chainHeadText(book));
    } else {
        content = production::reportCsv(*order, *keys);
    }
    if (!production::saveReport(path, content, &error))
        return fail(error);
    out(QStringLiteral(u"生产单 %1 的报告已保存到 %2（%3 个加密狗）。\n")
            .arg(order->number, path)
            .arg(keys->size()));
    return kOk;
}

// Runs one subcommand against the ledger this program is set up with; the parser has answered
// --help and a wrong command line already, which need no ledger.
int withStore(
    const Arguments &arguments, int (*command)(production::ProductionStore &, const Arguments &))
{
    QString error;
    // The store is opened for each run, after the parser has settled the command line.
    const auto store = production::openProductionStore(&error);
    if (!store)
        return fail(error);
    return command(*store, arguments);
}

} // namespace

int runOrder(const Arguments &arguments)
{
    // value(0) returns an empty string when there is no positional word, which selects the first
    // message; this handler ends in a usage error either way.
    const QString action = arguments.positional().value(0);
    return usageError(arguments.command(),
        action.isEmpty()
            ? QStringLiteral(u"order 后面要跟 create、import、list 或 show。")
            : QStringLiteral(u"未知的 order 命令：%1。应是 create、import、list 或 show。")
                  .arg(action));
}

int runOrderCreate(const Arguments &arguments)
{
    return withStore(arguments, create);
}

int runOrderImport(const Arguments &arguments)
{
    return withStore(arguments, import);
}

int runOrderList(const Arguments &arguments)
{
    return withStore(arguments, list);
}

int runOrderShow(const Arguments &arguments)
{
    return withStore(arguments, show);
}

int runReport(const Arguments &arguments)
{
    return withStore(arguments, report);
}

QList<Option> licenceOptions()
{
    QList<Option> options;
    for (const ledger::LicenceProperty &p : ledger::kLicenceProperties) {
        // Boolean properties show "0|1" as their value name and others "N"; every one of them
        // defaults to "0".
        const bool flag = keyaccess::propertyInfo(p.property).type == keyaccess::ValueType::Boolean;
        options << Option{name(p.property), flag ? QStringLiteral("0|1") : QStringLiteral("N"), {},
            QStringLiteral("0")};
    }
    return options;
}

std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv)
{
    // The PDFs (report, summary --pdf) lay out text with the system's fonts, which needs a GUI
    // application; the tool never shows a window, so it needs no display either.
    const bool summary = argc > 1 && qstrcmp(argv[1], "summary") == 0;
    // report always gets the GUI application, even for --csv, since the choice is made before its
    // options are parsed.
    bool pdf = argc > 1 && qstrcmp(argv[1], "report") == 0;
    // For summary, every word after the subcommand is scanned; comparing the first 5 characters
    // matches both "--pdf FILE" and "--pdf=FILE", e.g. "summary --by month --pdf out.pdf" sets
    // pdf.
    for (int i = 2; summary && i < argc; ++i)
        pdf = pdf || qstrncmp(argv[i], "--pdf", 5) == 0;
    if (pdf) {
#if !defined(Q_OS_WIN)
        // A platform the user has already set is kept; offscreen needs no display.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace lanyaoledger
