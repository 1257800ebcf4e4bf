#include "Crc32.h"

#include <array>

namespace tabulo {

namespace {

// table[0] is the classic 256-entry table; table[k] advances a byte by k more zero bytes,
// so that eight bytes go through at once (slicing by eight), which keeps the CRC of large
// IDAT chunks well below the cost of compressing them.
using CrcTable = std::array<std::array<std::uint32_t, 256>, 8>;

CrcTable buildTable()
{
    CrcTable table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k)
            table[k][n] = table[0][table[k - 1][n] & 0xFF] ^ (table[k - 1][n] >> 8);
    return table;
}

const CrcTable& crcTable()
{
    // A function-local static is initialised exactly once, even with concurrent callers.
    static const CrcTable table = buildTable();
    return table;
}

} // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size)
{
    const CrcTable& table = crcTable();
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~crc;
    for (; size >= 8; size -= 8, p += 8) {
        const std::uint32_t low = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                       std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        c = table[7][low & 0xFF] ^ table[6][(low >> 8) & 0xFF] ^ table[5][(low >> 16) & 0xFF] ^
            table[4][low >> 24] ^ table[3][p[4]] ^ table[2][p[5]] ^ table[1][p[6]] ^ table[0][p[7]];
    }
    for (; size > 0; --size, ++p)
        c = table[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

} // namespace tabulo
