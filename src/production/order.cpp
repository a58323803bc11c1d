/*
 * Validates production orders and builds the licence written to each key. The header, the serial
 * pattern, the licence terms and each imported record are checked by functions that return the
 * operator's message or an empty string; checkOrder runs them in that order and stops at the first
 * problem. SerialPattern turns a counter into a zero-padded serial after its prefix, licenceValue
 * turns typed or imported text into a property value within its range, and recordFor copies the
 * order's licence under a given serial.
 */
#include "order.h"

#include "fieldtext.h"

namespace production {

namespace {

// Plain decimal: an optional minus sign and digits, nothing else.
std::optional<qint64> decimal(const QString &text)
{
    // Empty text and a lone minus sign have no digits and are refused; the 12-character cap keeps
    // the value far inside qint64 before toLongLong. A plus sign or surrounding spaces also fail
    // the digit loop.
    qsizetype i = text.startsWith(u'-') ? 1 : 0;
    if (i == text.size() || text.size() > 12)
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text.at(j) < u'0' || text.at(j) > u'9')
            return std::nullopt;
    return text.toLongLong();
}

} // namespace

QString SerialPattern::serial(std::int64_t number) const
{
    // With prefix "OA-" and width 4, number 1 gives OA-0001; a number with more digits than the
    // width is shown whole, not cut.
    return prefix + QStringLiteral(u"%1").arg(number, width, 10, QLatin1Char('0'));
}

std::int64_t SerialPattern::last() const
{
    // Largest counter that fits the width: width 4 gives 9999.
    std::int64_t limit = 1;
    for (int i = 0; i < width; ++i)
        limit *= 10;
    return limit - 1;
}

QString checkSerial(const QString &serial)
{
    if (serial.isEmpty())
        return QStringLiteral(u"序列号是空的，请填写序列号。");
    if (const QString problem = checkText(QStringLiteral(u"序列号"), serial); !problem.isEmpty())
        return problem;
    // The limit is in UTF-8 bytes, so each Chinese character costs three.
    const qsizetype bytes = serial.toUtf8().size();
    if (static_cast<std::size_t>(bytes) > kSerialByteLimit)
        return QStringLiteral(u"序列号“%1”有 %2 个字节，加密狗最多只能存 %3 个字节"
                              u"（一个汉字占 3 个字节），请缩短序列号。")
            .arg(shortened(serial))
            .arg(bytes)
            .arg(kSerialByteLimit);
    return {};
}

QString checkPattern(const SerialPattern &pattern, int quantity)
{
    // The counter is digits, so the first serial shows every fault the prefix can have.
    if (const QString problem = checkText(QStringLiteral(u"序列号前缀"), pattern.serial(0));
        !problem.isEmpty())
        return problem;
    if (pattern.width < 1 || pattern.width > kMaxWidth)
        return QStringLiteral(u"序号位数必须在 1 到 %1 之间，请改正位数。").arg(kMaxWidth);
    if (pattern.first < 0)
        return QStringLiteral(u"起始序号不能是负数，请改正起始序号。");
    // Example: first 9990, quantity 20, width 4 needs up to 10009, past 9999, so the pattern is
    // refused.
    const std::int64_t lastNeeded = pattern.first + quantity - 1;
    if (pattern.first > pattern.last() || lastNeeded > pattern.last())
        return QStringLiteral(u"从 %1 起的 %2 个序号超出了 %3 位数（最大 %4），"
                              u"请加大位数或减小起始序号。")
            .arg(pattern.first)
            .arg(quantity)
            .arg(pattern.width)
            .arg(pattern.last());
    // Every serial of the pattern has the same length, so the last one stands for all.
    const QString longest = pattern.serial(pattern.last());
    const qsizetype bytes = longest.toUtf8().size();
    // The message shows the first serial although the longest was measured; all serials of a
    // pattern have the same byte length.
    if (static_cast<std::size_t>(bytes) > kSerialByteLimit)
        return QStringLiteral(u"序列号“%1”有 %2 个字节，加密狗最多只能存 %3 个字节"
                              u"（一个汉字占 3 个字节），请缩短前缀或减少位数。")
            .arg(pattern.serial(pattern.first))
            .arg(bytes)
            .arg(kSerialByteLimit);
    return {};
}

