/*
 * Turns a device-independent bitmap into a 32-bit QImage. decodeDib runs decodeInfoAndBits inside
 * readingMetafile. That function reads the info header to get the size, orientation, depth and
 * compression. Embedded JPEG or PNG data goes to QImageReader. RLE data is expanded by decodeRle
 * into an index buffer and then looked up in the palette. Other pixels are read row by row:
 * indexed depths go through the palette, and 16- and 32-bit values go through one Channel per
 * colour mask.
 */
#include "platform/emf/EmfDib.h"

#include "formats/EmfRecordTypes.h"
#include "platform/Metafile.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace tabulo::emf {

namespace {

// Extracts one colour channel through its bit-field mask, scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    // shift is the mask's trailing zero bits and max is the field's top value. For the 5-bit red
    // mask 0x7C00, shift is 10 and max is 31, so a field of 16 scales to 16*255/31 = 131.
    explicit Channel(uint32_t m = 0) : mask(m)
    {
        if (mask) {
            shift = std::countr_zero(mask);
            max = mask >> shift;
        }
    }
    int operator()(uint32_t v) const
    {
        // A zero mask has no field, so the channel reads as 0.
        if (!max)
            return 0;
        return int(((v & mask) >> shift) * 255u / max);
    }
};

QImage decodeCompressed(const ByteReader& bits)
{
    // fromRawData wraps the bytes without copying them, so bits must stay alive while the reader
    // uses them. They only need to last until this function returns.
    QByteArray data = QByteArray::fromRawData(bits.data(), qsizetype(bits.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The limit is in MiB: 2^26 pixels at 4 bytes each is 256 MiB, the same ceiling
    // decodeInfoAndBits puts on uncompressed bitmaps.
    reader.setAllocationLimit(int(kMaxDibPixels * 4 / (1024 * 1024)));
    QImage img = reader.read();
    if (img.isNull())
        throw MetafileError("Metafile bitmap: embedded JPEG or PNG cannot be decoded.");
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Run-length encoded 4- and 8-bit bitmaps: the format's escape codes (end of line, end of
// bitmap, delta, absolute runs) over a bottom-up index buffer. Pixels that the runs skip keep
// index 0.
std::vector<uint8_t> decodeRle(const ByteReader& bits, int width, int height, bool four)
{
    // Rows are stored in the order the runs give them, and the caller flips them when the bitmap
    // is bottom-up. The buffer starts at zero, so pixels skipped by a delta or an early end of
    // line keep index 0.
    std::vector<uint8_t> out(size_t(width) * size_t(height), 0);
    size_t pos = 0;
    int x = 0, y = 0;
    // Writes past the width or height are dropped, but x still advances, so an overlong run cannot
    // spill into the next row.
    auto put = [&](uint8_t index) {
        if (x < width && y < height)
            out[size_t(y) * size_t(width) + size_t(x)] = index;
        ++x;
    };
    // Each code is a pair of bytes, so fewer than two remaining bytes ends the loop, as does
    // filling the last row.
    while (pos + 1 < bits.size() && y < height) {
        const uint8_t count = bits.u8(pos), value = bits.u8(pos + 1);
        pos += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            x += bits.u8(pos);
            y += bits.u8(pos + 1);
            pos += 2;
        } else { // absolute run of `value` pixels, padded to a 16-bit boundary
            // Example: 5 pixels at 4 bits take 3 bytes, and the padding moves pos on by 4. Three
            // 8-bit pixels also move it by 4.
            const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
            bits.require(pos, bytes);
            for (int i = 0; i < value; ++i) {
                const uint8_t b = bits.u8(pos + (four ? size_t(i / 2) : size_t(i)));
                put(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            pos += (bytes + 1) & ~size_t(1);
        }
    }
    return out;
}

// decodeDib's work; a read past the end of either part throws ByteRangeError.
QImage decodeInfoAndBits(const ByteReader& info, const ByteReader& bits, bool keepAlpha)
{
    const uint32_t headerSize = info.u32(0);
    int64_t width = 0, height = 0;
    uint32_t bitCount = 0, compression = BI_RGB, colorsUsed = 0;
    size_t tableOffset = headerSize;
    size_t entrySize = 4;
    // The core header has 16-bit sizes and three-byte colour entries. Every other header of at
    // least the info size uses 32-bit fields and four-byte entries.
    if (headerSize == BITMAPCOREHEADER_SIZE) {
        width = info.u16(4);
        height = info.i16(6);
        bitCount = info.u16(10);
        entrySize = 3;
    } else if (headerSize >= BITMAPINFOHEADER_SIZE) {
        width = info.i32(4);
        height = info.i32(8);
        bitCount = info.u16(14);
        compression = info.u32(16);
        colorsUsed = info.u32(32);
    } else {
        throw MetafileError("Metafile bitmap: unknown info header size.");
    }
    // A negative height marks a top-down bitmap, whose first stored row is the image's top line.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    // The product is taken in 64 bits, so it cannot overflow. 8192×8192 (2^26) passes and
    // 8193×8192 is refused.
    if (width <= 0 || height <= 0 || width * height > kMaxDibPixels)
        throw MetafileError("Metafile bitmap: bad dimensions.");
    const int w = int(width), h = int(height);

    if (compression == BI_JPEG || compression == BI_PNG) {
        return decodeCompressed(bits); // embedded images carry their own orientation
    }

    // Bit-field masks follow a 40-byte header, or sit inside the larger V4/V5 headers.
    uint32_t masks[4] = {0, 0, 0, 0};
    bool haveMasks = false;
    if (compression == BI_BITFIELDS) {
        // With a plain info header the three masks follow the header, so the colour table starts
        // 12 bytes later. Larger headers hold the masks inside themselves, and their table offset
        // stays the same.
        if (headerSize == BITMAPINFOHEADER_SIZE) {
            masks[0] = info.u32(40);
            masks[1] = info.u32(44);
            masks[2] = info.u32(48);
            tableOffset += 12;
        } else {
            masks[0] = info.u32(40);
            masks[1] = info.u32(44);
            masks[2] = info.u32(48);
            if (headerSize >= BITMAPV3INFOHEADER_SIZE)
                masks[3] = info.u32(52);
        }
        haveMasks = true;
    } else if (compression != BI_RGB && compression != BI_RLE8 && compression != BI_RLE4) {
        throw MetafileError("Metafile bitmap: unsupported compression.");
    }

    std::array<QRgb, 256> palette{};
    if (bitCount <= 8) {
        if (bitCount != 1 && bitCount != 4 && bitCount != 8)
            throw MetafileError("Metafile bitmap: unsupported bit depth.");
        // colorsUsed is capped at 2^bitCount, so the loop never writes past the 256-entry palette.
        // For example, 300 colours at 8 bits gives 256 entries.
        size_t entries = colorsUsed ? std::min<size_t>(colorsUsed, size_t(1) << bitCount) : size_t(1) << bitCount;
        for (size_t i = 0; i < entries; ++i) {
            const size_t at = tableOffset + i * entrySize;
            if (!info.fits(at, entrySize))
                break; // a short table leaves the rest black
            // Table entries are stored blue, green, red.
            palette[i] = qRgb(info.u8(at + 2), info.u8(at + 1), info.u8(at));
        }
    } else if (bitCount != 16 && bitCount != 24 && bitCount != 32) {
        throw MetafileError("Metafile bitmap: unsupported bit depth.");
    }

    QImage img(w, h, keepAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (img.isNull())
        throw MetafileError("Metafile bitmap: out of memory.");

    if (compression == BI_RLE8 || compression == BI_RLE4) {
        const bool four = compression == BI_RLE4;
        if ((four && bitCount != 4) || (!four && bitCount != 8))
            throw MetafileError("Metafile bitmap: compression does not match bit depth.");
        const std::vector<uint8_t> idx = decodeRle(bits, w, h, four);
        for (int y = 0; y < h; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(topDown ? y : h - 1 - y));
            for (int x = 0; x < w; ++x)
                line[x] = palette[idx[size_t(y) * size_t(w) + size_t(x)]];
        }
        return img;
    }

    // Rows are padded to 4 bytes. A 3-pixel, 24-bit row takes 9 bytes plus padding, giving a
    // stride of 12. Two such rows therefore need 12 + 9 = 21 bytes.
    const size_t stride = ((size_t(w) * bitCount + 31) / 32) * 4;
    // The last row need not carry its padding.
    const size_t needed = stride * size_t(h - 1) + (size_t(w) * bitCount + 7) / 8;
    if (bits.size() < needed)
        throw MetafileError("Metafile bitmap: pixel data is shorter than the bitmap.");

    // Without masks, 16-bit pixels are 5-5-5 and 32-bit pixels are B, G, R, X. The fourth byte
    // counts as alpha only with keepAlpha.
    if (!haveMasks) {
        if (bitCount == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else if (bitCount == 32) {
            masks[0] = 0x00FF0000;
            masks[1] = 0x0000FF00;
            masks[2] = 0x000000FF;
            if (keepAlpha)
                masks[3] = 0xFF000000;
        }
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    const unsigned char* base = reinterpret_cast<const unsigned char*>(bits.data());
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = base + stride * size_t(y);
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(topDown ? y : h - 1 - y));
        for (int x = 0; x < w; ++x) {
            switch (bitCount) {
            // 1-bit pixels are packed with the most significant bit first.
            case 1: line[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
            // 4-bit pixels take the high nibble first.
            case 4: line[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
            case 8: line[x] = palette[row[x]]; break;
            case 16: {
                // 16-bit pixels are little-endian.
                const uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
                line[x] = qRgb(red(v), green(v), blue(v));
                break;
            }
            case 24: line[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
            default: {
                uint32_t v;
                // memcpy reads the pixel without needing an aligned address.
                std::memcpy(&v, row + 4 * x, 4);
                if (masks[3]) {
                    // Premultiplied already, as alpha blending requires; clamp colour to alpha
                    // so a malformed pixel cannot produce an invalid premultiplied value.
                    const int a = alpha(v);
                    line[x] = qRgba(std::min(red(v), a), std::min(green(v), a), std::min(blue(v), a), a);
                } else {
                    line[x] = qRgb(red(v), green(v), blue(v));
                }
            }
            }
        }
    }
    return img;
}

} // namespace

QImage decodeDib(const ByteReader& info, const ByteReader& bits, bool keepAlpha)
{
    // The whole decode runs inside readingMetafile, so every error comes out of the one call the
    // header describes.
    return readingMetafile([&] { return decodeInfoAndBits(info, bits, keepAlpha); });
}

} // namespace tabulo::emf
