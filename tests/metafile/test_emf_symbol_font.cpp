// Text in the faces written in their own symbol encoding, as it reaches the player: which
// faces and character sets the office recodes to its symbol face, and what a few codes
// become.

#include "platform/emf/EmfSymbolFont.h"

#include "formats/EmfRecordTypes.h"

#include <gtest/gtest.h>

using namespace tabulo::emf;

namespace {

constexpr uint8_t kSymbol = SYMBOL_CHARSET, kAnsi = ANSI_CHARSET;

} // namespace

TEST(EmfSymbolFont, TheFacesRecodedDependOnTheCharacterSet)
{
    struct Case {
        const char* face;
        bool inSymbolSet, inOrdinarySet;
    };
    // As the office draws them: Symbol and MT Extra in any set, the others only in the
    // symbol set (in an ordinary set their codes are the characters they are).
    const Case cases[] = {
        {"Symbol", true, true},         {" symbol ", true, true},       {"MT Extra", true, true},
        {"mtextra", true, true},        {"Wingdings", true, false},     {"Wingdings 2", true, false},
        {"wingdings2", true, false},    {"Wingdings 3", true, false},   {"Webdings", true, false},
        {"Monotype Sorts", true, false}, {"OpenSymbol", false, false},  {"Liberation Sans", false, false},
        {"Symbol Neu", false, false},   {"", false, false},
    };
    for (const Case& c : cases) {
        const QString face = QString::fromLatin1(c.face);
        EXPECT_EQ(symbolRecodingFor(face, kSymbol) != nullptr, c.inSymbolSet) << c.face;
        EXPECT_EQ(symbolRecodingFor(face, kAnsi) != nullptr, c.inOrdinarySet) << c.face;
    }
}

TEST(EmfSymbolFont, CodesBecomeTheCharactersTheOfficeDraws)
{
    struct Case {
        const char* face;
        char16_t code, expected;
    };
    // A few whose characters are plain Unicode; the table holds OpenSymbol's private
    // characters for most marks.
    const Case cases[] = {
        {"Symbol", 0x61, 0x03B1},        // alpha
        {"Symbol", 0x57, 0x03A9},        // capital omega
        {"Wingdings", 0x4A, 0x263A},     // smiling face
        {"Wingdings 2", 0x50, 0x2713},   // check mark
        {"Wingdings 2", 0x4F, 0x2717},   // ballot x
        {"Wingdings 3", 0x7D, 0x25B8},   // small right-pointing triangle
        {"Monotype Sorts", 0x34, 0x2714}, // heavy check mark
        {"Monotype Sorts", 0x76, 0x2756}, // diamond minus white X
    };
    for (const Case& c : cases) {
        const SymbolRecodingTable* table = symbolRecodingFor(QString::fromLatin1(c.face), kSymbol);
        ASSERT_NE(table, nullptr) << c.face;
        EXPECT_EQ(recodedSymbolCode(*table, c.code), c.expected) << c.face << " byte " << int(c.code);
        EXPECT_EQ(recodedSymbolCode(*table, char16_t(0xF000 + c.code)), c.expected) << c.face << " U+F0xx " << int(c.code);
    }
}

TEST(EmfSymbolFont, OnlyTheEncodingsRowIsRecoded)
{
    const SymbolRecodingTable* table = symbolRecodingFor(QStringLiteral("Wingdings"), kSymbol);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(recodedSymbolCode(*table, 0xF020), u' ');
    EXPECT_EQ(recodedSymbolCode(*table, 0x0020), u' ');
    for (const char16_t unit : {char16_t(0x0009), char16_t(0x001F), char16_t(0x2022), char16_t(0xF01F),
                                char16_t(0xF100), char16_t(0x0100)})
        EXPECT_EQ(recodedSymbolCode(*table, unit), unit) << int(unit);
}

TEST(EmfSymbolFont, ARunKeepsOneUnitPerCode)
{
    // Advances are given per code unit: the run must keep its length, and a run the office
    // does not recode is left alone.
    QVector<uint16_t> units{0xF0B7, 0x0009, 0x0061, 0xF100};
    EXPECT_TRUE(recodeSymbolText(QStringLiteral("Symbol"), kAnsi, units));
    ASSERT_EQ(units.size(), 4);
    EXPECT_NE(units[0], 0xF0B7);
    EXPECT_EQ(units[1], 0x0009);
    EXPECT_EQ(units[2], 0x03B1);
    EXPECT_EQ(units[3], 0xF100);

    QVector<uint16_t> plain{0x00A7, 0x00D8};
    EXPECT_FALSE(recodeSymbolText(QStringLiteral("Wingdings"), kAnsi, plain));
    EXPECT_EQ(plain, (QVector<uint16_t>{0x00A7, 0x00D8}));
}
