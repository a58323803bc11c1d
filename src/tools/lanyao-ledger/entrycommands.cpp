#include "tool.h"

#include "keyaccess/backends/defaultkeyfactory.h"
#include "keyaccess/keyerror.h"
#include "ledger/ledger.h"
#include "ledger/export.h"
#include "production/ledgerstore.h"

#include <QDate>
#include <QTimeZone>

#include <cstdio>
#include <optional>
#include <variant>

namespace lanyaoledger {

namespace {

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

int runInit(const Arguments &)
{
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

int runPath(const Arguments &)
{
    const ledger::Location where = ledger::locate();
    if (!where.problem.isEmpty()) {
        printError(QStringLiteral(u"lanyao-ledger：台账位置设置有误：%1。\n").arg(where.problem));
        return kExitError;
    }
    printOut(ledger::pathText(where) + u'\n');
    return kExitOk;
}

namespace {

// The filter that list's options give; nullopt when one of them is wrong, which is said.
std::optional<ledger::Filter> listFilter(const Arguments &arguments)
{
    ledger::Filter filter;
    filter.serialPrefix = arguments.value(QStringLiteral("serial"));
    filter.orderReference = arguments.value(QStringLiteral("order"));
    const auto day = [&](const QString &option) {
        QString problem;
        const auto given = dayOption(option, arguments.value(option), &problem);
        if (!given)
            printError(QStringLiteral(u"lanyao-ledger：%1\n").arg(problem));
        return given;
    };
    if (arguments.isSet(QStringLiteral("since"))) {
        const auto since = day(QStringLiteral("since"));
        if (!since)
            return std::nullopt;
        filter.since = dayStart(*since);
    }
    if (arguments.isSet(QStringLiteral("until"))) {
        const auto until = day(QStringLiteral("until"));
        if (!until)
            return std::nullopt;
        filter.until = dayEnd(*until);
    }
    if (arguments.isSet(QStringLiteral("outcome"))) {
        filter.outcome = ledger::outcomeFromText(arguments.value(QStringLiteral("outcome")));
        if (!filter.outcome) {
            printError(QStringLiteral(u"lanyao-ledger：没有“%1”这个结果。可用的结果：写入中、成功、"
                                      u"失败、结果未知、成功，已校验、校验失败。\n")
                           .arg(arguments.value(QStringLiteral("outcome"))));
            return std::nullopt;
        }
    }
    return filter;
}

enum class ListFormat { Text, Json, Csv };

// An entry as list prints it, a line of its format.
QString listLine(const ledger::Entry &e, ListFormat format, ledger::LocalTimes &times)
{
    if (format == ListFormat::Csv)
        return ledger::csvLine(e, times);
    if (format == ListFormat::Json)
        return ledger::jsonLine(e) + u'\n';
    QString line = QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                       .arg(e.id)
                       .arg(e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           e.serial, ledger::outcomeText(e.outcome), e.station, e.operatorName,
                           e.source, propertiesSummary(e));
    if (e.errorNumber)
        line += QStringLiteral(u"  错误 %1：%2").arg(*e.errorNumber).arg(e.errorDescription);
    return line + u'\n';
}

// Prints the entries that the filter lets through, page by page, so that a large ledger streams
// out in bounded memory.
int printEntries(ledger::Ledger &book, const ledger::Filter &filter, ListFormat format)
{
    constexpr int kPage = 2000;
    qint64 after = 0;
    ledger::LocalTimes times;
    for (;;) {
        const auto page = book.entries(filter, kPage, after);
        if (!page.ok())
            return failed(page.failure());
        QString out;
        for (const ledger::Entry &e : page.value())
            out += listLine(e, format, times);
        // A failed write ends the listing; main() reports it.
        if (!printOut(out))
            return kExitError;
        if (page.value().size() < kPage)
            return kExitOk;
        after = page.value().last().id;
    }
}

} // namespace

int runList(const Arguments &arguments)
{
    const auto filter = listFilter(arguments);
    if (!filter)
        return kExitError;
    const bool json = arguments.isSet(QStringLiteral("json"));
    const bool csv = arguments.isSet(QStringLiteral("csv"));
    if (json && csv) {
        printError(QStringLiteral(u"lanyao-ledger：--json 和 --csv 只能选一个。\n"));
        return kExitError;
    }

    ledger::Ledger book;
    if (book.isOff()) {
        printError(QStringLiteral(u"lanyao-ledger：台账已关闭（LANYAO_LEDGER=off）。\n"));
        return kExitError;
    }
    if (const auto refused = refuseMissingFile(book))
        return *refused;
    if (const QString problem = checkStandardOutput(); !problem.isEmpty()) {
        printError(QStringLiteral(u"lanyao-ledger：不能输出到这里：%1。请把输出转到别的文件。\n")
                       .arg(problem));
        return kExitError;
    }
    // U+FEFF is the byte-order mark; QString::fromUtf8 would drop it.
    if (csv && !printOut(QChar(0xFEFF) + ledger::csvHeader()))
        return kExitError;
    return printEntries(book, *filter,
        csv        ? ListFormat::Csv
            : json ? ListFormat::Json
                   : ListFormat::Text);
}

namespace {

// Settles the order key of a production entry by the read-back just made, in one commit with
// the entry: verified when the key holds what the order wrote, burnt otherwise. Nothing to do
// for an entry of a window, or for a key its order has settled already.
std::optional<int> settleOrderKey(const std::shared_ptr<ledger::Ledger> &book,
    ledger::Entry &entry, const keyaccess::LicenceRecord &readBack)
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
    if (!store->settleKey(*key, readBack, &error))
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

namespace {

// Reads the inserted key with the read pattern: a fresh instance, the data path, ReadKey, then
// each property. False, with the error said, when it cannot be read.
bool readInsertedKey(keyaccess::LicenceRecord &key)
{
    try {
        auto component = keyaccess::createKeyComponent(keyaccess::defaultKeyFactory());
        component->SetDataPath(std::string(keyaccess::kDataPath));
        component->ReadKey();
        for (const auto &info : keyaccess::kProperties)
            if (info.writable)
                key.set(info.id, component->get(info.id));
        return true;
    } catch (const keyaccess::KeyError &error) {
        printError(QStringLiteral(u"lanyao-ledger：读不出加密狗（错误 %1）：%2\n")
                       .arg(error.number())
                       .arg(QString::fromStdString(error.description())));
        return false;
    }
}

// The entry the key is compared with: the newest of its serial, or for a key with no licence of
// the ledger, the station's cut-off last write, found through the station and never by an empty
// serial. Otherwise the exit code, with what was found said.
std::variant<ledger::Entry, int> entryForKey(ledger::Ledger &book, const QString &serial)
{
    auto found = book.newestForSerial(serial);
    if (!found.ok())
        return failed(found.failure());
    if (found.value() && !serial.isEmpty())
        return *found.value();
    found = book.interruptedLastWrite(ledger::stationName());
    if (!found.ok())
        return failed(found.failure());
    if (!found.value()) {
        printOut(serial.isEmpty()
                ? QStringLiteral(u"加密狗是空的，本工位也没有被中断的写入，台账中没有它的记录。\n")
                : QStringLiteral(u"台账中没有序列号为“%1”的记录。\n").arg(serial));
        return kExitDiffer;
    }
    printOut(QStringLiteral(u"%1本工位最近一次写入被中断，核对的是这次写入。\n")
                 .arg(serial.isEmpty() ? QStringLiteral(u"加密狗是空的。")
                                       : QStringLiteral(u"台账中没有序列号“%1”。").arg(serial)));
    return *found.value();
}

// What the comparison found, and the exit code of check.
int reportCheck(const ledger::Entry &entry, ledger::Outcome before, const QString &differences)
{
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

} // namespace

int runCheck(const Arguments &)
{
    const auto book = std::make_shared<ledger::Ledger>();
    if (book->isOff()) {
        printError(QStringLiteral(u"lanyao-ledger：台账已关闭（LANYAO_LEDGER=off），无法核对。\n"));
        return kExitError;
    }
    if (const auto refused = refuseMissingFile(*book))
        return *refused;
    if (ledger::Status opened = book->open())
        return failed(*opened);

    keyaccess::LicenceRecord key;
    if (!readInsertedKey(key))
        return kExitError;
    auto found = entryForKey(*book, QString::fromStdString(key.SerNo));
    if (const int *exit = std::get_if<int>(&found))
        return *exit;
    ledger::Entry &entry = std::get<ledger::Entry>(found);
    const QString differences = ledger::differences(entry, key);
    printOut(QStringLiteral(u"序列号 %1：台账第 %2 条记录，%3 写于 %4（%5，%6），结果：%7。\n")
                 .arg(entry.serial)
                 .arg(entry.id)
                 .arg(entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     entry.station, entry.operatorName, entry.source,
                     ledger::outcomeText(entry.outcome)));
    const ledger::Outcome before = entry.outcome;
    if (const auto exit = settleOrderKey(book, entry, key))
        return *exit;
    if (entry.outcome == ledger::Outcome::Unknown) {
        // The store compares the key with the entry itself, as differences() did here.
        if (ledger::Status status = book->resolve(entry.id, key))
            return failed(*status);
        entry.outcome
            = differences.isEmpty() ? ledger::Outcome::Succeeded : ledger::Outcome::Failed;
    }
    return reportCheck(entry, before, differences);
}

} // namespace lanyaoledger
