#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>

class QDate;
class QDateTime;

namespace login {

// The six-digit HMAC-based one-time password (HMAC-SHA1, dynamic truncation) of a counter.
QString hotp(QByteArrayView secret, std::uint64_t counter);

// The number of calendar days from 1970-01-01 to the given date.
std::int64_t dayNumber(const QDate &date);

// The password of a calendar day: the one-time password whose counter is the day number.
QString dayPassword(QByteArrayView secret, const QDate &date);

// The password the login dialog expects at this moment, from the secret the tool was built
// with and the local calendar date of the given time.
QString expectedPassword(const QDateTime &now);

// Compares every character, whatever the first difference, so the time taken tells nothing
// about how much of a guess was right.
bool passwordMatches(QStringView typed, QStringView expected);

} // namespace login
