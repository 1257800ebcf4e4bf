#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

namespace tabulo::emf {

// Whether text in this face is written in the Symbol font's own encoding (Greek letters,
// arrows, the bullet...) rather than in Unicode.
bool isSymbolEncodedFace(const QString& face);

// The Unicode character a code of the Symbol font stands for. Codes come either as bytes
// (0x20..0xFF, text written with single-byte codes) or moved to the private-use row
// U+F020..U+F0FF, as Windows hands over a symbol font's codes in UTF-16; anything else, and
// the few codes the encoding leaves undefined, come back unchanged.
char16_t unicodeForSymbolCode(char16_t unit);

// Turns a run of Symbol-encoded code units into the characters they stand for, in place;
// one unit stays one unit, so per-unit advances still apply.
void decodeSymbolText(QVector<uint16_t>& units);

// Whether a font of this face and character set is a Wingdings font in its own symbol
// encoding. The office tells it by the set (SYMBOL_CHARSET, which an .xls keeps for its
// Symbol and Wingdings runs): in the same face with an ordinary set it draws the codes as
// the characters they are, "§" for 0xA7, as we do.
bool isWingdingsEncodedFont(const QString& face, uint8_t charSet);

// The Unicode character a Wingdings code used as a bullet stands for (0xA7 the small black
// square, 0xD8 the arrowhead...), as bytes or moved to U+F020..U+F0FF; any other code comes
// back unchanged.
char16_t unicodeForWingdingsCode(char16_t unit);

// Turns a run of Wingdings codes into the characters they stand for, in place; one unit
// stays one unit. Whether any was turned.
bool decodeWingdingsText(QVector<uint16_t>& units);

// The face the office draws Wingdings and Symbol characters with when the face itself is
// not installed (it ships it, and it holds every character the two decodings give).
inline constexpr char16_t kSymbolFallbackFace[] = u"OpenSymbol";

} // namespace tabulo::emf
