// Our playback of metafiles that LibreOffice made, against LibreOffice's own playback of the
// same bytes (see tests/fixtures/emf/README.md), by SSIM on luminance (11 × 11 Gaussian).
// The bounds are what the player reaches today less a small margin: a change that loses text,
// borders or a picture drops well below them (the last test shows it for text).

#include "platform/Metafile.h"
#include "tests/metafile/EmfFixtures.h"
#include "tests/metafile/ImageCompare.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace tabulo;

namespace {

QByteArray fixture(const QString& name)
{
    return test::emfFixture(name);
}

QImage reference(const QString& stem)
{
    return test::emfReference(stem);
}

using test::playAt;

// The same metafile with every record of one type turned into an unknown one.
QByteArray without(QByteArray emf, uint32_t type)
{
    const auto word = [&emf](int at) {
        return uint32_t(uchar(emf[at])) | uint32_t(uchar(emf[at + 1])) << 8 | uint32_t(uchar(emf[at + 2])) << 16
            | uint32_t(uchar(emf[at + 3])) << 24;
    };
    for (int pos = 0; pos + 8 <= emf.size();) {
        const uint32_t t = word(pos), size = word(pos + 4);
        if (t == type) {
            const uint32_t unknown = 0x7777;
            std::memcpy(emf.data() + pos, &unknown, 4);
        }
        if (size < 8)
            break;
        pos += int(size);
    }
    return emf;
}

struct Case {
    const char* stem;
    double bound;
    bool fills = true; // borders or fills drawn as polygons
};

// Measured: borders-and-text 0.9999, rotated-text 0.9972, pivot-table 0.9999,
// picture-and-cyrillic 0.9514 (small Cyrillic serif text, where glyph rasterisation differs
// most, and links whose cell lines the server hides under their text), text-box-bullets
// 1.0000 (0.9992 with its Symbol bullets drawn as U+2022, 0.9968 as missing-glyph boxes).
const Case kCases[] = {
    {"borders-and-text", 0.99},
    {"rotated-text", 0.985},
    {"pivot-table", 0.99},
    {"picture-and-cyrillic", 0.935},
    // measured 0.9334; with Liberation Sans standing in for the missing faces, 0.8312
    {"substituted-faces", 0.92, false},
    {"text-box-bullets", 0.998},
    // measured 0.9879; 0.8620 when bands combined by XOR were drawn with smooth edges (the
    // gradients black with bright seams), 0.9271 with the bands unsmoothed but on the pixels
    // their centres cover (without the office's dark line every few rows)
    {"gradient-charts", 0.98},
    // measured 0.9825; 0.7634 when a picture drawn at a third of its pixels was sampled
    // where it landed (its one-pixel strokes broken or gone), 0.8695 averaged down but placed
    // on its whole rectangle, a pixel larger than the office's
    {"shrunk-picture", 0.975, false},
    // measured 1.0000 (0.9964 when Symbol's bullet was drawn as U+2022, not the office's
    // larger one); 0.9888 with the Wingdings marks drawn as their codes
    {"xls-bullets", 0.998},
    // measured 1.0000; 0.9959 with text clipped a column short of where the office clips it
    {"narrow-columns", 0.999, false},
    // Symbol, Wingdings 1 to 3, Webdings, MT Extra and Monotype Sorts, their codes as bytes
    // and as U+F0xx, in the symbol set and in the ordinary one. Measured 0.9983 and 0.9991
    // (0.9984 under the fonts with ghostscript's faces); 0.9651 and 0.9928 when only the
    // Symbol face and Wingdings list marks were recoded, 0.9600 and 0.9872 with that under
    // ghostscript's faces, where the Symbol runs vanished
    {"symbol-faces-symbol-set", 0.995},
    {"symbol-faces-ordinary", 0.995},
};

} // namespace

TEST(EmfFidelity, PlaybackMatchesTheServersOwnRendering)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stem);
        const QImage ref = reference(c.stem);
        const QByteArray emf = fixture(QString::fromLatin1(c.stem) + ".emf");
        ASSERT_FALSE(ref.isNull());
        ASSERT_FALSE(emf.isEmpty());
        const double s = test::ssim(ref, playAt(emf, ref.size()));
        RecordProperty(c.stem, std::to_string(s));
        std::printf("  %-22s %5dx%-5d SSIM %.4f (bound %.3f)\n", c.stem, ref.width(), ref.height(), s, c.bound);
        EXPECT_GE(s, c.bound);
    }
}

namespace {

// Dark marks (bullets, list numbers) in an area of the picture, as boxes: rows holding ink
// are grouped into runs, each run boxed by its inked columns. A gap of a few rows stays
// inside a mark (the thin waist of an arrowhead); the lines of a list are further apart.
QVector<QRect> marksIn(const QImage& image, const QRect& area)
{
    constexpr int kGapInsideMark = 3;
    const QImage rgb = test::colourChannels(image);
    const auto dark = [&rgb](int x, int y) { return qGray(rgb.pixel(x, y)) < 160; };
    QVector<QRect> marks;
    QRect current;
    int blank = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int left = -1, right = -1;
        for (int x = area.left(); x <= area.right(); ++x) {
            if (dark(x, y)) {
                if (left < 0)
                    left = x;
                right = x;
            }
        }
        if (left >= 0) {
            const QRect row(left, y, right - left + 1, 1);
            current = current.isNull() ? row : current.united(row);
            blank = 0;
        } else if (!current.isNull() && ++blank > kGapInsideMark) {
            marks.append(current);
            current = QRect();
        }
    }
    if (!current.isNull())
        marks.append(current);
    return marks;
}

