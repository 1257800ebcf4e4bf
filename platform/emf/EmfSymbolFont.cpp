#include "platform/emf/EmfSymbolFont.h"

#include "formats/EmfRecordTypes.h"

namespace tabulo::emf {

namespace {

// The Symbol font's codes 0x20..0xFF as Unicode; 0 where the encoding defines no character.
constexpr char16_t kSymbolToUnicode[224] = {
    // 0x20
    0x0020,
    0x0021,
    0x2200,
    0x0023,
    0x2203,
    0x0025,
    0x0026,
    0x220B,
    0x0028,
    0x0029,
    0x2217,
    0x002B,
    0x002C,
    0x2212,
    0x002E,
    0x002F,
    // 0x30
    0x0030,
    0x0031,
    0x0032,
    0x0033,
    0x0034,
    0x0035,
    0x0036,
    0x0037,
    0x0038,
    0x0039,
    0x003A,
    0x003B,
    0x003C,
    0x003D,
    0x003E,
    0x003F,
    // 0x40
    0x2245,
    0x0391,
    0x0392,
    0x03A7,
    0x0394,
    0x0395,
    0x03A6,
    0x0393,
    0x0397,
    0x0399,
    0x03D1,
    0x039A,
    0x039B,
    0x039C,
    0x039D,
    0x039F,
    // 0x50
    0x03A0,
    0x0398,
    0x03A1,
    0x03A3,
    0x03A4,
    0x03A5,
    0x03C2,
    0x03A9,
    0x039E,
    0x03A8,
    0x0396,
    0x005B,
    0x2234,
    0x005D,
    0x22A5,
    0x005F,
    // 0x60
    0x203E,
    0x03B1,
    0x03B2,
    0x03C7,
    0x03B4,
    0x03B5,
    0x03C6,
    0x03B3,
    0x03B7,
    0x03B9,
    0x03D5,
    0x03BA,
    0x03BB,
    0x03BC,
    0x03BD,
    0x03BF,
    // 0x70
    0x03C0,
    0x03B8,
    0x03C1,
    0x03C3,
    0x03C4,
    0x03C5,
    0x03D6,
    0x03C9,
    0x03BE,
    0x03C8,
    0x03B6,
    0x007B,
    0x007C,
    0x007D,
    0x223C,
    0,
    // 0x80
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0x90
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0xA0
    0x20AC,
    0x03D2,
    0x2032,
    0x2264,
    0x2044,
    0x221E,
    0x0192,
    0x2663,
    0x2666,
    0x2665,
    0x2660,
    0x2194,
    0x2190,
    0x2191,
    0x2192,
    0x2193,
    // 0xB0
    0x00B0,
    0x00B1,
    0x2033,
    0x2265,
    0x00D7,
    0x221D,
    0x2202,
    0x2022,
    0x00F7,
    0x2260,
    0x2261,
    0x2248,
    0x2026,
    0x23D0,
    0x23AF,
    0x21B5,
    // 0xC0
    0x2135,
    0x2111,
    0x211C,
    0x2118,
    0x2297,
    0x2295,
    0x2205,
    0x2229,
    0x222A,
    0x2283,
    0x2287,
    0x2284,
    0x2282,
    0x2286,
    0x2208,
    0x2209,
    // 0xD0
    0x2220,
    0x2207,
    0x00AE,
    0x00A9,
    0x2122,
    0x220F,
    0x221A,
    0x22C5,
    0x00AC,
    0x2227,
    0x2228,
    0x21D4,
    0x21D0,
    0x21D1,
    0x21D2,
    0x21D3,
    // 0xE0
    0x25CA,
    0x2329,
    0x00AE,
    0x00A9,
    0x2122,
    0x2211,
    0x239B,
    0x239C,
    0x239D,
    0x23A1,
    0x23A2,
    0x23A3,
    0x23A7,
    0x23A8,
    0x23A9,
    0x23AA,
    // 0xF0
    0,
    0x232A,
    0x222B,
    0x2320,
    0x23AE,
    0x2321,
    0x239E,
    0x239F,
    0x23A0,
    0x23A4,
    0x23A5,
    0x23A6,
    0x23AB,
    0x23AC,
    0x23AD,
    0,
};

// Wingdings codes that documents use as bullets and list marks, with the characters the
// office draws for them (each compared with its rendering); the rest of the face (pictures
// of hands, clocks, zodiac signs) is left as it is.
struct WingdingsCode {
    char16_t code;
    char16_t unicode;
};
constexpr WingdingsCode kWingdingsBullets[] = {
    {0x4A, 0x263A}, // white smiling face
    {0x6C, 0x25CF}, // black circle
    {0x6D, 0x274D}, // shadowed white circle
    {0x6E, 0x25A0}, // black square
    {0x6F, 0x25A1}, // white square
    {0x71, 0x2751}, // lower right shadowed white square
    {0x72, 0x2752}, // upper right shadowed white square
    {0x75, 0x25C6}, // black diamond
    {0x76, 0x2756}, // black diamond minus white X
    {0xA7, 0x25AA}, // black small square
    {0xD8, 0x27A2}, // three-D top-lighted rightwards arrowhead
    {0xE8, 0x2794}, // heavy wide-headed rightwards arrow
    {0xFC, 0x2713}, // check mark
};

} // namespace

bool isWingdingsEncodedFont(const QString& face, uint8_t charSet)
{
    return charSet == SYMBOL_CHARSET && face.trimmed().compare(QLatin1String("Wingdings"), Qt::CaseInsensitive) == 0;
}

char16_t unicodeForWingdingsCode(char16_t unit)
{
    const char16_t code = unit >= 0xF020 && unit <= 0xF0FF ? char16_t(unit - 0xF000) : unit;
    for (const WingdingsCode& c : kWingdingsBullets)
        if (c.code == code)
            return c.unicode;
    return unit;
}

bool decodeWingdingsText(QVector<uint16_t>& units)
{
    bool turned = false;
    for (uint16_t& unit : units) {
        const char16_t mapped = unicodeForWingdingsCode(unit);
        turned = turned || mapped != unit;
        unit = mapped;
    }
    return turned;
}

bool isSymbolEncodedFace(const QString& face)
{
    return face.trimmed().compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
}

char16_t unicodeForSymbolCode(char16_t unit)
{
    const char16_t code = unit >= 0xF020 && unit <= 0xF0FF ? char16_t(unit - 0xF000) : unit;
    if (code < 0x20 || code > 0xFF)
        return unit;
    const char16_t mapped = kSymbolToUnicode[code - 0x20];
    return mapped != 0 ? mapped : unit;
}

void decodeSymbolText(QVector<uint16_t>& units)
{
    for (uint16_t& unit : units)
        unit = unicodeForSymbolCode(unit);
}

} // namespace tabulo::emf
