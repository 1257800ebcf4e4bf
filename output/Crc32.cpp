#include "Crc32.h"

#include <array>

namespace tabulo {

namespace {

using CrcTable = std::array<std::uint32_t, 256>;

CrcTable buildTable()
{
    CrcTable table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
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
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

} // namespace tabulo
