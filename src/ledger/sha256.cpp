/*
 * Computes SHA-256 in pieces. add() buffers input into 64-byte blocks and hands whole blocks to a
 * compression function chosen once in the constructor. result() pads the message and reads the
 * digest out of the eight-word state. Both compression functions take the state, a pointer to
 * blocks and a block count, and update the state in place, so either can take any run of blocks
 * add() passes. The SHA-instruction path is compiled only for GCC-style x86 builds, and used only
 * when hasShaInstructions() finds the support at run time.
 */
#include "sha256.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Set only where the intrinsics and cpuid.h are available; elsewhere the constructor and
// hasShaInstructions() fall back to the portable rounds.
#define LANYAO_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ledger {

namespace {

// SHA-256's standard initial state, copied into every new hash by the constructor.
constexpr std::array<std::uint32_t, 8> kInitial{
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The standard's 64 round constants, aligned to 16 bytes because compressSha reads them four at a
// time with aligned loads.
alignas(16) constexpr std::array<std::uint32_t, 64> kRound{0x428a2f98, 0x71374491, 0xb5c0fbcf,
    0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be,
    0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6,
    0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70,
    0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c,
    0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814,
    0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// SHA-256 reads each message word from the block's bytes most significant first, whatever the
// processor's byte order.
std::uint32_t bigEndian(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8
        | std::uint32_t(p[3]);
}

void compressPortable(std::uint32_t *state, const unsigned char *blocks, std::size_t count)
{
    for (; count > 0; --count, blocks += 64) {
        std::array<std::uint32_t, 64> w;
        for (int i = 0; i < 16; ++i)
            w[i] = bigEndian(blocks + 4 * i);
        // Extends the 16 block words to 64: each later word mixes the words 2, 7, 15 and 16 places
        // back.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4],
                      f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25))
                + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2
                = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The eight working words shift down one place per round; only a and e take new
            // values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adds the block's result onto the state it started from, so consecutive blocks chain.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef LANYAO_SHA_INSTRUCTIONS

// The SHA instructions keep the state as two halves, ABEF and CDGH (A in the top lane), and do
// two rounds at a time on four message words plus round constants; SHA256MSG1/2 extend the
// message four words at a time.
__attribute__((target("sha,sse4.1"))) void compressSha(
    std::uint32_t *state, const unsigned char *blocks, std::size_t count)
{
    const __m128i byteSwap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m128i *roundConstants = reinterpret_cast<const __m128i *>(kRound.data());

    // Reorders the eight state words into the two halves the instructions work on; the shuffles
    // after the loop put them back in state order.
    const __m128i dcba
        = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i *>(state)), 0xB1);
    const __m128i hgfe
        = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i *>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        // Sixteen steps of four message words make the 64 rounds; w is a ring of four vectors, so
        // w[quad % 4] still holds the words from four steps back until this step replaces them.
        for (int quad = 0; quad < 16; ++quad) {
            __m128i &words = w[quad % 4];
            if (quad < 4) {
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * quad)),
                    byteSwap);
            } else {
                // From step 4 on, the next four words come from the previous sixteen: SHA256MSG1
                // and the alignr supply the terms from 16 and 7 words back, and SHA256MSG2 adds
                // those of the last vector.
                const __m128i &last = w[(quad + 3) % 4];
                const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(quad + 1) % 4]),
                    _mm_alignr_epi8(last, w[(quad + 2) % 4], 4));
                words = _mm_sha256msg2_epu32(sum, last);
            }
            const __m128i wk = _mm_add_epi32(words, _mm_load_si128(roundConstants + quad));
            // Each SHA256RNDS2 does two rounds and returns the new ABEF, while the old ABEF
            // becomes the new CDGH; writing into cdgh and then abef leaves both halves right after
            // four rounds without moving them. The 0x0E shuffle brings wk's upper two words down
            // for the second pair of rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

} // namespace

bool Sha256::hasShaInstructions()
{
#ifdef LANYAO_SHA_INSTRUCTIONS
    // Worked out once, on the first call, and kept for the rest of the program.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        // compressSha needs SSSE3 and SSE4.1 from CPUID leaf 1 as well as the SHA extensions from
        // leaf 7; a processor that lacks any of them gets false.
        const bool ssse3 = c & (1u << 9);
        const bool sse41 = c & (1u << 19);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return ssse3 && sse41 && (b & (1u << 29));
    }();
    return has;
#else
    return false;
#endif
}

// Starts with the portable rounds and switches only for Engine::Fastest on a processor with the
// instructions; the engine goes unused where they are not compiled in.
Sha256::Sha256([[maybe_unused]] Engine engine)
    : m_compress(compressPortable)
    , m_state(kInitial)
{
#ifdef LANYAO_SHA_INSTRUCTIONS
    if (engine == Engine::Fastest && hasShaInstructions())
        m_compress = compressSha;
#endif
}

void Sha256::add(QByteArrayView data)
{
    // A null text (a deleted row) has no bytes to copy, and memcpy is not given a null pointer.
    if (data.isEmpty())
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    std::size_t size = static_cast<std::size_t>(data.size());
    m_length += size;
    // Tops up a partly filled block first; if the input does not complete it, the bytes stay
    // buffered and nothing is compressed.
    if (m_filled > 0) {
        const std::size_t taken = std::min(size, m_block.size() - m_filled);
        std::memcpy(m_block.data() + m_filled, bytes, taken);
        m_filled += taken;
        bytes += taken;
        size -= taken;
        if (m_filled < m_block.size())
            return;
        m_compress(m_state.data(), m_block.data(), 1);
        m_filled = 0;
    }
    // Whole blocks go straight from the input to the compression function without copying; the
    // tail, under 64 bytes, waits for the next call.
    if (const std::size_t whole = size / 64) {
        m_compress(m_state.data(), bytes, whole);
        bytes += whole * 64;
        size -= whole * 64;
    }
    std::memcpy(m_block.data(), bytes, size);
    m_filled = size;
}

QByteArray Sha256::result()
{
    // The padding: one bit, zeros, and the length in bits in the last 8 bytes of a block.
    const std::uint64_t bits = m_length * 8;
    const unsigned char one = 0x80;
    add(QByteArrayView(reinterpret_cast<const char *>(&one), 1));
    const std::array<char, 64> zeros{};
    // The zeros bring the buffer to 56 bytes. With 3 bytes of text plus the 0x80 byte, m_filled is
    // 4 and 52 zeros follow. At m_filled 60 there are 60 zeros, which finish this block and leave
    // 56 in the next.
    add(QByteArrayView(zeros.data(), static_cast<qsizetype>((120 - m_filled) % 64)));
    std::array<char, 8> length;
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<char>(bits >> (56 - 8 * i));
    add(QByteArrayView(length.data(), 8));

    QByteArray digest(32, Qt::Uninitialized);
    // The digest is the eight state words, each written most significant byte first.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<char>(m_state[i] >> (24 - 8 * j));
    return digest;
}

} // namespace ledger
