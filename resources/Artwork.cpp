#include "resources/Artwork.h"

namespace tabulo::artwork {

QImage keyedGlyph(const QImage& glyph)
{
    if (glyph.isNull())
        return glyph;
    QImage keyed = glyph.convertToFormat(QImage::Format_ARGB32);
    // Compare colours without alpha: a file read without its alpha channel and one read
    // with it must give the same shape.
    const QRgb key = keyed.pixel(0, keyed.height() - 1) & RGB_MASK;
    for (int y = 0; y < keyed.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x) {
            if ((row[x] & RGB_MASK) == key)
                row[x] = 0;
        }
    }
    return keyed;
}

QImage loadGlyph(const QString& path)
{
    return keyedGlyph(QImage(path));
}

} // namespace tabulo::artwork
