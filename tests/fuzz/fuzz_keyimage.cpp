// Fuzz target for the key image parser. Every input is either refused as damaged (1002), exactly
// when validation names a fault, or decoded into a record that encodes back to the same bytes.
// Inputs of the image's size are tried a second time with their checksum made right, so that
// the checks behind the checksum are reached as well.

#include "fuzzcheck.h"

#include "keyaccess/backends/emulated/emulatederrors.h"
#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/keyerror.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace keyaccess;
using namespace keyaccess::emulated;

namespace {

void check(std::span<const std::uint8_t> bytes)
{
    const auto fault = validateImage(bytes);
    try {
        const LicenceRecord record = decodeImage(bytes);
        FUZZ_REQUIRE(!fault);
        const KeyImage again = encodeImage(record);
        FUZZ_REQUIRE(std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()));
        FUZZ_REQUIRE(hexDump(again).size() == 2 * kImageSize + kImageSize / 10 - 1);
    } catch (const KeyError &e) {
        FUZZ_REQUIRE(fault.has_value());
        FUZZ_REQUIRE(e.number() == emulated::errc::KeyDamaged);
        FUZZ_REQUIRE(isValidUtf8(e.description()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check({data, size});
    if (size == kImageSize) {
        KeyImage image;
        std::copy(data, data + size, image.begin());
        const std::uint32_t crc = imageChecksum(image);
        for (std::size_t i = 0; i < 4; ++i)
            image[kChecksumOffset + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        check(image);
    }
    return 0;
}
