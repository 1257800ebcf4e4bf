#pragma once

#include "output/ConversionFormat.h"

#include "platform/Bitmap.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace tabulo {

// A worksheet's picture made ready to be written: a PNG or JPEG encoded into memory (so
// that the encoding may run before the file's turn to be written comes), a BMP kept as
// pixels (its writer streams them), a vector document as its bytes.
class EncodedPicture {
public:
    // Encodes a raster picture in the format; for BMP the pixels are kept as they are.
    static EncodedPicture encode(Bitmap picture, ConversionFormat format);
    // Bytes already encoded, a vector document's.
    static EncodedPicture ofBytes(std::vector<std::uint8_t> bytes);

    // Writes the file whole or not at all; throws WriteError (or what the BMP writer
    // throws) when it cannot.
    void save(const QString& fileName) const;

private:
    bool asPixels_ = false; // BMP
    Bitmap pixels_;
    std::vector<std::uint8_t> bytes_; // the others
};

} // namespace tabulo
