#pragma once

#include "platform/Bitmap.h"

#include <cstddef>
#include <cstdint>

namespace tabulo {

// A growable byte buffer that reports a failed growth instead of throwing, so that the
// JPEG library's callbacks (C frames) can fill it safely.
class JpegBuffer {
public:
    JpegBuffer() = default;
    ~JpegBuffer();
    JpegBuffer(JpegBuffer&& other) noexcept;
    JpegBuffer& operator=(JpegBuffer&& other) noexcept;
    JpegBuffer(const JpegBuffer&) = delete;
    JpegBuffer& operator=(const JpegBuffer&) = delete;

    // False, with the buffer unchanged, when memory for the bytes cannot be had.
    bool append(const std::uint8_t* bytes, std::size_t size) noexcept;
    void clear() noexcept;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Compresses the picture into a complete JFIF file at quality 90 (baseline, floating-point
// DCT, 2x2 luminance sampling), appended to out. Throws JpegError with the library's
// message code, StreamError when out cannot grow, OutOfMemoryError when the 24-bit copy
// of a 16-bit or palette picture cannot be made. The picture must have pixels.
void CompressJpeg(const Bitmap& picture, JpegBuffer& out);

} // namespace tabulo
