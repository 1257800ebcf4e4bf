#pragma once

#include <QString>

namespace tabulo {

// The target format of a run; the numbers are the window's format menu's.
enum class ConversionFormat : int {
    Jpeg = 1, // ".jpg", written by JpegHolder
    Png = 2,  // ".png", written by PngHolder
    Bmp = 3,  // ".bmp", written by BitmapHolder
    // Vector pictures, on the command line only: the metafile played into an SVG document
    // or a PDF page of the framed size, text kept as text.
    Svg = 4, // ".svg"
    Pdf = 5, // ".pdf"
};

// True for the formats drawn as vectors rather than into a bitmap.
inline bool IsVectorFormat(ConversionFormat format)
{
    return format == ConversionFormat::Svg || format == ConversionFormat::Pdf;
}

// ".jpg", ".png", ".bmp", ".svg" or ".pdf".
QString FormatExtension(ConversionFormat format);

} // namespace tabulo
