#pragma once

#include "formats/ByteReader.h"

#include <QByteArray>

#include <cstdint>

namespace tabulo::emf {

// A read past the end of a metafile's bytes, told as the metafile's own error: the
// MetafileError every caller of the player and of its bitmap decoder expects.
[[noreturn]] void throwTruncated(const ByteRangeError& error);

// Runs a step that reads a metafile's bytes through ByteReader, whose reads past the end
// throw ByteRangeError, and reports such a read as MetafileError.
template <typename Step>
decltype(auto) readingMetafile(Step&& step)
{
    try {
        return step();
    } catch (const ByteRangeError& error) {
        throwTruncated(error);
    }
}

// The parts of the header record the rest of the program needs.
struct EmfHeader {
    int32_t boundsLeft = 0, boundsTop = 0, boundsRight = 0, boundsBottom = 0;
    int32_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0; // 0.01 mm, inclusive
    uint32_t bytes = 0;                                                   // total size the header claims
    uint32_t records = 0;                                                 // record count the header claims
    int32_t devicePxX = 0, devicePxY = 0;                                 // reference device in pixels
    int32_t deviceMmX = 0, deviceMmY = 0;                                 // and in millimetres
    int32_t deviceUmX = 0, deviceUmY = 0; // and in micrometres, 0 when the header lacks them
    uint16_t handles = 0;                 // size of the object table, entry 0 reserved
};

// One record as found in the stream: its type and its whole bytes (type and size included).
struct EmfRecord {
    uint32_t type = 0;
    ByteReader data;
};

// Walks the records of an EMF. The header is validated on construction; next() checks that
// each record's size is a multiple of four, at least eight and inside the buffer.
class EmfReader {
public:
    explicit EmfReader(const QByteArray& bytes);

    const EmfHeader& header() const { return header_; }
    // False after the EOF record or the end of the buffer.
    bool next(EmfRecord& record);

private:
    ByteReader all_;
    EmfHeader header_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

} // namespace tabulo::emf
