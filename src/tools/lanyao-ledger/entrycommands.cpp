#include "tool.h"

#include "keyaccess/backends/defaultkeyfactory.h"
#include "keyaccess/keyerror.h"
#include "ledger/ledger.h"
#include "production/ledgerstore.h"

#include <QCommandLineParser>
#include <QDate>
#include <QTimeZone>

#include <cstdio>

namespace lanyaoledger {

namespace {

// A day given as yyyy-MM-dd, at the start of that day in local time, as UTC.
std::optional<QDateTime> dayStart(const QString &text)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    return day.startOfDay().toUTC();
}

QString propertiesSummary(const ledger::Entry &e)
{
    QStringList parts;
    for (const auto &[property, value] : e.properties)
        if (property != keyaccess::Property::SerNo)
            parts << QString::fromUtf8(keyaccess::propertyName(property)) + u'='
                    + ledger::valueText(value);
    return parts.join(u' ');
}

} // namespace

int runInit(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(u"建立台账，或把已有的台账升级到本程序的结构版本。"));
    bool help = false;
    if (!parseArguments(parser, QStringLiteral("init"), {}, arguments, &help))
        return kExitError;
    if (help)
        return kExitOk;
    ledger::Ledger book;
    if (book.isOff()) {
        printError(QStringLiteral(
            u"lanyao-ledger：台账已关闭（LANYAO_LEDGER=off），没有什么可建立的。\n"));
        return kExitError;
    }
    // Production's tables too, so that an administrator's init leaves nothing for operators
    // to create.
    production::addProductionSchema(book);
    const ledger::Result<int> version = book.schemaVersion();
    if (!version.ok())
        return failed(version.failure());
    printOut(QStringLiteral(u"台账已就绪：%1，结构版本 %2。\n")
                 .arg(ledger::describe(book.location()))
                 .arg(version.value()));
    return kExitOk;
}

int runPath(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        u"显示台账在哪里：SQLite 文件的路径、PostgreSQL 的地址，或台账关闭时的 off。"));
    bool help = false;
    if (!parseArguments(parser, QStringLiteral("path"), {}, arguments, &help))
        return kExitError;
    if (help)
        return kExitOk;
    const ledger::Location where = ledger::locate();
    if (!where.problem.isEmpty()) {
        printError(QStringLiteral(u"lanyao-ledger：台账位置设置有误：%1。\n").arg(where.problem));
        return kExitError;
    }
    printOut(ledger::pathText(where) + u'\n');
    return kExitOk;
}

