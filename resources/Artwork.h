#pragma once

#include <QImage>
#include <QString>

// The pictures of the window's skin, its toolbar glyphs, the settings dialog and the
// application icon, embedded in the program (resources/tabulo.qrc). Linking
// tabulo_resources is enough to make the ":/..." paths below available.
namespace tabulo::artwork {

// Skin bitmaps, uncompressed 24-bit.
inline const QString kImageTop = QStringLiteral(":/skin/ImageTop.bmp"); // 799 x 37 title strip
inline const QString kImageM = QStringLiteral(":/skin/ImageM.bmp");     // 101 x 93 caption cells
inline const QString kImageBk = QStringLiteral(":/skin/ImageBk.bmp");   // 19 x 16 list texture
inline const QString kImage9 = QStringLiteral(":/skin/Image9.bmp");     // 4 x 15 left border
inline const QString kImage10 = QStringLiteral(":/skin/Image10.bmp");   // 4 x 15 right border
inline const QString kImage2 = QStringLiteral(":/skin/Image2.bmp");     // 700 x 38 bottom bar
inline const QString kImage3 = QStringLiteral(":/skin/Image3.bmp");     // 700 x 73 toolbar

// Toolbar glyphs, 32 x 32 (SpeedButton2's arrow 10 x 10), named after their buttons.
// 32-bit with alpha, except SpeedButton5 and SpeedButton11 (24-bit). In every one the
// bottom-left pixel's colour is the transparent colour.
inline QString toolbarGlyph(const QString& button)
{
    return QStringLiteral(":/glyphs/%1.bmp").arg(button);
}

// Settings dialog: the 4 x 33 teal background and the 24 x 24 browse folder glyph.
inline const QString kSettingsBackground = QStringLiteral(":/settings/Image1.bmp");
inline const QString kSettingsFolder = QStringLiteral(":/settings/SpeedButton1.bmp");

// The application icon, 32-bit, at 16 and 32 pixels.
inline const QString kIcon16 = QStringLiteral(":/icons/tabulo-16.png");
inline const QString kIcon32 = QStringLiteral(":/icons/tabulo-32.png");

// A glyph ready to paint: every pixel of the bottom-left pixel's colour becomes
// transparent (the glyph convention of the toolbar), whatever alpha the file carried.
// A null image stays null.
QImage keyedGlyph(const QImage& glyph);

// Loads a glyph from the resources and keys it as above; null when the path is unknown.
QImage loadGlyph(const QString& path);

} // namespace tabulo::artwork
