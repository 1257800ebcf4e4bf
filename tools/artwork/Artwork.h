#pragma once

#include <QColor>
#include <QImage>
#include <QRgb>

namespace artwork {

// Every glyph's transparent pixels carry this colour, bottom-left pixel included.
constexpr QRgb kKeyColour = 0xFFFF00FF;

// The toolbar purple behind the glyphs, which the 24-bit glyphs are blended onto.
const QColor kToolbarPurple(116, 60, 98);

// Skin (24-bit).
QImage titleStrip(const QImage& captionCells); // ImageTop, 799 x 37
QImage captionCells();                         // ImageM, 101 x 93
QImage leftBorder();                           // Image9, 4 x 15
QImage rightBorder();                          // Image10, 4 x 15
QImage bottomBar();                            // Image2, 700 x 38
QImage toolbarBackground();                    // Image3, 700 x 73
QImage listTexture();                          // ImageBk, 19 x 16
QImage settingsBackground();                   // 4 x 33 teal

// Glyphs, drawn with alpha; the writer decides how transparency is kept.
QImage glyphAdd();          // green plus
QImage glyphAddFolder();    // folder with plus
QImage glyphRemove();       // minus bar
QImage glyphRemoveAll();    // folder
QImage glyphCheck();        // tick
QImage glyphSetting();      // gear and screwdriver
QImage glyphConvert();      // files with arrow
QImage glyphFormatArrow();  // 10 x 10 red down arrow
QImage glyphStop();         // red pause sign
QImage glyphHelp();         // question mark
QImage glyphHome();         // house
QImage glyphBrowseFolder(); // 24 x 24 open folder

QImage applicationIcon(int size); // 16 or 32

// Painting helpers shared by the drawing files.
QImage transparentCanvas(int width, int height);
// The picture over a plain colour, transparent pixels replaced by the key colour.
QImage flattenOnto(const QImage& glyph, const QColor& background);

} // namespace artwork
