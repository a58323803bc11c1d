#pragma once

#include "keyaccess/licencerecord.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace production {

// The records of an order handed over as CSV: UTF-8 (a byte-order mark allowed), a header of
// the property names, one row a key. Either every row is good and `records` holds them all, or
// `errors` names each bad row by its line number and `records` is empty.
struct CsvImport
{
    std::vector<keyaccess::LicenceRecord> records;
    QStringList errors;

    bool ok() const { return errors.isEmpty(); }
};

CsvImport parseOrderCsv(const QByteArray &content);

} // namespace production
