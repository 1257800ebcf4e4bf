// The Symbol face's codes, as text in that face reaches the player, against the characters
// they stand for.

#include "platform/emf/EmfSymbolFont.h"

#include <gtest/gtest.h>

using namespace tabulo::emf;

TEST(EmfSymbolFont, CodesBecomeTheCharactersTheyStandFor)
{
    struct Case {
        char16_t unit, expected;
        const char* what;
    };
    const Case cases[] = {
        {0xF0B7, 0x2022, "bullet, as a symbol font's code in UTF-16"},
        {0x00B7, 0x2022, "bullet, as a single-byte code"},
        {0xF0A7, 0x2663, "club suit"},
        {0xF061, 0x03B1, "alpha"},
        {0xF057, 0x03A9, "capital omega"},
        {0xF0AE, 0x2192, "right arrow"},
        {0xF0D6, 0x221A, "square root"},
        {0xF0FE, 0x23AD, "last code of the encoding"},
        {0xF020, 0x0020, "space, first code of the encoding"},
        {0xF031, 0x0031, "digits are digits"},
        {0xF080, 0xF080, "undefined code: left as it came"},
        {0xF0FF, 0xF0FF, "undefined code: left as it came"},
        {0xF01F, 0xF01F, "below the encoding's row"},
        {0xF100, 0xF100, "past the encoding's row"},
        {0x0009, 0x0009, "control character"},
        {0x2022, 0x2022, "already Unicode"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unicodeForSymbolCode(c.unit), c.expected) << c.what;
}

TEST(EmfSymbolFont, OnlyTheSymbolFaceIsDecoded)
{
    EXPECT_TRUE(isSymbolEncodedFace(QStringLiteral("Symbol")));
    EXPECT_TRUE(isSymbolEncodedFace(QStringLiteral(" symbol ")));
    for (const char* face : {"OpenSymbol", "Wingdings", "Liberation Sans", "Symbol Neu", ""})
        EXPECT_FALSE(isSymbolEncodedFace(QString::fromLatin1(face))) << face;
}

TEST(EmfSymbolFont, DecodingKeepsOneUnitPerCode)
{
    // Advances are given per code unit: the run must keep its length.
    QVector<uint16_t> units{0xF0B7, 0x0009, 0xF061, 0xF0FF};
    decodeSymbolText(units);
    EXPECT_EQ(units, (QVector<uint16_t>{0x2022, 0x0009, 0x03B1, 0xF0FF}));
}
