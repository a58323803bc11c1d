#pragma once

#include "keyaccess/licencerecord.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>

class QSqlQuery;

// The licence record's properties after SerNo, as keyaccess::kProperties has them: the windows'
// column labels, the SQL columns of the tables that hold records, the CSV headers and the reports
// are all derived from that one table.
namespace ledger {

struct LicenceProperty
{
    keyaccess::Property property = keyaccess::Property::AllData;
    const char16_t *label = nullptr; // the short Chinese heading of windows and reports
    const char *column = nullptr; // the SQL column of orders and order_records
};

inline constexpr auto kLicenceProperties = [] {
    std::array<LicenceProperty, keyaccess::kLicenceTermCount> terms{};
    std::size_t n = 0;
    for (const keyaccess::PropertyInfo &info : keyaccess::kProperties)
        if (keyaccess::isLicenceTerm(info))
            terms[n++] = {info.id, info.label, info.column};
    return terms;
}();

QString propertyLabel(keyaccess::Property property);
// "SerNo,NetUserCount,…": the header of a file of records.
QString recordHeader();
// The SQL columns, each with `qualifier` before it ("r." gives "r.net_user_count, …").
QString licenceColumns(const QString &qualifier = {});
// A record's values for those columns, flags as 0 and 1.
QVariantList licenceValues(const keyaccess::LicenceRecord &record);
// Reads those columns from a row, starting at column `first`.
void readLicence(const QSqlQuery &query, int first, keyaccess::LicenceRecord &record);

} // namespace ledger
