#include "PngHolder.h"

#include "OutputErrors.h"
#include "PngChunks.h"
#include "SaveFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tabulo {

namespace {

const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Copies the picture into the header's pixel memory (bottom-up; 24-bit B, G, R for
// truecolour, packed indices for indexed colour).
void copyPixels(const Bitmap& bitmap, TChunkIHDR& header)
{
    const int width = bitmap.width();
    const int height = bitmap.height();
    if (bitmap.bitsPerPixel() == 32 && bitmap.image().format() == QImage::Format_RGB32) {
        for (int y = 0; y < height; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(bitmap.image().constScanLine(y));
            std::uint8_t* out = header.memoryRow(std::uint32_t(height - 1 - y));
            for (int x = 0; x < width; ++x, out += 3) {
                out[0] = std::uint8_t(qBlue(src[x]));
                out[1] = std::uint8_t(qGreen(src[x]));
                out[2] = std::uint8_t(qRed(src[x]));
            }
        }
        return;
    }
    // 16-bit pictures go through Qt's 24-bit conversion; 24-bit and palette pictures
    // already give their rows in the memory's layout.
    Bitmap source = bitmap.bitsPerPixel() == 16 ? bitmap.convertedTo(24) : bitmap;
    if (source.isNull())
        throw OutOfMemoryError();
    for (int y = 0; y < height; ++y)
        source.dibRow(y, header.memoryRow(std::uint32_t(height - 1 - y)));
    if (header.hasPalette)
        header.colourTable = source.colorTable();
}

} // namespace

PngHolder::PngHolder() = default;
PngHolder::~PngHolder() = default;

void PngHolder::SetDeflateLevel(int level)
{
    deflateLevel_ = std::clamp(level, 0, 9);
}

void PngHolder::SetIdatPayloadLimit(std::uint32_t limit)
{
    idatPayloadLimit_ = std::max<std::uint32_t>(limit, 65535);
}

void PngHolder::Assign(const Bitmap& bitmap)
{
    chunks_.clear();
    header_ = nullptr;
    // A picture without pixels has no valid PNG header (width and height must be at
    // least 1): the holder stays empty, as before its first assignment.
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0)
        return;

    const int bpp = bitmap.bitsPerPixel();
    auto header = std::make_unique<TChunkIHDR>(*this);
    if (bpp >= 16)
        header->PrepareImage(std::uint32_t(bitmap.width()), std::uint32_t(bitmap.height()), 8, 2);
    else
        header->PrepareImage(std::uint32_t(bitmap.width()), std::uint32_t(bitmap.height()),
                             std::uint8_t(bpp), 3);
    copyPixels(bitmap, *header);

    std::vector<std::unique_ptr<TChunk>> chunks;
    TChunkIHDR* headerChunk = header.get();
    chunks.push_back(std::move(header));
    if (headerChunk->hasPalette) {
        auto palette = std::make_unique<TChunkPLTE>(*this);
        palette->entryCount = 1 << bpp;
        headerChunk->colourTable.resize(palette->entryCount, qRgb(0, 0, 0));
        headerChunk->palette = headerChunk->colourTable;
        chunks.push_back(std::move(palette));
    }
    chunks.push_back(std::make_unique<TChunkIDAT>(*this));
    chunks.push_back(std::make_unique<TChunkIEND>(*this));
    chunks_ = std::move(chunks);
    header_ = headerChunk;
}

void PngHolder::SaveToFile(const QString& fileName)
{
    SaveFile file(fileName);
    writeContent(file);
    file.commit();
}

void PngHolder::writeContent(SaveFile& file)
{
    file.write(kSignature, sizeof kSignature);
    for (const auto& chunk : chunks_)
        chunk->SaveToStream(file);
}

} // namespace tabulo
