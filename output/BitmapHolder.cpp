#include "BitmapHolder.h"

#include "OutputErrors.h"
#include "SaveFile.h"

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

constexpr std::uint32_t kHeadersSize = 14 + 40;

std::uint32_t colourCount(int depth)
{
    return depth <= 8 ? (1u << depth) : 0u;
}

} // namespace

void BitmapHolder::Assign(const Bitmap& bitmap)
{
    picture_ = bitmap;
    dib_.reset();
    dibSize_ = 0;
}

void BitmapHolder::SaveToFile(const QString& fileName)
{
    SaveFile file(fileName);
    writeContent(file);
    file.commit();
}

void BitmapHolder::makeDeviceIndependentCopy()
{
    const int width = picture_.width();
    const int height = picture_.height();
    const std::uint64_t rowSize = std::uint64_t(picture_.dibRowSize());
    const std::uint64_t size = rowSize * std::uint64_t(height);
    // The file's size fields are 32 bits; a bigger pixel array has no valid file.
    const std::uint64_t fileSize = kHeadersSize + 4ull * colourCount(picture_.bitsPerPixel()) + size;
    if (fileSize > std::numeric_limits<std::uint32_t>::max())
        throw OutOfResourcesError("Out of system resources");
    std::unique_ptr<std::uint8_t[]> dib(new (std::nothrow) std::uint8_t[size]);
    if (!dib)
        throw OutOfResourcesError("Out of system resources");

    const QImage& image = picture_.image();
    const bool fast32 = picture_.bitsPerPixel() == 32 && std::endian::native == std::endian::little;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = dib.get() + std::uint64_t(height - 1 - y) * rowSize;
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
    dib_ = std::move(dib);
    dibSize_ = size;
}

void BitmapHolder::writeContent(SaveFile& file)
{
    if (picture_.isNull())
        return;
    if (!dib_)
        makeDeviceIndependentCopy();

    const int depth = picture_.bitsPerPixel();
    const std::uint32_t colours = colourCount(depth);
    const std::uint32_t pixelOffset = kHeadersSize + 4 * colours;

    std::uint8_t fileHeader[14] = {'B', 'M'};
    putLe32(fileHeader + 2, pixelOffset + std::uint32_t(dibSize_));
    putLe32(fileHeader + 10, pixelOffset);

    std::uint8_t infoHeader[40] = {};
    putLe32(infoHeader + 0, 40);
    putLe32(infoHeader + 4, std::uint32_t(picture_.width()));
    putLe32(infoHeader + 8, std::uint32_t(picture_.height()));
    putLe16(infoHeader + 12, 1);
    putLe16(infoHeader + 14, std::uint32_t(depth));
    putLe32(infoHeader + 20, std::uint32_t(dibSize_));
    putLe32(infoHeader + 32, colours);

    file.write(fileHeader, sizeof fileHeader);
    file.write(infoHeader, sizeof infoHeader);
    if (colours > 0) {
        const QVector<QRgb> table = picture_.colorTable();
        std::vector<std::uint8_t> entries(4 * std::size_t(colours), 0);
        for (std::uint32_t i = 0; i < colours && i < std::uint32_t(table.size()); ++i) {
            entries[4 * i] = std::uint8_t(qBlue(table[int(i)]));
            entries[4 * i + 1] = std::uint8_t(qGreen(table[int(i)]));
            entries[4 * i + 2] = std::uint8_t(qRed(table[int(i)]));
        }
        file.write(entries.data(), entries.size());
    }
    file.write(dib_.get(), std::size_t(dibSize_));
}

} // namespace tabulo
