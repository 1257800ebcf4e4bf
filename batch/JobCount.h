#pragma once

#include <cstdint>
#include <optional>

namespace tabulo {

// Each office wants about this much free memory for itself.
inline constexpr std::uint64_t MemoryPerOffice = std::uint64_t(1) << 30;
// More offices than this at once are refused as a mistake.
inline constexpr int MaxJobs = 64;

// One office per core, but no more than the free memory holds, and always at least one.
// Unknown free memory bounds nothing.
int DefaultJobCount(int cores, std::optional<std::uint64_t> availableBytes);

// MemAvailable of /proc/meminfo in bytes; nothing when it cannot be read.
std::optional<std::uint64_t> AvailableMemory();

// MemTotal of /proc/meminfo in bytes; nothing when it cannot be read.
std::optional<std::uint64_t> MachineMemory();

// DefaultJobCount for this machine.
int MachineJobCount();

} // namespace tabulo
