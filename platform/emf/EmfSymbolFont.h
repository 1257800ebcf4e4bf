#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

namespace tabulo::emf {

// Faces written in their own symbol encoding rather than in Unicode (Symbol, Wingdings 1 to
// 3, Webdings, MT Extra, Monotype Sorts) are not drawn by the office with whatever
// fontconfig answers for them: it recodes their codes to the characters of the symbol face
// it ships, OpenSymbol, and draws those. Symbol and MT Extra are recoded in any character
// set, the others only in the symbol set (SYMBOL_CHARSET, which an .xls keeps for such
// runs); in an ordinary set a Wingdings code is drawn as the character it is, "§" for 0xA7.
// The tables are what the installed office draws (tools/measure-symbol-recoding.py).

// The recoding of text in this face and character set, or null where the office draws the
// text as it is.
struct SymbolRecodingTable;
const SymbolRecodingTable* symbolRecodingFor(const QString& face, uint8_t charSet);

// The character the office draws for a code of the table's face. Codes come either as bytes
// (0x20..0xFF) or moved to the private-use row U+F020..U+F0FF, as Windows hands over a
// symbol font's codes in UTF-16; anything else, and the codes the office draws as they came,
// come back unchanged.
char16_t recodedSymbolCode(const SymbolRecodingTable& table, char16_t unit);

// Recodes a run of text in this face and set in place, one unit for one unit so that
// per-unit advances still apply; whether it did, in which case the run is drawn in
// kSymbolFallbackFace.
bool recodeSymbolText(const QString& face, uint8_t charSet, QVector<uint16_t>& units);

// The symbol face the office ships and draws recoded text with.
inline constexpr char16_t kSymbolFallbackFace[] = u"OpenSymbol";

} // namespace tabulo::emf
