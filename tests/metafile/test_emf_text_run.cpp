// A text record's letters as the text renderer reads them: code points with the code units
// they cover (advances are given per code unit), and the letters that decide whether a run
// reads right to left and whether it must be shaped whole.

#include "platform/emf/EmfText.h"
#include "platform/emf/EmfTextRun.h"

#include <QString>

#include <gtest/gtest.h>

using namespace tabulo::emf;
using namespace tabulo::emf::text;

namespace {

TextRun runOf(const QString& text, uint32_t align = 0)
{
    TextRun run;
    for (QChar c : text)
        run.units.push_back(c.unicode());
    run.align = align;
    return run;
}

TEST(EmfTextRun, SurrogatePairsAreOneCodePointOfTwoUnitsInUnicodeRunsOnly)
{
    TextRun run;
    run.units = {0x41, 0xD83D, 0xDE00, 0x42};
    const QVector<CodePoint> cps = codePointsOf(run);
    ASSERT_EQ(cps.size(), 3);
    EXPECT_EQ(cps[0].value, U'A');
    EXPECT_EQ(cps[1].value, U'\U0001F600');
    EXPECT_EQ(cps[1].firstUnit, 1);
    EXPECT_EQ(cps[1].unitCount, 2);
    EXPECT_EQ(cps[2].value, U'B');
    EXPECT_EQ(cps[2].firstUnit, 3);
    EXPECT_EQ(textOf(cps, 0, int(cps.size())), QStringLiteral("A") + QString::fromUcs4(U"\U0001F600") + "B");

    // Latin-1 bytes and glyph indices are one code point each, whatever their values.
    for (const bool latin1 : {true, false}) {
        TextRun bytes = run;
        bytes.latin1 = latin1;
        bytes.glyphIndices = !latin1;
        const QVector<CodePoint> each = codePointsOf(bytes);
        ASSERT_EQ(each.size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(each[i].value, char32_t(run.units[i]));
            EXPECT_EQ(each[i].firstUnit, i);
            EXPECT_EQ(each[i].unitCount, 1);
        }
    }

    // A surrogate without its partner stays a code unit of its own.
    for (const QVector<uint16_t>& units :
         {QVector<uint16_t>{0x41, 0xD83D}, QVector<uint16_t>{0xD83D, 0x41}, QVector<uint16_t>{0xDE00, 0xD83D}}) {
        TextRun broken;
        broken.units = units;
        const QVector<CodePoint> cps2 = codePointsOf(broken);
        ASSERT_EQ(cps2.size(), 2);
        EXPECT_EQ(cps2[0].value, char32_t(units[0]));
        EXPECT_EQ(cps2[1].value, char32_t(units[1]));
        EXPECT_EQ(cps2[1].unitCount, 1);
    }
}

TEST(EmfTextRun, CodePointAtReadsPairsAndLoneSurrogates)
{
    const QString text = QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QChar(0xD83D);
    int units = 0;
    EXPECT_EQ(codePointAt(text, 0, &units), U'a');
    EXPECT_EQ(units, 1);
    EXPECT_EQ(codePointAt(text, 1, &units), U'\U0001F600');
    EXPECT_EQ(units, 2);
    EXPECT_EQ(codePointAt(text, 3, &units), char32_t(0xD83D)); // at the end: no partner to read
    EXPECT_EQ(units, 1);
}

TEST(EmfTextRun, ControlsAndMarks)
{
    const struct {
        char32_t c;
        bool control, mark;
    } cases[] = {
        {0x00, true, false},   {0x1F, true, false},   {0x20, false, false},  {U'a', false, false},
        {0x7F, true, false},   {0x9F, true, false},   {0xA0, false, false},  {0x0301, false, true},
        {0x0903, false, true}, {0x20DD, false, true}, {0x200C, false, true}, {0x200D, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isControl(c.c), c.control) << std::hex << uint32_t(c.c);
        EXPECT_EQ(isMark(c.c), c.mark) << std::hex << uint32_t(c.c);
    }
}

TEST(EmfTextRun, DirectionAndShapingFollowTheLetters)
{
    const struct {
        QString text;
        uint32_t align;
        bool rightToLeft, shaped, onlyRightToLeftWords;
    } cases[] = {
        {QStringLiteral("abc"), 0, false, false, false},
        {QStringLiteral("abc"), 0x100, true, false, false}, // the record's reading flag
        {QStringLiteral("שלום עולם"), 0, true, true, true},
        {QStringLiteral("שלום!"), 0, true, true, true},
        {QStringLiteral("123 שלום"), 0, true, true, false},  // digits are weak; a digit is not a word
        {QStringLiteral("abc שלום"), 0, false, true, false}, // the first strong letter decides
        {QStringLiteral("سلام"), 0, true, true, true},
        {QStringLiteral("नमस्ते"), 0, false, true, false},
        {QStringLiteral("สวัสดี"), 0, false, true, false},
        {QStringLiteral("中文"), 0, false, false, false},
        {QStringLiteral("..."), 0, false, false, false},
        {QString(), 0, false, false, false},
    };
    for (const auto& c : cases) {
        const TextRun run = runOf(c.text, c.align);
        const QVector<CodePoint> cps = codePointsOf(run);
        EXPECT_EQ(readsRightToLeft(run, cps), c.rightToLeft) << c.text.toStdString();
        EXPECT_EQ(needsShaping(run, cps), c.shaped) << c.text.toStdString();
        EXPECT_EQ(wordsOnlyRightToLeft(cps), c.onlyRightToLeftWords) << c.text.toStdString();
    }

    // Glyph indices are no letters: neither read right to left nor shaped, whatever their values.
    TextRun glyphs = runOf(QStringLiteral("سلام"));
    glyphs.glyphIndices = true;
    const QVector<CodePoint> cps = codePointsOf(glyphs);
    EXPECT_FALSE(readsRightToLeft(glyphs, cps));
    EXPECT_FALSE(needsShaping(glyphs, cps));
    glyphs.align = 0x100;
    EXPECT_TRUE(readsRightToLeft(glyphs, cps));
}

} // namespace