int runList(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(u"列出台账中的记录，最新的在前。"));
    const QCommandLineOption serialOption(QStringLiteral("serial"),
        QStringLiteral(u"只列序列号以它开头的记录。"), QStringLiteral(u"序列号"));
    const QCommandLineOption sinceOption(QStringLiteral("since"),
        QStringLiteral(u"只列这一天（含）以后的记录，格式 2026-12-31。"), QStringLiteral(u"日期"));
    const QCommandLineOption untilOption(QStringLiteral("until"),
        QStringLiteral(u"只列这一天（含）以前的记录。"), QStringLiteral(u"日期"));
    const QCommandLineOption outcomeOption(QStringLiteral("outcome"),
        QStringLiteral(
            u"只列这个结果的记录：写入中、成功、失败、结果未知、成功，已校验、校验失败。"),
        QStringLiteral(u"结果"));
    const QCommandLineOption orderOption(QStringLiteral("order"),
        QStringLiteral(u"只列这个生产单的记录。"), QStringLiteral(u"生产单号"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"), QStringLiteral(u"每行一条记录，JSON 格式。"));
    const QCommandLineOption csvOption(
        QStringLiteral("csv"), QStringLiteral(u"CSV 格式（UTF-8，带 BOM）。"));
    bool help = false;
    if (!parseArguments(parser, QStringLiteral("list"),
            {serialOption, sinceOption, untilOption, outcomeOption, orderOption, jsonOption,
                csvOption},
            arguments, &help))
        return kExitError;
    if (help)
        return kExitOk;

    ledger::Filter filter;
    filter.serialPrefix = parser.value(serialOption);
    filter.orderReference = parser.value(orderOption);
    if (parser.isSet(sinceOption)) {
        const auto since = dayStart(parser.value(sinceOption));
        if (!since) {
            printError(QStringLiteral(u"lanyao-ledger：日期“%1”不对，请写成 2026-12-31 这样。\n")
                           .arg(parser.value(sinceOption)));
            return kExitError;
        }
        filter.since = *since;
    }
    if (parser.isSet(untilOption)) {
        const auto until = dayStart(parser.value(untilOption));
        if (!until) {
            printError(QStringLiteral(u"lanyao-ledger：日期“%1”不对，请写成 2026-12-31 这样。\n")
                           .arg(parser.value(untilOption)));
            return kExitError;
        }
        filter.until = until->toLocalTime().addDays(1).toUTC();
    }
    if (parser.isSet(outcomeOption)) {
        filter.outcome = ledger::outcomeFromText(parser.value(outcomeOption));
        if (!filter.outcome) {
            printError(QStringLiteral(u"lanyao-ledger：没有“%1”这个结果。可用的结果：写入中、成功、"
                                      u"失败、结果未知、成功，已校验、校验失败。\n")
                           .arg(parser.value(outcomeOption)));
            return kExitError;
        }
    }
    const bool json = parser.isSet(jsonOption);
    const bool csv = parser.isSet(csvOption);
    if (json && csv) {
        printError(QStringLiteral(u"lanyao-ledger：--json 和 --csv 只能选一个。\n"));
        return kExitError;
    }

    ledger::Ledger book;
    if (book.isOff()) {
        printError(QStringLiteral(u"lanyao-ledger：台账已关闭（LANYAO_LEDGER=off）。\n"));
        return kExitError;
    }
    if (const QString problem = checkStandardOutput(); !problem.isEmpty()) {
        printError(QStringLiteral(u"lanyao-ledger：不能输出到这里：%1。请把输出转到别的文件。\n")
                       .arg(problem));
        return kExitError;
    }
    // U+FEFF is the byte-order mark; QString::fromUtf8 would drop it.
    if (csv && !printOut(QChar(0xFEFF) + ledger::csvHeader()))
        return kExitError;
    // Page by page, so that a large ledger streams out in bounded memory.
    constexpr int kPage = 2000;
    qint64 after = 0;
    QString out;
    ledger::LocalTimes times;
    for (;;) {
        const auto page = book.entries(filter, kPage, after);
        if (!page.ok())
            return failed(page.failure());
        out.clear();
        for (const ledger::Entry &e : page.value()) {
            if (csv) {
                out += ledger::csvLine(e, times);
            } else if (json) {
                out += ledger::jsonLine(e) + u'\n';
            } else {
                out += QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                           .arg(e.id)
                           .arg(
                               e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                               e.serial, ledger::outcomeText(e.outcome), e.station, e.operatorName,
                               e.source, propertiesSummary(e));
                if (e.errorNumber)
                    out += QStringLiteral(u"  错误 %1：%2")
                               .arg(*e.errorNumber)
                               .arg(e.errorDescription);
                out += u'\n';
            }
        }
        // A failed write ends the listing; main() reports it.
        if (!printOut(out))
            return kExitError;
        if (page.value().size() < kPage)
            break;
        after = page.value().last().id;
    }
    return kExitOk;
}

namespace {

// Settles the order key of a production entry by the read-back just made, in one commit with
// the entry: verified when the key holds what the order wrote, burnt otherwise. Nothing to do
// for an entry of a window, or for a key its order has settled already.
std::optional<int> settleOrderKey(const std::shared_ptr<ledger::Ledger> &book,
    ledger::Entry &entry, const QString &differences)
{
    if (entry.source != QStringLiteral("production") || entry.orderReference.isEmpty())
        return std::nullopt;
    QString error;
    const auto stop = [&error] {
        printError(QStringLiteral(u"lanyao-ledger：%1\n").arg(error));
        return kExitError;
    };
    const auto store = production::openProductionStore(book, &error);
    if (!store)
        return stop();
    const auto order = store->findOrder(entry.orderReference, &error);
    if (!order && !error.isEmpty())
        return stop();
    if (!order)
        return std::nullopt;
    auto key = store->findOrderKey(*order, entry.serial, &error);
    if (!key && !error.isEmpty())
        return stop();
    if (!key
        || (key->state != production::KeyState::Claimed
            && key->state != production::KeyState::Interrupted))
        return std::nullopt;
    if (key->state == production::KeyState::Claimed && entry.outcome == ledger::Outcome::Writing)
        return std::nullopt; // still being written by its station
    if (!store->settleKey(*key, differences, &error))
        return stop();
    if (entry.outcome == ledger::Outcome::Unknown || entry.outcome == ledger::Outcome::Succeeded)
        entry.outcome = key->state == production::KeyState::Verified ? ledger::Outcome::Verified
            : entry.outcome == ledger::Outcome::Unknown              ? ledger::Outcome::Failed
                                                                     : entry.outcome;
    printOut(QStringLiteral(u"生产单 %1 中这个序列号已定为“%2”。\n")
                 .arg(order->number, production::stateText(key->state)));
    return std::nullopt;
}

} // namespace

int runCheck(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(u"读出插着的加密狗，与台账中这个序列号的最新记录核对，并打印不同之处。"
                       u"记录为“结果未知”时，按核对结果把它定为“成功”或“失败”，"
                       u"批量写狗的记录连同生产单中的这个加密狗一起定下。"
                       u"加密狗是空的（或台账中没有它的序列号）时，核对的是本工位最近一次被中断的写入。\n"
                       u"退出码：0 一致；1 不一致或台账中没有这个加密狗；2 出错。"));
    bool help = false;
    if (!parseArguments(parser, QStringLiteral("check"), {}, arguments, &help))
        return kExitError;
    if (help)
        return kExitOk;

    const auto book = std::make_shared<ledger::Ledger>();
    if (book->isOff()) {
        printError(QStringLiteral(u"lanyao-ledger：台账已关闭（LANYAO_LEDGER=off），无法核对。\n"));
        return kExitError;
    }
    if (ledger::Status opened = book->open())
        return failed(*opened);

    // The read pattern: a fresh instance, the data path, ReadKey, then each property.
    keyaccess::LicenceRecord key;
    try {
        auto component = keyaccess::createKeyComponent(keyaccess::defaultKeyFactory());
        component->SetDataPath(std::string(keyaccess::kDataPath));
        component->ReadKey();
        for (const auto &info : keyaccess::kProperties)
            if (info.writable)
                key.set(info.id, component->get(info.id));
    } catch (const keyaccess::KeyError &error) {
        printError(QStringLiteral(u"lanyao-ledger：读不出加密狗（错误 %1）：%2\n")
                       .arg(error.number())
                       .arg(QString::fromStdString(error.description())));
        return kExitError;
    }

    const QString serial = QString::fromStdString(key.SerNo);
    auto found = book->newestForSerial(serial);
    if (!found.ok())
        return failed(found.failure());
    if (!found.value() || serial.isEmpty()) {
        // A key with no licence of the ledger may be the one whose write here was cut off: that
        // write's entry is found through the station, never by an empty serial.
        found = book->interruptedLastWrite(ledger::stationName());
        if (!found.ok())
            return failed(found.failure());
        if (!found.value()) {
            printOut(serial.isEmpty()
                    ? QStringLiteral(u"加密狗是空的，本工位也没有被中断的写入，台账中没有它的记录。\n")
                    : QStringLiteral(u"台账中没有序列号为“%1”的记录。\n").arg(serial));
            return kExitDiffer;
        }
        printOut(QStringLiteral(u"%1本工位最近一次写入被中断，核对的是这次写入。\n")
                     .arg(serial.isEmpty()
                             ? QStringLiteral(u"加密狗是空的。")
                             : QStringLiteral(u"台账中没有序列号“%1”。").arg(serial)));
    }
    ledger::Entry entry = *found.value();
    const QString differences = ledger::differences(entry, key);
    printOut(QStringLiteral(u"序列号 %1：台账第 %2 条记录，%3 写于 %4（%5，%6），结果：%7。\n")
                 .arg(entry.serial)
                 .arg(entry.id)
                 .arg(entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     entry.station, entry.operatorName, entry.source,
                     ledger::outcomeText(entry.outcome)));
    const ledger::Outcome before = entry.outcome;
    if (const auto exit = settleOrderKey(book, entry, differences))
        return *exit;
    if (entry.outcome == ledger::Outcome::Unknown) {
        const ledger::Outcome resolved
            = differences.isEmpty() ? ledger::Outcome::Succeeded : ledger::Outcome::Failed;
        if (ledger::Status status = book->resolve(entry.id, resolved, differences))
            return failed(*status);
        entry.outcome = resolved;
    }
    if (before == ledger::Outcome::Unknown)
        printOut(QStringLiteral(u"这条记录原为“结果未知”，现已定为“%1”。\n")
                     .arg(ledger::outcomeText(entry.outcome)));
    if (!differences.isEmpty()) {
        printOut(QStringLiteral(u"加密狗与台账不一致：\n") + differences + u'\n');
        return kExitDiffer;
    }
    const bool written
        = entry.outcome == ledger::Outcome::Succeeded || entry.outcome == ledger::Outcome::Verified;
    if (!written) {
        printOut(QStringLiteral(u"加密狗中是这条记录，但台账记录的结果是“%1”。\n")
                     .arg(ledger::outcomeText(entry.outcome)));
        return kExitDiffer;
    }
    printOut(QStringLiteral(u"加密狗与台账一致。\n"));
    return kExitOk;
}

} // namespace lanyaoledger
