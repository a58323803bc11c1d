/*
 * Encodes a licence record into the 100-byte key image and decodes it back. encodeImage and
 * decodeImage walk the same property table. Each entry's member-pointer type chooses the encoding:
 * a flag bit, a little-endian 16-bit number, or text preceded by a length byte. The CRC-32 of the
 * bytes before kChecksumOffset is written last. decodeImage reads fields only after validateImage
 * finds no fault, and otherwise throws a key-damaged error whose reason comes from faultReason.
 */
#include "keyimage.h"

#include "keyaccess/backends/emulated/emulatederrors.h"

#include <zlib.h>

#include <algorithm>

namespace keyaccess::emulated {

namespace {

// Little-endian, so bytes 0x34, 0x12 give 0x1234. The caller keeps offset + 1 inside the span.
std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset])
        | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8)
        | (static_cast<std::uint32_t>(bytes[offset + 2]) << 16)
        | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// The inverse of readU16: 0x1234 is stored as 0x34 at offset, then 0x12.
void writeU16(KeyImage &image, std::size_t offset, std::uint16_t value)
{
    image[offset] = static_cast<std::uint8_t>(value & 0xFF);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void writeU32(KeyImage &image, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        image[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// Whatever span it gets, this always sums only the first kChecksumOffset bytes, so callers must
// pass at least that many. validateImage checks the size before calling it.
std::uint32_t checksumOf(std::span<const std::uint8_t> bytes)
{
    const uLong crc = crc32(0UL, nullptr, 0U);
    return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(kChecksumOffset)));
}

std::string faultReason(ImageFault fault, std::span<const std::uint8_t> bytes)
{
    switch (fault) {
    case ImageFault::WrongSize: return wrongSizeReason(bytes.size());
    case ImageFault::WrongTag: return "开头的标识不对";
    case ImageFault::UnsupportedVersion:
        // The version byte can be read here because UnsupportedVersion is only reported after the
        // size check passed.
        return "数据格式版本 " + std::to_string(bytes[kVersionOffset]) + " 不受支持";
    case ImageFault::ChecksumMismatch: return "校验和不符";
    case ImageFault::ReservedFlags: return "保留的标志位不为零";
    case ImageFault::SerialTooLong:
        return "序列号长度 " + std::to_string(bytes[kSerialLengthOffset]) + " 超过 "
            + std::to_string(kSerialCapacity) + " 个字节";
    case ImageFault::NonZeroPadding: return "序列号后的填充字节不为零";
    case ImageFault::InvalidSerialText: return "序列号不是有效的 UTF-8 文本";
    }
    return "未知问题";
}

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not well formed:
// overlong forms, surrogates and code points above U+10FFFF are refused.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    // low and high bound only the second byte of a sequence. Any later bytes use the plain
    // 0x80–0xBF range.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are not accepted as leads, which refuses overlong two-byte forms. For example,
    // C0 80 gives 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of at least A0, refusing overlong forms. ED is capped at 9F,
        // refusing the surrogates: ED A0 80 would be U+D800. "汉" is E6 B1 89, which gives length
        // 3.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs a second byte of at least 90, refusing overlong forms. F4 is capped at 8F, so
        // nothing above U+10FFFF passes. Leads from F5 up fall through to 0.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused rather than read past.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

// Empty text counts as valid.
bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::uint32_t imageChecksum(const KeyImage &image)
{
    return checksumOf(image);
}

std::string wrongSizeReason(std::uint64_t size)
{
    return "大小为 " + std::to_string(size) + " 个字节，应为 " + std::to_string(kImageSize)
        + " 个字节";
}

void checkSerial(std::string_view serial)
{
    // The limit counts bytes, not characters: three Chinese characters take 9 bytes.
    if (serial.size() > kSerialCapacity)
        throw serialTooLongError(serial.size(), kSerialCapacity);
    if (!isValidUtf8(serial))
        throw invalidSerialError();
}

KeyImage encodeImage(const LicenceRecord &record)
{
    checkSerial(record.SerNo);

    // The image starts zeroed, so unset flag bits and the padding after the serial stay zero, as
    // validateImage requires.
    KeyImage image{};
    std::copy(kImageTag.begin(), kImageTag.end(), image.begin());
    image[kVersionOffset] = kImageVersion;
    for (const PropertyInfo &info : kProperties) {
        const ImageSlot &slot = info.image;
        if (const auto *flag = std::get_if<bool LicenceRecord::*>(&info.field)) {
            // All flags share one byte, and each is ORed in with its own bit.
            if (record.**flag)
                image[slot.offset] |= slot.bit;
        } else if (const auto *number = std::get_if<std::int16_t LicenceRecord::*>(&info.field)) {
            // Negative numbers are stored as two's complement: -1 becomes FF FF, and decodeImage's
            // cast turns it back into -1.
            writeU16(image, slot.offset, static_cast<std::uint16_t>(record.**number));
        } else if (const auto *text = std::get_if<std::string LicenceRecord::*>(&info.field)) {
            const std::string &value = record.**text;
            // The length byte sits just before the text. checkSerial has already bounded the
            // serial to kSerialCapacity.
            image[slot.offset - 1] = static_cast<std::uint8_t>(value.size());
            std::copy(value.begin(), value.end(), image.begin() + std::ptrdiff_t(slot.offset));
        }
    }
    // The checksum is written last because it covers every byte before it.
    writeU32(image, kChecksumOffset, checksumOf(image));
    return image;
}

std::optional<ImageFault> validateImage(std::span<const std::uint8_t> bytes)
{
    // Checking the size first makes every fixed offset read below valid.
    if (bytes.size() != kImageSize)
        return ImageFault::WrongSize;
    if (!std::equal(kImageTag.begin(), kImageTag.end(), bytes.begin()))
        return ImageFault::WrongTag;
    // Version before checksum, so that an image from a newer format is named as such.
    if (bytes[kVersionOffset] != kImageVersion)
        return ImageFault::UnsupportedVersion;
    if (readU32(bytes, kChecksumOffset) != checksumOf(bytes))
        return ImageFault::ChecksumMismatch;
    // Bits that no Boolean property claims must be zero.
    if ((bytes[kFlagsOffset] & ~kKnownFlags) != 0)
        return ImageFault::ReservedFlags;
    const std::size_t serialLength = bytes[kSerialLengthOffset];
    if (serialLength > kSerialCapacity)
        return ImageFault::SerialTooLong;
    // The padding is the rest of the capacity after the serial. For example, a length of 5 checks
    // from kSerialOffset + 5 up to the checksum. The length was already bounded above, so the
    // subspan stays inside the image.
    const auto padding
        = bytes.subspan(kSerialOffset + serialLength, kSerialCapacity - serialLength);
    if (std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; }))
        return ImageFault::NonZeroPadding;
    const auto serial = bytes.subspan(kSerialOffset, serialLength);
    if (!isValidUtf8({reinterpret_cast<const char *>(serial.data()), serial.size()}))
        return ImageFault::InvalidSerialText;
    return std::nullopt;
}

