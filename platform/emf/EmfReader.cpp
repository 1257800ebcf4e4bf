/*
 * Checks an enhanced metafile's header when the reader is built and then hands out its records one
 * at a time. The constructor checks the header's type, size and signature, copies the header
 * fields the playback needs, and rejects a reference device with no size. next() then returns each
 * record as a sub-reader over its own bytes and advances by the record's declared size, stopping
 * at the EOF record or the buffer's end.
 */
#include "platform/emf/EmfReader.h"

#include "formats/EmfRecordTypes.h"
#include "platform/Metafile.h"

#include <algorithm>
#include <string>

namespace tabulo::emf {

// The message quotes the failed read's byte count, its offset and the buffer size.
void throwTruncated(const ByteRangeError& error)
{
    throw MetafileError("Metafile record is truncated (needs " + std::to_string(error.count()) + " bytes at offset "
                        + std::to_string(error.offset()) + " of " + std::to_string(error.size()) + ").");
}

namespace {
constexpr std::size_t kMinHeaderSize = 88;
}

EmfReader::EmfReader(const QByteArray& bytes) : all_(bytes.constData(), static_cast<std::size_t>(bytes.size()))
{
    if (all_.size() < kMinHeaderSize)
        throw MetafileError("Not an enhanced metafile: too short for a header.");
    if (all_.u32(0) != EMR_HEADER)
        throw MetafileError("Not an enhanced metafile: the first record is not a header.");
    const uint32_t headerSize = all_.u32(4);
    // A header size at or above the buffer size guard also keeps the extended reads at 100 and 104
    // inside the buffer when it reaches 108.
    if (headerSize < kMinHeaderSize || headerSize % 4 != 0 || headerSize > all_.size())
        throw MetafileError("Not an enhanced metafile: bad header size.");
    if (all_.u32(40) != ENHMETA_SIGNATURE)
        throw MetafileError("Not an enhanced metafile: signature missing.");
    header_.boundsLeft = all_.i32(8);
    header_.boundsTop = all_.i32(12);
    header_.boundsRight = all_.i32(16);
    header_.boundsBottom = all_.i32(20);
    header_.frameLeft = all_.i32(24);
    header_.frameTop = all_.i32(28);
    header_.frameRight = all_.i32(32);
    header_.frameBottom = all_.i32(36);
    header_.bytes = all_.u32(48);
    header_.records = all_.u32(52);
    header_.devicePxX = all_.i32(72);
    header_.devicePxY = all_.i32(76);
    header_.deviceMmX = all_.i32(80);
    header_.deviceMmY = all_.i32(84);
    header_.handles = all_.u16(56);
    // The extended header (108 bytes and more) adds the device size in micrometres.
    if (headerSize >= 108) {
        // Negative micrometre sizes become 0, the same value as a header that lacks them.
        header_.deviceUmX = std::max(0, all_.i32(100));
        header_.deviceUmY = std::max(0, all_.i32(104));
    }
    // These four values are divisors when the playback maps the frame to pixels, so zero or
    // negative ones are refused here.
    if (header_.devicePxX <= 0 || header_.devicePxY <= 0 || header_.deviceMmX <= 0 || header_.deviceMmY <= 0)
        throw MetafileError("Not an enhanced metafile: the reference device has no size.");
    // Reading restarts at offset 0, so the header record itself is the first one next() returns.
    pos_ = 0;
}

bool EmfReader::next(EmfRecord& record)
{
    if (done_ || pos_ >= all_.size())
        return false;
    if (!all_.fits(pos_, 8))
        throw MetafileError("Metafile ends inside a record header.");
    const uint32_t type = all_.u32(pos_);
    const uint32_t size = all_.u32(pos_ + 4);
    // A size below 8 would not step past the type and size fields just read, and a size of 0 would
    // leave pos_ in place.
    if (size < 8 || size % 4 != 0 || !all_.fits(pos_, size))
        throw MetafileError("Metafile record " + std::to_string(type) + " at offset " + std::to_string(pos_)
                            + " has a bad size.");
    record.type = type;
    record.data = all_.sub(pos_, size);
    pos_ += size;
    // Bytes after the EOF record are never read.
    if (type == EMR_EOF)
        done_ = true;
    return true;
}

} // namespace tabulo::emf
