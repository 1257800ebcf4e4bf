#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tabulo {

// A size as options give it: bytes, or a whole number of K, M or G (powers of 1024), as
// "100M" or "2G". Nothing for any other text, or one past the 64-bit range.
std::optional<std::int64_t> ParseByteSize(const QString& text);

} // namespace tabulo
