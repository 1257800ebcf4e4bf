/*
 * Maps a toolbar button's name to its glyph and loads it.
 */
#include "app/Glyphs.h"

#include "resources/Artwork.h"

namespace tabulo {

QImage ToolbarGlyph(const QString& button)
{
    return artwork::loadGlyph(artwork::toolbarGlyph(button));
}

} // namespace tabulo
