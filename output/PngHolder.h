#pragma once

#include "output/RowFilter.h"
#include "platform/Bitmap.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace tabulo {

class ByteSink;
class TChunk;
class TChunkIHDR;

enum class PngInterlacing : std::uint8_t { None = 0, Adam7 = 1 };

// Keeps a picture as the chunk list of a PNG file and writes it, compressing at every save.
class PngHolder {
public:
    PngHolder();
    ~PngHolder();
    PngHolder(const PngHolder&) = delete;
    PngHolder& operator=(const PngHolder&) = delete;

    // Takes the picture, sharing its pixel store (a 16-bit picture is converted to 24 bits
    // here; throws OutOfMemoryError when that copy cannot be had, and the holder is then
    // empty). The image data is made from it at every save.
    void Assign(const Bitmap& bitmap);
    // Creates or replaces the file. Throws on failure and then leaves no file behind.
    void SaveToFile(const QString& fileName);
    // Writes the bytes SaveToFile would write into sink (a file can then be encoded before
    // it is created). Throws what the encoder throws.
    void WriteTo(ByteSink& sink) { writeContent(sink); }

    // Settings; the program keeps their defaults.
    PngFilterSet RowFilterSet() const { return rowFilterSet_; }
    void SetRowFilterSet(PngFilterSet filters) { rowFilterSet_ = filters; }
    int DeflateLevel() const { return deflateLevel_; }
    void SetDeflateLevel(int level);
    std::uint32_t IdatPayloadLimit() const { return idatPayloadLimit_; }
    // Values below 65535 are raised to 65535.
    void SetIdatPayloadLimit(std::uint32_t limit);
    PngInterlacing Interlacing() const { return interlacing_; }
    void SetInterlacing(PngInterlacing interlacing) { interlacing_ = interlacing; }

    // The picture the image data is made from; empty while the holder is empty.
    Bitmap picture() const;

    const std::vector<std::unique_ptr<TChunk>>& chunks() const { return chunks_; }
    // The header chunk, null while the holder is empty.
    const TChunkIHDR* header() const { return header_; }

private:
    void writeContent(ByteSink& file);

    PngFilterSet rowFilterSet_{PngFilter::Sub};
    int deflateLevel_ = 7;
    std::uint32_t idatPayloadLimit_ = 65535;
    PngInterlacing interlacing_ = PngInterlacing::None;
    std::vector<std::unique_ptr<TChunk>> chunks_;
    TChunkIHDR* header_ = nullptr;
};

} // namespace tabulo
