#pragma once

#include <QImage>
#include <QString>

namespace tabulo {

// The toolbar glyph of a button ("SpeedButton3"...), keyed: every pixel of its bottom-left
// pixel's colour transparent. Null for a button without a glyph.
QImage ToolbarGlyph(const QString& button);

} // namespace tabulo
