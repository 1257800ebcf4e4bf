// Letters of many scripts in the Latin faces a cell names, upright, italic, bold and bold
// italic. The office draws the letters a run's face lacks in fontconfig's fallback for
// them, and slants or thickens that face itself where it has no italic or bold of its own:
// an italic Arabic run named in Calibri came out as a row of boxes, in Arial not at all.
// The fixtures are the worksheets of tests/fixtures/emf/scripts.xlsx (one per script, made
// by make-scripts.py), each against LibreOffice's own rendering of its metafile.

#include "platform/emf/EmfPlayer.h"
#include "platform/emf/FontMatch.h"
#include "tests/metafile/EmfBuilder.h"
#include "tests/metafile/EmfFixtures.h"
#include "tests/metafile/ImageCompare.h"
#include "tests/metafile/PlayedLetters.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tabulo;

namespace {

using test::playWithStats;

QString letterList(const std::vector<emf::MissingLetter>& letters)
{
    QStringList names;
    for (const emf::MissingLetter& m : letters)
        names << test::describeLetter(m);
    return names.join(QStringLiteral(", "));
}

struct ScriptCase {
    const char* script;
    double bound;
};

// Measured with the fallback faces as the office takes them (before, with the font
// system's own fallback): Arabic 0.9042 (0.6396: boxes, and a row not drawn at all), Hebrew
// 0.9378 (0.9184), Devanagari 0.9614 (0.9372), Hangul 0.9535 (0.8849), Han 0.9581 (0.9291),
// Kana 0.9658 (0.9085), Greek and Cyrillic 1.0000, symbols 1.0000 (0.9946). Right-to-left
// runs stay lower: the office stretches Arabic words to their advances with kashidas, where
// we shape each word whole, and its rendering of bold Hebrew in Arial loses two letters that
// its own PDF export keeps. Han, Hangul and Kana differ in the grey of their strokes, not in
// letters.
const ScriptCase kScripts[] = {
    {"arabic", 0.895}, {"hebrew", 0.93}, {"devanagari", 0.955}, {"hangul", 0.945},  {"han", 0.95},
    {"kana", 0.955},   {"greek", 0.995}, {"cyrillic", 0.995},   {"symbols", 0.995},
};

} // namespace

TEST(EmfScripts, EveryScriptAndStyleMatchesTheServersOwnRendering)
{
    for (const ScriptCase& c : kScripts) {
        const QString stem = QStringLiteral("scripts-") + QLatin1String(c.script);
        SCOPED_TRACE(stem.toStdString());
        const QImage ref = test::emfReference(stem);
        const QByteArray emf = test::emfFixture(stem + QStringLiteral(".emf"));
        ASSERT_FALSE(ref.isNull());
        ASSERT_FALSE(emf.isEmpty());
        emf::PlaybackStats stats;
        const double s = test::ssim(ref, playWithStats(emf, ref.size(), &stats));
        std::printf("  %-20s SSIM %.4f (bound %.3f)\n", qPrintable(stem), s, c.bound);
        EXPECT_GE(s, c.bound);
        EXPECT_TRUE(stats.missingLetters.empty()) << letterList(stats.missingLetters).toStdString();
    }
}

// Over every metafile the office made for the fixtures: a letter drawn as a box is one that
// no installed face holds, never one the office would have found a face for.
TEST(EmfScripts, NoLetterOfAnyFixtureIsABoxWhereSomeFaceHoldsIt)
{
    const QDir dir(QStringLiteral(TABULO_EMF_FIXTURES));
    const QStringList emfs = dir.entryList({QStringLiteral("*.emf")}, QDir::Files, QDir::Name);
    ASSERT_GE(emfs.size(), 10);
    for (const QString& name : emfs) {
        SCOPED_TRACE(name.toStdString());
        const QImage ref = test::emfReference(name.chopped(4));
        emf::PlaybackStats stats;
        playWithStats(test::emfFixture(name), ref.isNull() ? QSize(800, 600) : ref.size(), &stats);
        const QStringList held = test::boxedThoughHeld(stats);
        EXPECT_TRUE(held.isEmpty()) << "drawn as boxes: " << held.join(QStringLiteral(", ")).toStdString();
    }
}

