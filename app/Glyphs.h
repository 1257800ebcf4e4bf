#pragma once

#include <QImage>
#include <QString>

namespace tabulo {

// Every pixel of the bottom-left pixel's colour made transparent, the toolbar's glyph
// convention. A null image stays null.
QImage KeyedGlyph(const QImage& glyph);

// The toolbar glyph of a button ("SpeedButton3"...): the embedded artwork when the program
// carries it, else a simple picture drawn here, so the toolbar is never blank.
QImage ToolbarGlyph(const QString& button);

// The window's skin and settings pictures by resource path, or a plain one of the given
// size and colour when the artwork is not embedded.
QImage SkinPicture(const QString& path, QSize fallbackSize, QColor fallbackColour);

} // namespace tabulo
