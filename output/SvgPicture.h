#pragma once

#include <QSize>

#include <functional>

class QPainter;

namespace tabulo {

class ByteSink;

// Paints into an SVG document of the given pixel size (view box = width x height, one user
// unit per pixel) and writes it to sink. Text painted with drawText stays text: one <text>
// element per run of neighbouring characters on one baseline in one font and colour, each
// character at its own x. Fills and strokes share CSS classes, clip paths and images are
// written once and referred to. Throws what the sink throws.
void WriteSvg(const QSize& size, const std::function<void(QPainter&)>& paint, ByteSink& sink);

} // namespace tabulo
