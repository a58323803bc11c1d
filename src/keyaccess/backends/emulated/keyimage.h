#pragma once

#include "keyaccess/licencerecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The emulated key's memory: a 100-byte image holding one licence record. Plain C++ so that
// a fuzzer can drive the parser without Qt. The layout is described in docs/key-image.md.
namespace keyaccess::emulated {

inline constexpr std::size_t kImageSize = 100;
inline constexpr std::array<std::uint8_t, 4> kImageTag{'L', 'Y', 'K', '1'};
inline constexpr std::uint8_t kImageVersion = 1;

inline constexpr std::size_t kVersionOffset = 4;
// The record's fields stand where the property table puts them.
inline constexpr std::size_t kFlagsOffset = propertyInfo(Property::IsRemote).image.offset;
inline constexpr std::size_t kSerialOffset = propertyInfo(Property::SerNo).image.offset;
inline constexpr std::size_t kSerialLengthOffset = kSerialOffset - 1;
inline constexpr std::size_t kSerialCapacity = propertyInfo(Property::SerNo).image.width;
inline constexpr std::size_t kChecksumOffset = 96;

inline constexpr std::uint8_t kKnownFlags = [] {
    std::uint8_t bits = 0;
    for (const PropertyInfo &info : kProperties)
        if (info.type == ValueType::Boolean)
            bits |= info.image.bit;
    return bits;
}();

static_assert(kSerialOffset + kSerialCapacity == kChecksumOffset);
static_assert([] {
    for (const PropertyInfo &info : kProperties)
        if (info.type == ValueType::Boolean && info.image.offset != kFlagsOffset)
            return false;
    return true;
}());

using KeyImage = std::array<std::uint8_t, kImageSize>;

// The first thing wrong with an image, in the order decoding checks them.
enum class ImageFault {
    WrongSize,
    WrongTag,
    UnsupportedVersion,
    ChecksumMismatch,
    ReservedFlags,
    SerialTooLong,
    NonZeroPadding,
    InvalidSerialText,
};

// Throws the serial-too-long or invalid-serial KeyError when the serial cannot be stored.
void checkSerial(std::string_view serial);
// Throws as checkSerial does.
KeyImage encodeImage(const LicenceRecord &record);

std::optional<ImageFault> validateImage(std::span<const std::uint8_t> bytes);

// Throws the key-damaged KeyError, naming the fault, for anything validateImage refuses.
LicenceRecord decodeImage(std::span<const std::uint8_t> bytes);

// CRC-32 of the bytes before the checksum field, as stored in bytes 96 to 99.
std::uint32_t imageChecksum(const KeyImage &image);

// 10 lines of 10 bytes, two upper-case hex digits each, lines joined by "\n".
std::string hexDump(const KeyImage &image);

bool isValidUtf8(std::string_view text);

// Why an image of this many bytes is refused, in Chinese.
std::string wrongSizeReason(std::uint64_t size);

} // namespace keyaccess::emulated
