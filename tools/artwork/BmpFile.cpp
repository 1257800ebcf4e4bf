/*
 * Serialises a QImage by hand into the byte layout of a Windows bitmap, collecting everything in a
 * byte vector that is written to disk in one call at the end. Each writer emits the 14-byte file
 * header through putFileHeader, then its own info header, then the pixel rows from the bottom row
 * up. All multi-byte fields go through put16 and put32, which write them little-endian. A file
 * that cannot be opened, written in full or flushed raises std::runtime_error naming the path.
 */
#include "BmpFile.h"

#include <QFile>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace artwork {
namespace {

// Little-endian, low byte first: 0x0118 becomes 18 01.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}

// Little-endian: 0x12345678 becomes 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xFF);
}

void save(const std::vector<std::uint8_t>& bytes, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot create " + path.toStdString());
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size || !file.flush())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The pixel data starts straight after both headers, so with the 40-byte header the offset is 14 +
// 40 = 54. The total file size adds the pixel bytes to that.
void putFileHeader(std::vector<std::uint8_t>& out, std::uint32_t headerSize, std::uint32_t imageSize)
{
    out.push_back('B');
    out.push_back('M');
    put32(out, 14 + headerSize + imageSize);
    put32(out, 0);
    put32(out, 14 + headerSize);
}

} // namespace

void writeBmp24(const QImage& source, const QString& path)
{
    // Converting to RGB32 gives every scanline one 32-bit QRgb per pixel, whatever format the
    // source had.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    // Each row is padded up to a multiple of 4 bytes. For width 101 that is (2424 + 31) / 32 * 4 =
    // 304 bytes: 303 bytes of pixels and one byte of padding.
    const std::uint32_t stride = ((w * 24 + 31) / 32) * 4;
    std::vector<std::uint8_t> out;
    putFileHeader(out, 40, stride * h);
    put32(out, 40);
    put32(out, w);
    put32(out, h);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0); // BI_RGB
    put32(out, stride * h);
    put32(out, 3780); // 96 dpi
    put32(out, 3780);
    put32(out, 0);
    put32(out, 0);
    // A positive height means the bitmap is stored bottom-up, so the last scanline goes first.
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint32_t written = 0;
        for (int x = 0; x < w; ++x, written += 3) {
            out.push_back(qBlue(row[x]));
            out.push_back(qGreen(row[x]));
            out.push_back(qRed(row[x]));
        }
        for (; written < stride; ++written)
            out.push_back(0);
    }
    save(out, path);
}

void writeBmp32(const QImage& source, const QString& path, QRgb key)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    // At 4 bytes per pixel every row is already a multiple of 4 bytes, so no padding is needed.
    const std::uint32_t imageSize = std::uint32_t(w) * h * 4;
    std::vector<std::uint8_t> out;
    putFileHeader(out, 124, imageSize);
    put32(out, 124);
    put32(out, w);
    put32(out, h);
    put16(out, 1);
    put16(out, 32);
    put32(out, 3); // BI_BITFIELDS
    put32(out, imageSize);
    put32(out, 3780);
    put32(out, 3780);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0x00FF0000); // red mask
    put32(out, 0x0000FF00);
    put32(out, 0x000000FF);
    put32(out, 0xFF000000);         // alpha mask
    put32(out, 0x73524742);         // 'sRGB'
    // Nine endpoint values and three gamma values are written as zeros.
    for (int i = 0; i < 9 + 3; ++i) // endpoints and gamma, unused for sRGB
        put32(out, 0);
    put32(out, 4); // LCS_GM_IMAGES
    // These are the profile data offset, profile size and reserved fields, all zero because no
    // profile is embedded.
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // Only fully transparent pixels change. They keep alpha 0 but take the key's RGB, so a
            // partly transparent edge pixel keeps its own colour.
            const QRgb p = qAlpha(row[x]) == 0 ? (key & 0x00FFFFFF) : row[x];
            out.push_back(qBlue(p));
            out.push_back(qGreen(p));
            out.push_back(qRed(p));
            out.push_back(qAlpha(p));
        }
    }
    save(out, path);
}

} // namespace artwork
