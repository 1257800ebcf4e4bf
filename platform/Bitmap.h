#pragma once

#include <QImage>
#include <QRgb>
#include <QVector>

#include <cstdint>
#include <stdexcept>

namespace tabulo {

// Raised when a picture cannot be made, typically because it is too big for memory.
class BitmapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most bytes the pixels of one picture may take: by default a quarter of the machine's
// memory, which leaves room for a writer's working copy, a picture still being saved and
// the next one being drawn, without swapping. A picture past it is refused before any of
// it is allocated. Setting 0 restores the default.
std::int64_t PictureMemoryLimit();
void SetPictureMemoryLimit(std::int64_t bytes);

// Throws BitmapError, saying what the picture would need, when a picture of this size and
// depth would pass PictureMemoryLimit().
void CheckPictureMemory(std::int64_t width, std::int64_t height, int bitsPerPixel = 32);

// A picture as the output holders take it: width, height, bits per pixel (32, 24, 16 as
// 5-5-5, 8, 4 or 1 with a colour table) and rows in the device-independent layout the
// writers need. Copies share the pixel store (QImage's implicit sharing); whoever changes
// a shared store detaches first, so a holder keeps exactly what it was given.
class Bitmap {
public:
    Bitmap() = default;
    // A white picture. Throws BitmapError when the pixels cannot be allocated.
    Bitmap(int width, int height, int bitsPerPixel = 32);
    // Takes the image as it is; its depth follows from its format (RGB32/ARGB32: 32,
    // RGB888: 24, RGB555: 16, Indexed8: 8, Mono: 1). Other formats become 32 bits.
    explicit Bitmap(QImage image);

    // The same picture at another depth; colours of palette depths come from Qt's conversion.
    Bitmap convertedTo(int bitsPerPixel) const;

    bool isNull() const { return image_.isNull(); }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    int bitsPerPixel() const { return bitsPerPixel_; }

    const QImage& image() const { return image_; }
    // Mutable access detaches a shared store first.
    QImage& image() { return image_; }

    // 2^D entries for D <= 8; empty for direct colour.
    QVector<QRgb> colorTable() const;
    QRgb pixel(int x, int y) const;

    // Bytes of one row in the device-independent layout: ((W * D + 31) / 32) * 4.
    std::int64_t dibRowSize() const;
    // Writes picture row y (0 = top) in that layout into out (dibRowSize() bytes):
    // 32: B G R 0; 24: B G R; 16: 0RRRRRGGGGGBBBBB little-endian; 8/4/1: indices packed
    // from the most significant bit. Padding bytes are zero.
    void dibRow(int y, std::uint8_t* out) const;

private:
    QImage image_;
    int bitsPerPixel_ = 0;
};

} // namespace tabulo
