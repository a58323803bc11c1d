#pragma once

#include "keyaccess/licencerecord.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <vector>

class QIODevice;

namespace production {

// The largest order file taken: 100000 records of the longest serials fit with room to spare,
// and anything larger is not an order (documented in docs/production.md).
inline constexpr qint64 kCsvFileBytes = 32 * 1024 * 1024;
// An import stops listing faults after this many.
inline constexpr int kCsvErrorLimit = 100;

// The records of an order handed over as CSV: UTF-8 (a byte-order mark allowed) or GB18030
// (GBK, as Chinese Excel saves it), a header of the property names, one row a key. Either every
// row is good and `records` holds them all, or `errors` names each bad row by its line number
// (at most kCsvErrorLimit of them, then a line that says so) and `records` is empty.
struct CsvImport
{
    std::vector<keyaccess::LicenceRecord> records;
    QStringList errors;
    bool cancelled = false;

    bool ok() const { return errors.isEmpty(); }
};

// Told the bytes of the file read so far and its size; returns false to cancel the import.
// Called on the thread that imports.
using CsvProgress = std::function<bool(qint64 done, qint64 total)>;

// Reads the file a chunk at a time, in bounded memory; the device must be seekable.
CsvImport parseOrderCsv(QIODevice &input, const CsvProgress &progress = {});
CsvImport parseOrderCsv(const QByteArray &content);

} // namespace production
