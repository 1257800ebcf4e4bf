#pragma once

#include "platform/emf/EmfReader.h"

#include <QImage>

namespace tabulo::emf {

// Decodes a device-independent bitmap (its info header and colour table in `info`, its
// pixels in `bits`) into a 32-bit image. 1, 4, 8, 16, 24 and 32 bits per pixel; uncompressed,
// bit fields, RLE4, RLE8, and embedded JPEG or PNG. With `keepAlpha` the fourth byte of 32-bit
// pixels is kept as alpha (premultiplied, as alpha blending expects); otherwise the image is
// opaque. Throws MetafileError when a size or offset does not fit.
QImage decodeDib(const ByteReader& info, const ByteReader& bits, bool keepAlpha = false);

// Pixel counts above this are refused: a metafile could otherwise ask for gigabytes.
constexpr int64_t kMaxDibPixels = int64_t(1) << 26;

} // namespace tabulo::emf
