#pragma once

#include "platform/Bitmap.h"

#include <QRgb>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

namespace tabulo {

class PngHolder;
class ByteSink;

// One chunk of a PNG file held by a PngHolder. The base writes the chunk as the format
// lays it out (big-endian data length, type, data, CRC over type and data); each kind
// fills its data from the owner's state before that.
class TChunk {
public:
    explicit TChunk(PngHolder& owner) : owner_(owner) {}
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // The four letters of the chunk type.
    virtual const char* type() const = 0;
    virtual void SaveToStream(ByteSink& file);

    const std::vector<std::uint8_t>& data() const { return data_; }

protected:
    PngHolder& owner_;
    std::vector<std::uint8_t> data_;
};

// The header; it also holds the image's pixels: the picture it was given, shared with
// whoever else holds it (nothing is copied), read row by row while the image data is
// written.
class TChunkIHDR : public TChunk {
public:
    static constexpr const char* kType = "IHDR";
    using TChunk::TChunk;
    const char* type() const override { return kType; }
    void SaveToStream(ByteSink& file) override;

    // Sets the header fields and takes the picture, whose depth must suit them: 32 or 24
    // bits for truecolour, bitDepth bits with a colour table for indexed colour.
    void SetImage(const Bitmap& picture, std::uint8_t bitDepth, std::uint8_t colourType);

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 8;
    std::uint8_t colourType = 2;
    std::uint8_t compressionMethod = 0;
    std::uint8_t filterMethod = 0;
    std::uint8_t interlaceMethod = 0;
    bool hasPalette = false;
    QVector<QRgb> palette;

    bool isTruecolour() const { return colourType == 2; }
    const Bitmap& picture() const { return picture_; }
    // The colour table of the picture (indexed colour).
    QVector<QRgb> colourTable;

private:
    Bitmap picture_;
};

class TChunkPLTE : public TChunk {
public:
    static constexpr const char* kType = "PLTE";
    using TChunk::TChunk;
    const char* type() const override { return kType; }
    void SaveToStream(ByteSink& file) override;

    // Palette entries to write; 0 takes the pixel memory's colour count.
    int entryCount = 0;
};

// Holds nothing between saves: while it writes it filters and compresses the pixel
// memory into one zlib stream, cut into chunks of the owner's IdatPayloadLimit.
class TChunkIDAT : public TChunk {
public:
    static constexpr const char* kType = "IDAT";
    using TChunk::TChunk;
    const char* type() const override { return kType; }
    void SaveToStream(ByteSink& file) override;
};

class TChunkIEND : public TChunk {
public:
    static constexpr const char* kType = "IEND";
    using TChunk::TChunk;
    const char* type() const override { return kType; }
};

} // namespace tabulo
