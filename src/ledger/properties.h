#pragma once

#include "keyaccess/licencerecord.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>

class QSqlQuery;

// The licence record's properties after SerNo, once: the windows' column labels, the SQL columns of
// the tables that hold records, the CSV headers and the reports are all derived from this table.
// Adding a property to the record is a line here (and a migration for its column).
namespace ledger {

struct LicenceProperty
{
    keyaccess::Property property;
    const char16_t *label; // the short Chinese heading of windows and reports
    const char *column; // the SQL column of orders and order_records
};

inline constexpr std::array<LicenceProperty, 10> kLicenceProperties{{
    {keyaccess::Property::NetUserCount, u"站点数", "net_user_count"},
    {keyaccess::Property::NetUserCount_Server, u"后台", "net_user_count_server"},
    {keyaccess::Property::NetUserCount_Pos, u"前台", "net_user_count_pos"},
    {keyaccess::Property::Version, u"版本", "version"},
    {keyaccess::Property::RegisterTimeLimit, u"限期", "register_time_limit"},
    {keyaccess::Property::IsRegister, u"注册", "is_register"},
    {keyaccess::Property::IsRemote, u"远程", "is_remote"},
    {keyaccess::Property::IsPrintBar, u"条码", "is_print_bar"},
    {keyaccess::Property::IsTillraDataTrans, u"实时", "is_tillra_data_trans"},
    {keyaccess::Property::VerMobile, u"手机", "ver_mobile"},
}};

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
