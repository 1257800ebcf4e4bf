/*
 * Writes the held picture as an uncompressed bottom-up BMP: a 14-byte file header, a 40-byte info
 * header, a colour table for depths up to 8, then the pixel rows. SaveToFile rejects an empty
 * picture, then writeContent streams everything into a SaveFile, which is committed only after the
 * last write, so a throw leaves commit uncalled. fillRows converts the rows into one reused block
 * of about 4 MB, taking either a direct 32-bit path or the picture's own row conversion.
 */
#include "output/BitmapHolder.h"

#include "output/OutputErrors.h"
#include "output/SaveFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace tabulo {

namespace {

void putLe16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void putLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// With a colour table, pixelOffset grows by 4 bytes per entry: 8 bits give 54 + 1024 = 1078.
constexpr std::uint32_t kHeadersSize = 14 + 40;
constexpr std::uint64_t kBlockBytes = std::uint64_t(4) << 20;

std::uint32_t colourCount(int depth)
{
    // Depths 1, 4 and 8 give 2, 16 and 256 table entries; deeper pictures have no table and write
    // 0 colours.
    return depth <= 8 ? (1u << depth) : 0u;
}

} // namespace

void BitmapHolder::Assign(const Bitmap& bitmap)
{
    picture_ = bitmap;
}

void BitmapHolder::SaveToFile(const QString& fileName)
{
    if (picture_.isNull() || picture_.width() <= 0 || picture_.height() <= 0)
        throw EmptyPictureError();
    SaveFile file(fileName);
    writeContent(file);
    file.commit();
}

// Rows y0 to y1 - 1 of the picture (0 = top) in the file's layout, the lowest first.
void BitmapHolder::fillRows(int y0, int y1, std::uint8_t* out, std::uint64_t rowSize) const
{
    const int width = picture_.width();
    const QImage& image = picture_.image();
    const bool fast32 = picture_.bitsPerPixel() == 32 && std::endian::native == std::endian::little;
    // out moves one row on as y moves up the picture, so the block holds its lowest row first.
    for (int y = y1 - 1; y >= y0; --y, out += rowSize) {
        if (fast32) {
            // An RGB32 pixel read as a little-endian word is already B, G, R, A; only the
            // fourth byte has to become the file's zero.
            const auto* src = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                const std::uint32_t v = src[x] & 0x00FFFFFFu;
                std::memcpy(out + 4 * std::size_t(x), &v, 4);
            }
        } else {
            picture_.dibRow(y, out);
        }
    }
}

void BitmapHolder::writeContent(SaveFile& file)
{
    if (picture_.isNull())
        return;

    const int depth = picture_.bitsPerPixel();
    const int height = picture_.height();
    const std::uint32_t colours = colourCount(depth);
    const std::uint32_t pixelOffset = kHeadersSize + 4 * colours;
    const std::uint64_t rowSize = std::uint64_t(picture_.dibRowSize());
    // Computed in 64 bits so the product cannot wrap before the check below.
    const std::uint64_t size = rowSize * std::uint64_t(height);
    // The file's size fields are 32 bits; a bigger pixel array has no valid file.
    if (pixelOffset + size > std::numeric_limits<std::uint32_t>::max())
        throw OutOfResourcesError("Out of system resources");
    // The pixel array goes out in blocks of rows, the picture's bottom first, so that a
    // large picture is never held twice.
    const std::uint64_t blockRows = std::clamp<std::uint64_t>(kBlockBytes / rowSize, 1, std::uint64_t(height));
    // blockRows is at least 1, so a single row wider than 4 MB still fits, and at most height;
    // rowSize 4000 gives 4194304 / 4000 = 1048 rows per block. nothrow turns a failed allocation
    // into a null pointer.
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[blockRows * rowSize]);
    if (!block)
        throw OutOfResourcesError("Out of system resources");

    std::uint8_t fileHeader[14] = {'B', 'M'};
    // The size field is the whole file: headers, table and pixels; bytes 6 to 9 stay zero.
    putLe32(fileHeader + 2, pixelOffset + std::uint32_t(size));
    putLe32(fileHeader + 10, pixelOffset);

    std::uint8_t infoHeader[40] = {};
    putLe32(infoHeader + 0, 40);
    putLe32(infoHeader + 4, std::uint32_t(picture_.width()));
    // A positive height tells readers the rows run from the bottom, the order they are written in.
    putLe32(infoHeader + 8, std::uint32_t(height));
    putLe16(infoHeader + 12, 1);
    putLe16(infoHeader + 14, std::uint32_t(depth));
    putLe32(infoHeader + 20, std::uint32_t(size));
    // Fields left unset stay zero: no compression and no resolution.
    putLe32(infoHeader + 32, colours);

    file.write(fileHeader, sizeof fileHeader);
    file.write(infoHeader, sizeof infoHeader);
    if (colours > 0) {
        const QVector<QRgb> table = picture_.colorTable();
        std::vector<std::uint8_t> entries(4 * std::size_t(colours), 0);
        // A table shorter than the depth allows leaves its missing entries black; the fourth byte
        // of each entry stays zero.
        for (std::uint32_t i = 0; i < colours && i < std::uint32_t(table.size()); ++i) {
            entries[4 * i] = std::uint8_t(qBlue(table[int(i)]));
            entries[4 * i + 1] = std::uint8_t(qGreen(table[int(i)]));
            entries[4 * i + 2] = std::uint8_t(qRed(table[int(i)]));
        }
        file.write(entries.data(), entries.size());
    }
    for (int bottom = height; bottom > 0;) {
        // With height 2500 and 1048 rows per block, the blocks are rows 1452 to 2499, 404 to 1451,
        // then the shorter 0 to 403.
        const int top = int(std::max<std::int64_t>(0, std::int64_t(bottom) - std::int64_t(blockRows)));
        fillRows(top, bottom, block.get(), rowSize);
        file.write(block.get(), std::size_t(std::uint64_t(bottom - top) * rowSize));
        bottom = top;
    }
}

} // namespace tabulo
