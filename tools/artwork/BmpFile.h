#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

namespace artwork {

// An uncompressed 24-bit bitmap (the plain 40-byte header), as the skin pictures are kept.
void writeBmp24(const QImage& image, const QString& path);

// A 32-bit bitmap with an alpha channel (version 5 header, bit-field masks, sRGB), as the
// glyphs are kept. Fully transparent pixels carry the key colour so that a reader which
// ignores alpha and keys on the bottom-left pixel still sees the same shape.
void writeBmp32(const QImage& image, const QString& path, QRgb key);

} // namespace artwork
