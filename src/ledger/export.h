#pragma once

#include "entry.h"

#include "keyaccess/licencerecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// Entries as CSV and JSON for spreadsheets and scripts, and the differences from a key read
// back (export.cpp).
namespace ledger {

// Times as people read them, "yyyy-MM-dd HH:mm:ss" in local time. Asking the system for the local
// offset of each of many entries is slow, so it is asked once per hour of time and kept here.
class LocalTimes final
{
public:
    QString text(const QDateTime &utc);

private:
    QHash<qint64, int> m_offsets;
};

// Entries for spreadsheets and scripts. Times in local time for CSV, UTC ISO 8601 in JSON.
// The CSV is UTF-8; a file of it starts with csvBom() so that Chinese spreadsheet programs read
// it as UTF-8. One column per property of the record, after the entry's own columns.
QByteArray csvBom();
// One field of a CSV line, quoted when it holds a comma, a quote or a line end. Every CSV lanyao
// writes goes through it: a field that a spreadsheet would run as a formula (it starts with =, +,
// -, @, TAB or CR; a plain negative number such as -5 excepted) gets a leading ', as does a field
// that starts with ' itself.
QString csvField(const QString &text);
// The text of a field read from CSV, with the ' that csvField() put before it taken off again.
QString csvUnprotect(const QString &field);
QString csvHeader();
QString csvLine(const Entry &entry);
QString csvLine(const Entry &entry, LocalTimes &times);
QString jsonLine(const Entry &entry); // one compact JSON object
// The differences between what an entry recorded and a record read from a key, one line per
// property ("NetUserCount：台账 12，加密狗 11"); empty when they agree.
QString differences(const Entry &entry, const keyaccess::LicenceRecord &key);
// What a key read back holds, every property a window writes, as an entry's properties are
// stored (a JSON object): what a store is given to settle a write by.
QString readBackText(const keyaccess::LicenceRecord &key);

} // namespace ledger
