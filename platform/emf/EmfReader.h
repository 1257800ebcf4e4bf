#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace tabulo::emf {

// Little-endian reads from a byte span whose every access is checked against its end;
// a read past the end throws MetafileError instead of touching memory it does not own.
class ByteView {
public:
    ByteView() = default;
    ByteView(const char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    const char* data() const { return data_; }

    bool fits(std::size_t offset, std::size_t count) const
    {
        return offset <= size_ && count <= size_ - offset;
    }
    void require(std::size_t offset, std::size_t count) const;

    uint8_t u8(std::size_t offset) const
    {
        require(offset, 1);
        return static_cast<uint8_t>(data_[offset]);
    }
    uint16_t u16(std::size_t offset) const
    {
        require(offset, 2);
        uint16_t v;
        std::memcpy(&v, data_ + offset, 2);
        return v; // the platform is little-endian (checked at compile time in EmfReader.cpp)
    }
    int16_t i16(std::size_t offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(std::size_t offset) const
    {
        require(offset, 4);
        uint32_t v;
        std::memcpy(&v, data_ + offset, 4);
        return v;
    }
    int32_t i32(std::size_t offset) const { return static_cast<int32_t>(u32(offset)); }
    float f32(std::size_t offset) const
    {
        uint32_t bits = u32(offset);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    ByteView sub(std::size_t offset, std::size_t count) const
    {
        require(offset, count);
        return ByteView(data_ + offset, count);
    }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The parts of the header record the rest of the program needs.
struct EmfHeader {
    int32_t boundsLeft = 0, boundsTop = 0, boundsRight = 0, boundsBottom = 0;
    int32_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0; // 0.01 mm, inclusive
    uint32_t bytes = 0;   // total size the header claims
    uint32_t records = 0; // record count the header claims
    int32_t devicePxX = 0, devicePxY = 0; // reference device in pixels
    int32_t deviceMmX = 0, deviceMmY = 0; // and in millimetres
    int32_t deviceUmX = 0, deviceUmY = 0; // and in micrometres, 0 when the header lacks them
    uint16_t handles = 0; // size of the object table, entry 0 reserved
};

// One record as found in the stream: its type and its whole bytes (type and size included).
struct EmfRecord {
    uint32_t type = 0;
    ByteView data;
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
    ByteView all_;
    EmfHeader header_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

} // namespace tabulo::emf
