#pragma once

#include "labels.h"

#include "keyaccess/keycomponent.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// An entry of the ledger as the program reads and writes it, and the filter of a listing.
namespace ledger {

// A property's value as text: text as is, integers in decimal, flags as "1"/"0".
QString valueText(const keyaccess::Value &value);

// The station and the operator an entry records: the host name and the system user name.
QString stationName();
QString operatorName();

struct Entry
{
    qint64 id = 0;
    QDateTime time; // UTC
    QString serial;
    // The properties put, in the component's interface order.
    std::vector<std::pair<keyaccess::Property, keyaccess::Value>> properties;
    QString station;
    QString operatorName;
    QString source;
    QString orderReference;
    Outcome outcome = Outcome::Writing;
    std::optional<int> errorNumber;
    QString errorDescription;
    QString differences;
    QDateTime finished; // UTC; invalid while writing
};

// What a writer knows before WriteKey.
struct NewEntry
{
    std::vector<std::pair<keyaccess::Property, keyaccess::Value>> properties;
    QString source;
    QString orderReference;
};

struct Filter
{
    QString serialPrefix;
    QDateTime since; // UTC, inclusive; invalid for no bound
    QDateTime until; // UTC, exclusive
    std::optional<Outcome> outcome;
    QString orderReference;
};

} // namespace ledger
