/*
 * Parses a trimmed size with an optional K, M or G suffix, in any case, into bytes, refusing
 * negative numbers and any product past the 64-bit maximum.
 */
#include "batch/ByteSize.h"

#include <limits>

namespace tabulo {

std::optional<std::int64_t> ParseByteSize(const QString& given)
{
    QString text = given.trimmed();
    std::int64_t unit = 1;
    if (!text.isEmpty()) {
        const QChar last = text.back().toUpper();
        if (last == u'K' || last == u'M' || last == u'G') {
            unit = last == u'K' ? 1024 : last == u'M' ? 1024 * 1024 : 1024ll * 1024 * 1024;
            text.chop(1);
        }
    }
    bool ok = false;
    const std::int64_t value = text.toLongLong(&ok, 10);
    // Dividing the maximum by the unit catches overflow before the multiplication: 9000000000G is
    // refused, as max/2^30 is 8589934591.
    if (!ok || value < 0 || value > std::numeric_limits<std::int64_t>::max() / unit)
        return std::nullopt;
    return value * unit;
}

} // namespace tabulo
