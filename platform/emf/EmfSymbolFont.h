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

} // namespace tabulo::emf
