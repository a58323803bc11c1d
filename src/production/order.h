#pragma once

#include "keyaccess/licencerecord.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace production {

// The most bytes of serial the key holds (the emulated key's limit; the component reports a
// longer one as an error only when it is written, far too late for an order).
inline constexpr std::size_t kSerialByteLimit
    = keyaccess::propertyInfo(keyaccess::Property::SerNo).image.width;
// An order is a production run, not a database export: a bound keeps a typing error from
// reserving millions of serials.
inline constexpr int kMaxQuantity = 100000;
inline constexpr int kMaxWidth = 18;
inline constexpr qsizetype kMaxHeaderLength = 255;

// Fixed text followed by a zero-padded counter: "HD2026-" from 1, width 4, gives "HD2026-0001".
struct SerialPattern
{
    QString prefix;
    std::int64_t first = 1;
    int width = 4;

    QString serial(std::int64_t number) const;
    // The largest counter that still has `width` digits.
    std::int64_t last() const;

    bool operator==(const SerialPattern &) const = default;
};

// A production order. A pattern order makes its serials from the pattern and puts the licence
// template on every key; an imported order carries one explicit record per key instead.
struct Order
{
    std::int64_t id = 0;
    QString number;
    QString customer;
    int quantity = 0;
    std::optional<SerialPattern> pattern;
    // The licence terms written on every key of a pattern order; SerNo is not used.
    keyaccess::LicenceRecord licence;
    QDateTime created; // UTC

    bool imported() const { return !pattern; }
};

// Empty when the serial can be written to a key (checkText() and the key's size); otherwise what
// is wrong and what to do.
QString checkSerial(const QString &serial);

// Empty when an order of `quantity` keys can be made from the pattern: every serial it may need
// fits the key and keeps the pattern's width. Otherwise the operator's message.
QString checkPattern(const SerialPattern &pattern, int quantity);

// Empty when the order's number, customer and quantity are acceptable: the number and customer
// as checkText() demands, of at most kMaxHeaderLength characters each.
QString checkOrderHeader(const QString &number, int quantity, const QString &customer = {});

// Empty when the record's licence terms may be produced: the station counts are not negative
// (the other values fit their types already). Otherwise the operator's message.
QString checkLicence(const keyaccess::LicenceRecord &record);

// Everything the store refuses of a new order and its imported records, in the order the
// server's functions check it and with the same messages; empty when it may be made.
QString checkOrder(const Order &order, const std::vector<keyaccess::LicenceRecord> &records);

// The value of a licence property other than SerNo, read from its text as an imported file and
// `lanyao-ledger order create` give it: plain decimal within the property's range (a station
// count is never negative), a flag 0 or 1. nullopt otherwise, and `problem` says what is wrong,
// to follow the property's name ("NetUserCount 的值 -1 超出范围…").
std::optional<keyaccess::Value> licenceValue(
    keyaccess::Property property, const QString &text, QString *problem);

// The record written for the key with this serial on a pattern order.
keyaccess::LicenceRecord recordFor(const Order &order, const QString &serial);

// The licence properties a key of an order receives, in the component's order; SerNo first.
std::vector<keyaccess::Property> writtenProperties();

} // namespace production
