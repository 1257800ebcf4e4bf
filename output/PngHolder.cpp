/*
 * Turns a picture into a PNG chunk list and writes it after the signature. Assign picks the colour
 * model and keeps IHDR, PLTE for indexed pictures, IDAT and IEND, with header_ pointing into that
 * list. Each save walks the list in order, and IDAT compresses the pixels anew every time.
 */
#include "output/PngHolder.h"

#include "output/OutputErrors.h"
#include "output/PngChunks.h"
#include "output/SaveFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tabulo {

namespace {

const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

} // namespace

PngHolder::PngHolder() = default;
PngHolder::~PngHolder() = default;

void PngHolder::SetDeflateLevel(int level)
{
    // Zlib levels run from 0 to 9; for example, 12 becomes 9 and -1 becomes 0.
    deflateLevel_ = std::clamp(level, 0, 9);
}

void PngHolder::SetIdatPayloadLimit(std::uint32_t limit)
{
    idatPayloadLimit_ = std::max<std::uint32_t>(limit, 65535);
}

void PngHolder::Assign(const Bitmap& bitmap)
{
    // Cleared first so that a picture without pixels, or a failed conversion, leaves the holder
    // empty.
    chunks_.clear();
    header_ = nullptr;
    // A picture without pixels has no valid PNG header (width and height must be at
    // least 1): the holder stays empty, as before its first assignment.
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0)
        return;

    const int bpp = bitmap.bitsPerPixel();
    auto header = std::make_unique<TChunkIHDR>(*this);
    // 16, 24 and 32 bits become 8-bit truecolour (type 2); lower depths become indexed colour
    // (type 3) at their own bit depth.
    if (bpp >= 16) {
        // 32 and 24 bits are read in place at every save; 16 bits go through Qt's 24-bit
        // conversion once, here.
        Bitmap picture = bitmap;
        if (bpp == 16) {
            try {
                picture = bitmap.convertedTo(24);
            } catch (const BitmapError&) {
                throw OutOfMemoryError();
            }
        }
        header->SetImage(picture, 8, 2);
    } else {
        header->SetImage(bitmap, std::uint8_t(bpp), 3);
        header->colourTable = bitmap.colorTable();
    }

    // Built in a local list and moved in only at the end, so a throw on the way leaves the cleared
    // holder with no chunks.
    std::vector<std::unique_ptr<TChunk>> chunks;
    TChunkIHDR* headerChunk = header.get();
    chunks.push_back(std::move(header));
    if (headerChunk->hasPalette) {
        auto palette = std::make_unique<TChunkPLTE>(*this);
        // The palette is padded to the full 2^depth entries, for example 16 for 4 bits, with black
        // for colours the table lacks.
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

Bitmap PngHolder::picture() const
{
    return header_ ? header_->picture() : Bitmap();
}

void PngHolder::SaveToFile(const QString& fileName)
{
    if (!header_)
        throw EmptyPictureError();
    SaveFile file(fileName);
    writeContent(file);
    file.commit();
}

void PngHolder::writeContent(ByteSink& file)
{
    if (!header_)
        throw EmptyPictureError();
    file.write(kSignature, sizeof kSignature);
    for (const auto& chunk : chunks_)
        chunk->SaveToStream(file);
}

} // namespace tabulo
