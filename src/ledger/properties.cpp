/*
 * Turns the licence terms of kLicenceProperties into the labels, CSV header, SQL column list and
 * bound values that windows, files and the ledger's tables use, and reads them back from a query
 * row. Every function walks kLicenceProperties in the same order, so recordHeader(),
 * licenceColumns(), licenceValues() and readLicence() line up column by column. readLicence()
 * relies on the query having selected licenceColumns() starting at column `first`.
 */
#include "properties.h"

#include "ledger.h"

#include <QSqlQuery>
#include <QVariant>

namespace ledger {

namespace {

// The property's name in the component's interface ("NetUserCount"), as CSV headers use it.
QString nameOf(keyaccess::Property property)
{
    return QString::fromUtf8(keyaccess::propertyName(property));
}

} // namespace

QString propertyLabel(keyaccess::Property property)
{
    // A property that is not a licence term, such as SerNo, falls back to its interface name.
    for (const LicenceProperty &p : kLicenceProperties)
        if (p.property == property)
            return QString::fromUtf16(p.label);
    return nameOf(property);
}

QString recordHeader()
{
    // SerNo leads because kLicenceProperties holds only the terms after it, so the header matches
    // a record's row.
    QStringList names{nameOf(keyaccess::Property::SerNo)};
    for (const LicenceProperty &p : kLicenceProperties)
        names << nameOf(p.property);
    return names.join(u',');
}

QString licenceColumns(const QString &qualifier)
{
    QStringList columns;
    for (const LicenceProperty &p : kLicenceProperties)
        columns << qualifier + QString::fromLatin1(p.column);
    return columns.join(QStringLiteral(", "));
}

QVariantList licenceValues(const keyaccess::LicenceRecord &record)
{
    QVariantList values;
    for (const LicenceProperty &p : kLicenceProperties) {
        const keyaccess::Value value = record.get(p.property);
        // Integers and flags go in as numbers, a flag as 1 or 0; any other value must hold a
        // string, or std::get throws.
        if (const auto *number = std::get_if<std::int16_t>(&value))
            values << int(*number);
        else if (const auto *flag = std::get_if<bool>(&value))
            values << (*flag ? 1 : 0);
        else
            values << QString::fromStdString(std::get<std::string>(value));
    }
    return values;
}

void readLicence(const QSqlQuery &query, int first, keyaccess::LicenceRecord &record)
{
    for (std::size_t i = 0; i < kLicenceProperties.size(); ++i) {
        const LicenceProperty &p = kLicenceProperties[i];
        const QVariant value = query.value(first + int(i));
        // Each value is converted by the property's declared type, not by what the column held: a
        // flag is true for any nonzero number, and an integer is cut to 16 bits.
        switch (keyaccess::propertyInfo(p.property).type) {
        case keyaccess::ValueType::Integer:
            record.set(p.property, static_cast<std::int16_t>(value.toInt()));
            break;
        case keyaccess::ValueType::Boolean: record.set(p.property, value.toInt() != 0); break;
        case keyaccess::ValueType::Text:
            record.set(p.property, value.toString().toStdString());
            break;
        }
    }
}

} // namespace ledger
