/*
 * Maps each conversion format to the file extension its output gets.
 */
#include "output/ConversionFormat.h"

#include <stdexcept>

namespace tabulo {

QString FormatExtension(ConversionFormat format)
{
    switch (format) {
    case ConversionFormat::Jpeg: return QStringLiteral(".jpg");
    case ConversionFormat::Png: return QStringLiteral(".png");
    case ConversionFormat::Bmp: return QStringLiteral(".bmp");
    case ConversionFormat::Svg: return QStringLiteral(".svg");
    case ConversionFormat::Pdf: return QStringLiteral(".pdf");
    }
    // Reached only by a value outside the five enumerators, such as one cast from an unknown int.
    throw std::invalid_argument("Unknown conversion format");
}

} // namespace tabulo