LicenceRecord decodeImage(std::span<const std::uint8_t> bytes)
{
    if (const auto fault = validateImage(bytes))
        throw keyDamagedError(faultReason(*fault, bytes));

    LicenceRecord record;
    for (const PropertyInfo &info : kProperties) {
        const ImageSlot &slot = info.image;
        if (const auto *flag = std::get_if<bool LicenceRecord::*>(&info.field)) {
            record.**flag = (bytes[slot.offset] & slot.bit) != 0;
        } else if (const auto *number = std::get_if<std::int16_t LicenceRecord::*>(&info.field)) {
            record.**number = static_cast<std::int16_t>(readU16(bytes, slot.offset));
        } else if (const auto *text = std::get_if<std::string LicenceRecord::*>(&info.field)) {
            // Reads the length from the byte just before the text, where encodeImage wrote it.
            const auto value = bytes.subspan(slot.offset, bytes[slot.offset - 1]);
            (record.**text).assign(value.begin(), value.end());
        }
    }
    return record;
}

std::string hexDump(const KeyImage &image)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Two digits per byte plus a newline before every tenth byte except the first: 200 + 9 = 209
    // characters.
    text.reserve(kImageSize * 2 + kImageSize / 10 - 1);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Newlines go before bytes 10, 20, … 90, giving 10 lines with no trailing newline.
        if (i > 0 && i % 10 == 0)
            text.push_back('\n');
        // The high nibble comes first, so 0xA5 becomes "A5".
        text.push_back(kDigits[image[i] >> 4]);
        text.push_back(kDigits[image[i] & 0x0F]);
    }
    return text;
}

} // namespace keyaccess::emulated