namespace {

// One run of `text` in `face`, baseline at y 40, as the office writes a cell's text.
QByteArray oneRun(const QString& face, const QString& text, bool italic, int weight = 400, bool advances = true)
{
    test::EmfBuilder b(QSize(400, 60));
    b.font(1, -24, face, 0, weight, false, italic).record(test::kSetTextAlign, {24});
    b.record(test::kSetBkMode, {1});
    std::vector<int> dx;
    if (advances)
        dx.assign(size_t(text.size()), 14);
    b.text(QPoint(10, 40), text, dx);
    return b.bytes();
}

// How far the ink's middle moves right per row upwards: about zero for upright letters, a
// third for the office's slant.
double slantOf(const QImage& img)
{
    double sumY = 0, sumX = 0, sumYY = 0, sumXY = 0, n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (qGray(img.pixel(x, y)) >= 128)
                continue;
            const double up = -y;
            sumY += up;
            sumX += x;
            sumYY += up * up;
            sumXY += up * x;
            ++n;
        }
    if (n < 2)
        return 0;
    const double var = sumYY / n - (sumY / n) * (sumY / n);
    return var > 0 ? (sumXY / n - (sumX / n) * (sumY / n)) / var : 0;
}

int inkOf(const QImage& img)
{
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ink += qGray(img.pixel(x, y)) < 128;
    return ink;
}

} // namespace

// The cases the fixtures grew from, each with and without the office's advances (the
// player draws runs without advances another way): a run in a face that lacks its letters
// is drawn in full, slanted when italic was asked for and the standing-in face is upright.
TEST(EmfScripts, LettersAFaceLacksAreDrawnSlantedWhereItalicWasAskedFor)
{
    const QString arabic = QStringLiteral("مرحبا بالعالم");
    const QString hangul = QStringLiteral("안녕하세요 세계");
    struct Case {
        const char* face;
        QString text;
        bool advances;
    };
    const Case cases[] = {
        {"Lohit Devanagari", arabic, true}, {"Calibri", arabic, true}, {"Arial", arabic, false},
        {"Calibri", hangul, true},          {"Arial", hangul, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 in %2, %3")
                         .arg(c.text, QLatin1String(c.face), c.advances ? "with advances" : "without")
                         .toStdString());
        emf::PlaybackStats uprightStats, italicStats;
        const QImage upright = playWithStats(oneRun(QLatin1String(c.face), c.text, false, 400, c.advances),
                                             QSize(400, 60), &uprightStats);
        const QImage italic = playWithStats(oneRun(QLatin1String(c.face), c.text, true, 400, c.advances),
                                            QSize(400, 60), &italicStats);
        EXPECT_TRUE(uprightStats.missingLetters.empty()) << letterList(uprightStats.missingLetters).toStdString();
        EXPECT_TRUE(italicStats.missingLetters.empty()) << letterList(italicStats.missingLetters).toStdString();
        // the same letters: about as much ink either way (boxes have far less, nothing none)
        const int uprightInk = inkOf(upright), italicInk = inkOf(italic);
        EXPECT_GT(uprightInk, 200);
        EXPECT_GT(italicInk, uprightInk * 7 / 10);
        EXPECT_LT(italicInk, uprightInk * 13 / 10);
        EXPECT_GT(slantOf(italic) - slantOf(upright), 0.2);
    }
}

// A letter that no installed face holds is drawn as its face's box and reported; the
// invariant above would see it.
TEST(EmfScripts, ALetterNoFaceHoldsIsReported)
{
    const char32_t nowhere = 0x10FFFD; // private use, plane 16
    ASSERT_FALSE(emf::someFaceCovers(nowhere));
    ASSERT_TRUE(emf::someFaceCovers(U'A'));
    QString text = QStringLiteral("A");
    text.append(QChar::highSurrogate(nowhere));
    text.append(QChar::lowSurrogate(nowhere));
    for (bool advances : {true, false}) {
        SCOPED_TRACE(advances ? "with advances" : "without");
        emf::PlaybackStats stats;
        playWithStats(oneRun(QStringLiteral("Calibri"), text, false, 400, advances), QSize(400, 60), &stats);
        ASSERT_EQ(stats.missingLetters.size(), 1u) << letterList(stats.missingLetters).toStdString();
        EXPECT_EQ(stats.missingLetters[0].character, nowhere);
        EXPECT_EQ(stats.missingLetters[0].face, QStringLiteral("Calibri"));
    }
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