QString checkOrderHeader(const QString &number, int quantity, const QString &customer)
{
    // A number made only of spaces is asked for again rather than reported as starting with a
    // space; an empty customer passes.
    if (number.trimmed().isEmpty())
        return QStringLiteral(u"请填写生产单号。");
    if (const QString problem = checkText(QStringLiteral(u"生产单号"), number); !problem.isEmpty())
        return problem;
    if (const QString problem = checkText(QStringLiteral(u"客户"), customer); !problem.isEmpty())
        return problem;
    // toUcs4 counts code points, so a character outside the BMP counts once rather than as two
    // UTF-16 units.
    if (number.toUcs4().size() > kMaxHeaderLength || customer.toUcs4().size() > kMaxHeaderLength)
        return QStringLiteral(u"生产单号和客户最多 %1 个字，请缩短。").arg(kMaxHeaderLength);
    if (quantity < 1 || quantity > kMaxQuantity)
        return QStringLiteral(u"数量必须在 1 到 %1 之间，请改正数量。").arg(kMaxQuantity);
    return {};
}

QString checkLicence(const keyaccess::LicenceRecord &record)
{
    // Only integer licence terms are checked here; each is turned back into text and run through
    // licenceValue, so a record from any source is held to the same decimal and range rule.
    for (const keyaccess::PropertyInfo &info : keyaccess::kProperties) {
        if (!keyaccess::isLicenceTerm(info) || info.type != keyaccess::ValueType::Integer)
            continue;
        // The rule and the words of a value typed or imported as text.
        const keyaccess::Value value = record.get(info.id);
        QString problem;
        // The property's name is put in front because licenceValue's messages start with the value
        // itself.
        if (!licenceValue(info.id, QString::number(std::get<std::int16_t>(value)), &problem))
            return QString::fromUtf8(info.name) + u' ' + problem;
    }
    return {};
}

QString checkOrder(const Order &order, const std::vector<keyaccess::LicenceRecord> &records)
{
    if (QString problem = checkOrderHeader(order.number, order.quantity, order.customer);
        !problem.isEmpty())
        return problem;
    // Without a pattern no serial range is checked; the serials of the records are checked one by
    // one below.
    if (order.pattern) {
        if (QString problem = checkPattern(*order.pattern, order.quantity); !problem.isEmpty())
            return problem;
    }
    if (QString problem = checkLicence(order.licence); !problem.isEmpty())
        return problem;
    // Each record must pass both the serial rule and the licence rule; the first failing record
    // ends the check.
    for (const keyaccess::LicenceRecord &record : records) {
        if (QString problem = checkSerial(QString::fromStdString(record.SerNo));
            !problem.isEmpty())
            return problem;
        if (QString problem = checkLicence(record); !problem.isEmpty())
            return problem;
    }
    return {};
}

keyaccess::LicenceRecord recordFor(const Order &order, const QString &serial)
{
    // Every licence term comes from the order; only the serial differs between keys.
    keyaccess::LicenceRecord record = order.licence;
    record.SerNo = serial.toStdString();
    return record;
}

std::optional<keyaccess::Value> licenceValue(
    keyaccess::Property property, const QString &text, QString *problem)
{
    if (keyaccess::propertyInfo(property).type == keyaccess::ValueType::Boolean) {
        // Made in place: GCC's sanitizer build warns of a moved variant's string otherwise.
        if (text == u"0" || text == u"1")
            return std::optional<keyaccess::Value>(
                std::in_place, std::in_place_type<bool>, text == u"1");
        *problem = QStringLiteral(u"的值“%1”不是 0 或 1。").arg(shortened(text));
        return std::nullopt;
    }
    const auto number = decimal(text);
    if (!number) {
        *problem = QStringLiteral(u"的值“%1”不是十进制整数。").arg(shortened(text));
        return std::nullopt;
    }
    const qint64 low = keyaccess::propertyInfo(property).minimum;
    const qint64 high = keyaccess::propertyInfo(property).maximum;
    // The bounds come from the property's info, so each property is limited to its own range.
    if (*number < low || *number > high) {
        *problem = QStringLiteral(u"的值 %1 超出范围，应在 %2 到 %3 之间。")
                       .arg(*number)
                       .arg(low)
                       .arg(high);
        return std::nullopt;
    }
    return std::optional<keyaccess::Value>(
        std::in_place, std::in_place_type<std::int16_t>, static_cast<std::int16_t>(*number));
}

std::vector<keyaccess::Property> writtenProperties()
{
    std::vector<keyaccess::Property> properties;
    // Keeps the order of kProperties and leaves out every property that is not writable.
    for (const auto &info : keyaccess::kProperties)
        if (info.writable)
            properties.push_back(info.id);
    return properties;
}

} // namespace production
