#pragma once

#include <cstddef>
#include <cstdint>

namespace tabulo {

// The CRC-32 of PNG chunks (reflected polynomial 0xEDB88320). crc is the running value as
// returned by an earlier call; start with 0. The table is built once per process, on the
// first call from any thread.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

} // namespace tabulo
