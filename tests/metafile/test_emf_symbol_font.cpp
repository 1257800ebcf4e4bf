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

TEST(EmfSymbolFont, WingdingsBulletsBecomeTheMarksTheyStandFor)
{
    struct Case {
        char16_t unit, expected;
        const char* what;
    };
    const Case cases[] = {
        {0xF0A7, 0x25AA, "small square, as a symbol font's code in UTF-16"},
        {0x00A7, 0x25AA, "small square, as a single-byte code"},
        {0xF0D8, 0x27A2, "arrowhead"},
        {0x00D8, 0x27A2, "arrowhead, single byte"},
        {0xF06C, 0x25CF, "black circle"},
        {0xF06E, 0x25A0, "black square"},
        {0xF076, 0x2756, "diamond minus X"},
        {0xF0FC, 0x2713, "check mark"},
        {0xF0A1, 0xF0A1, "white circle: the office draws it larger than U+25CB, left as it came"},
        {0xF04A, 0x263A, "smiling face"},
        {0xF04B, 0xF04B, "a picture (neutral face), no list mark: left as it came"},
        {0x0041, 0x0041, "a letter code that is no list mark"},
        {0xF1A7, 0xF1A7, "past the encoding's row"},
        {0x0009, 0x0009, "control character"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unicodeForWingdingsCode(c.unit), c.expected) << c.what;
}

TEST(EmfSymbolFont, WingdingsIsDecodedOnlyInTheSymbolCharacterSet)
{
    constexpr uint8_t kAnsi = 0, kSymbol = 2;
    EXPECT_TRUE(isWingdingsEncodedFont(QStringLiteral("Wingdings"), kSymbol));
    EXPECT_TRUE(isWingdingsEncodedFont(QStringLiteral(" wingdings "), kSymbol));
    // the office draws Wingdings in an ordinary set as the codes themselves ("§" for 0xA7)
    EXPECT_FALSE(isWingdingsEncodedFont(QStringLiteral("Wingdings"), kAnsi));
    for (const char* face : {"Symbol", "Webdings", "Liberation Sans", ""})
        EXPECT_FALSE(isWingdingsEncodedFont(QString::fromLatin1(face), kSymbol)) << face;

    QVector<uint16_t> units{0xF0A7, 0x0009, 0x0041};
    EXPECT_TRUE(decodeWingdingsText(units));
    EXPECT_EQ(units, (QVector<uint16_t>{0x25AA, 0x0009, 0x0041}));
    QVector<uint16_t> plain{0x0041, 0x0042};
    EXPECT_FALSE(decodeWingdingsText(plain));
    EXPECT_EQ(plain, (QVector<uint16_t>{0x0041, 0x0042}));
}
