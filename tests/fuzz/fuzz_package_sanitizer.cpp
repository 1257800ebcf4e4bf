// libFuzzer target: package bytes sanitized into a private copy in memory, as the office's
// copy of an upload is written. A copy that was written must be a package the sanitizer takes
// again and finds nothing more to change in: it holds no call, link or macro part left.

#include "formats/PackageSanitizer.h"
#include "formats/ZipArchive.h"

#include <QBuffer>

#include <cstdlib>

namespace {

tabulo::PackageSanitizing sanitize(QByteArray bytes, QByteArray* copy)
{
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    QBuffer out(copy);
    out.open(QIODevice::WriteOnly);
    // Small bounds keep each run quick; the inflating code is the same under any bound.
    tabulo::PackageLimits limits;
    limits.maxUnpackedBytes = 64 << 20;
    limits.maxFormulaBytes = 64 << 10;
    return tabulo::sanitizePackage(in, out, limits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray copy;
    const auto first = sanitize(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &copy);
    if (!first.ok())
        return 0;
    if (!tabulo::ZipArchive(copy).isValid())
        std::abort();
    QByteArray again;
    const auto second = sanitize(copy, &again);
    // Deflated anew, a part may pack tighter than before and pass the ratio: that is the
    // only refusal a copy may meet.
    if (!second.ok() && second.refusal->reason != tabulo::PackageRefusalReason::TooCompressed)
        std::abort();
    if (second.ok()
        && (second.externalLinks || second.hyperlinks || second.formulas || second.frozenCells || second.macroParts))
        std::abort();
    return 0;
}
