/*
 * Derives the login password of a calendar day. The day's count since 1970-01-01 becomes an
 * eight-byte counter, and HMAC-SHA1 of that counter under the built-in secret is cut down to six
 * digits. Typed text is then compared with the result without stopping at the first differing
 * character.
 */
#include "daypassword.h"

#include "loginsecret.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>

#include <array>

namespace login {

QString hotp(QByteArrayView secret, std::uint64_t counter)
{
    // The counter is stored big-endian, with its lowest byte in message[7]; counter 1 gives seven
    // zero bytes and then 0x01.
    std::array<char, 8> message{};
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<char>(counter & 0xffU);
        counter >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray(message.data(), message.size()), secret.toByteArray(), QCryptographicHash::Sha1);
    const auto byte = [&mac](qsizetype i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(mac.at(i)));
    };
    // The low four bits of the last MAC byte choose where four bytes are read; masking with 0x7f
    // clears the top bit, so the value is never negative.
    const qsizetype offset = byte(mac.size() - 1) & 0x0fU;
    const std::uint32_t binary = (byte(offset) & 0x7fU) << 24 | byte(offset + 1) << 16
        | byte(offset + 2) << 8 | byte(offset + 3);
    return QStringLiteral("%1").arg(binary % 1000000U, 6, 10, QLatin1Char('0'));
}

std::int64_t dayNumber(const QDate &date)
{
    return QDate(1970, 1, 1).daysTo(date);
}

QString dayPassword(QByteArrayView secret, const QDate &date)
{
    return hotp(secret, static_cast<std::uint64_t>(dayNumber(date)));
}

QString expectedPassword(const QDateTime &now)
{
    return dayPassword(QByteArrayView(kLoginSecret, sizeof kLoginSecret), now.toLocalTime().date());
}

bool passwordMatches(QStringView typed, QStringView expected)
{
    // A length mismatch alone already fails; a shorter guess is padded with zero characters, so
    // the loop still visits every expected character.
    unsigned difference = typed.size() == expected.size() ? 0U : 1U;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const char16_t got = i < typed.size() ? typed[i].unicode() : char16_t(0);
        difference |= static_cast<unsigned>(got ^ expected[i].unicode());
    }
    return difference == 0;
}

} // namespace login
