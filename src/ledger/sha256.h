#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <cstdint>

namespace ledger {

// SHA-256, fed in pieces. The event chain hashes every event again at each verify (100,000 events
// are 55 MB of text), and Qt's own implementation takes longer over that than reading the events
// does; where the processor has the SHA instructions this one uses them, about eight times as
// fast, and otherwise the same rounds in plain C++.
class Sha256 final
{
public:
    enum class Engine {
        Fastest, // the SHA instructions where the processor has them
        Portable, // plain C++ everywhere: what a processor without them runs
    };

    explicit Sha256(Engine engine = Engine::Fastest);

    void add(QByteArrayView data);
    // The 32-byte digest of everything added. The hash is spent: make a new one for new text.
    QByteArray result();

    // Whether Engine::Fastest runs on the SHA instructions on this processor.
    static bool hasShaInstructions();

private:
    using Compress = void (*)(std::uint32_t *state, const unsigned char *blocks, std::size_t count);

    Compress m_compress;
    std::array<std::uint32_t, 8> m_state;
    std::array<unsigned char, 64> m_block{};
    std::size_t m_filled = 0;
    std::uint64_t m_length = 0;
};

} // namespace ledger