int inkIn(const QImage& image, const QRect& box)
{
    const QImage rgb = test::colourChannels(image);
    int ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ink += qGray(rgb.pixel(x, y)) < 160;
    return ink;
}

struct BulletCase {
    const char* stem;
    QRect column; // inside the text box, between its left edge and its paragraphs' text
    int marks;    // in the reference
};

// Text boxes whose paragraphs start with a mark, each a text record of its own left of its
// paragraph's text. text-box-bullets: a bullet typed in the Symbol face (U+F0B7, the
// symbol-encoded code of its bullet), a plain U+2022 bullet and a numbered list.
// xls-bullets, from an .xls: Symbol bullets as U+F0B7 and 0xB7, Wingdings squares and
// arrowheads as U+F0A7, 0xA7, U+F0D8 and 0xD8 in the symbol character set (which the office
// draws as the square and the arrowhead, where the codes alone are a box or a "§"), a U+2022
// bullet and a numbered pair.
const BulletCase kBulletCases[] = {
    {"text-box-bullets", QRect(QPoint(68, 38), QPoint(98, 200)), 6},
    {"xls-bullets", QRect(QPoint(50, 30), QPoint(68, 140)), 9},
};

} // namespace

TEST(EmfFidelity, BulletsOfTextBoxesAreDrawnWhereTheServerDrawsThem)
{
    for (const BulletCase& c : kBulletCases) {
        SCOPED_TRACE(c.stem);
        const QImage ref = reference(QString::fromLatin1(c.stem));
        const QByteArray emf = fixture(QString::fromLatin1(c.stem) + ".emf");
        ASSERT_FALSE(ref.isNull());
        ASSERT_FALSE(emf.isEmpty());
        const QImage ours = playAt(emf, ref.size());

        const QVector<QRect> expected = marksIn(ref, c.column);
        ASSERT_EQ(expected.size(), c.marks) << "the marks of the reference";
        // The same marks, where the server put them and of its size: a missing glyph's box,
        // a "§" for a square or a paragraph's text slid into the column would differ in
        // place, size or number.
        const QVector<QRect> drawn = marksIn(ours, c.column);
        ASSERT_EQ(drawn.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QRect& want = expected[i];
            const QRect& got = drawn[i];
            SCOPED_TRACE(QStringLiteral("mark %1 at %2,%3 size %4x%5")
                             .arg(i)
                             .arg(want.x())
                             .arg(want.y())
                             .arg(want.width())
                             .arg(want.height())
                             .toStdString());
            EXPECT_LE(std::abs(got.x() - want.x()), 1);
            EXPECT_LE(std::abs(got.y() - want.y()), 1);
            EXPECT_LE(std::abs(got.width() - want.width()), 2);
            EXPECT_LE(std::abs(got.height() - want.height()), 2);
            const QRect box = want.adjusted(-2, -2, 2, 2);
            EXPECT_GE(inkIn(ours, box), inkIn(ref, box) / 2);
            EXPECT_LE(inkIn(ours, box), inkIn(ref, box) * 2);
        }
    }
}

TEST(EmfFidelity, TheBoundsCatchMissingTextAndMissingFills)
{
    constexpr uint32_t kTextOut = 84, kPolygon = 3;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stem);
        const QImage ref = reference(c.stem);
        const QByteArray emf = fixture(QString::fromLatin1(c.stem) + ".emf");
        ASSERT_FALSE(ref.isNull());
        EXPECT_LT(test::ssim(ref, playAt(without(emf, kTextOut), ref.size())), c.bound) << "text not drawn";
        if (c.fills) {
            EXPECT_LT(test::ssim(ref, playAt(without(emf, kPolygon), ref.size())), c.bound)
                << "polygons (borders, fills) not drawn";
        }
    }
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

struct ChartCase {
    const char* name;
    QRect area; // the chart's frame in the reference
    double bound;
};

// charts-3d: five 3D charts whose scenes the office draws as pictures with transparency (a
// mask ORed, then the picture ANDed on the same rectangle), made at 96 dpi and drawn smaller.
// Measured 0.9777, 0.9812, 0.9841, 0.9633 and 0.9984; 0.9597, 0.9479, 0.9711, 0.9432 and
// 0.9892 with the scene sampled between neighbours rather than averaged down; 0.8316, 0.8275,
// 0.8773, 0.7632 and 0.9605 with the pair combined as written, the light gridlines and the
// walls' smoothed edges dark.
const ChartCase kThreeDCharts[] = {
    {"columns", QRect(241, 0, 284, 198), 0.97},
    {"bars", QRect(578, 0, 285, 198), 0.975},
    {"area", QRect(241, 224, 284, 198), 0.975},
    {"line", QRect(578, 224, 285, 198), 0.955},
    {"pie", QRect(241, 448, 284, 198), 0.99},
};

} // namespace

TEST(EmfFidelity, EveryThreeDChartMatchesTheOfficesOwnRendering)
{
    const QImage ref = reference(QStringLiteral("charts-3d"));
    const QByteArray emf = fixture(QStringLiteral("charts-3d.emf"));
    ASSERT_FALSE(ref.isNull());
    ASSERT_FALSE(emf.isEmpty());
    const QImage ours = playAt(emf, ref.size());
    for (const ChartCase& c : kThreeDCharts) {
        SCOPED_TRACE(c.name);
        const double s = test::ssim(ref.copy(c.area), ours.copy(c.area));
        RecordProperty(std::string("charts-3d-") + c.name, std::to_string(s));
        std::printf("  3D %-8s SSIM %.4f (bound %.3f)\n", c.name, s, c.bound);
        EXPECT_GE(s, c.bound);
    }
}
