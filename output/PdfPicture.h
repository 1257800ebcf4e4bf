#pragma once

#include <QSize>
#include <QString>

#include <functional>

class QPainter;

namespace tabulo {

class ByteSink;

// Paints into a one-page PDF whose page is the given pixel size in points (a pixel is a
// point, as in the raster pictures at 100 per cent) and writes it to sink. Text painted with
// drawText stays text, its fonts embedded with the mapping back to the characters, so a
// reader can search and copy it. Throws what the sink throws, and std::runtime_error when
// the PDF cannot be made.
void WritePdf(const QSize& size, const QString& title, const std::function<void(QPainter&)>& paint, ByteSink& sink);

} // namespace tabulo
