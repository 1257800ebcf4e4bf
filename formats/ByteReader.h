#pragma once

#include <QByteArrayView>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tabulo {

static_assert(std::endian::native == std::endian::little, "the byte reader assumes a little-endian host");

// A read that would reach past the end of the bytes. Carries where it was and what it
// needed, so that a reader of a particular format can report it in its own words.
class ByteRangeError : public std::runtime_error {
public:
    ByteRangeError(std::size_t offset, std::size_t count, std::size_t size)
        : std::runtime_error("Bytes end too soon (needs " + std::to_string(count) + " bytes at offset "
                             + std::to_string(offset) + " of " + std::to_string(size) + ")."),
          offset_(offset), count_(count), size_(size)
    {}
    std::size_t offset() const { return offset_; }
    std::size_t count() const { return count_; }
    std::size_t size() const { return size_; }

private:
    std::size_t offset_, count_, size_;
};

// Little-endian reads from bytes that come from users' files, never touching memory past
// their end. The one rule: every read is checked, and a read that does not fit throws
// ByteRangeError. A reader that would rather refuse or stop than fail asks fits() first;
// nothing is ever read as a made-up value. The bytes must outlive the reader.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(QByteArrayView bytes) : data_(bytes.data()), size_(static_cast<std::size_t>(bytes.size())) {}
    ByteReader(const char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    const char* data() const { return data_; }
    QByteArrayView view() const { return QByteArrayView(data_, static_cast<qsizetype>(size_)); }

    bool fits(std::size_t offset, std::size_t count) const { return offset <= size_ && count <= size_ - offset; }
    void require(std::size_t offset, std::size_t count) const
    {
        if (!fits(offset, count))
            throw ByteRangeError(offset, count, size_);
    }

    uint8_t u8(std::size_t offset) const
    {
        require(offset, 1);
        return static_cast<uint8_t>(data_[offset]);
    }
    uint16_t u16(std::size_t offset) const { return read<uint16_t>(offset); }
    int16_t i16(std::size_t offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(std::size_t offset) const { return read<uint32_t>(offset); }
    int32_t i32(std::size_t offset) const { return static_cast<int32_t>(u32(offset)); }
    uint64_t u64(std::size_t offset) const { return read<uint64_t>(offset); }
    float f32(std::size_t offset) const { return std::bit_cast<float>(u32(offset)); }

    // The bytes from offset on, count of them, as a reader of their own.
    ByteReader sub(std::size_t offset, std::size_t count) const
    {
        require(offset, count);
        return ByteReader(data_ + offset, count);
    }

private:
    template <typename T>
    T read(std::size_t offset) const
    {
        require(offset, sizeof(T));
        T v;
        std::memcpy(&v, data_ + offset, sizeof(T));
        return v;
    }

    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace tabulo
