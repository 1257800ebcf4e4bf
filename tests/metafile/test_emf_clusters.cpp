// Text drawn cluster by cluster: the office gives a ligature's whole advance to its first
// letter and none to the letters it swallowed (likewise a letter's combining marks, a
// symbol's variation selector). Each check looks for letters that are missing: columns of
// a text line where the reference has ink and our playback has none within a pixel.

#include "platform/Metafile.h"
#include "platform/emf/TextShaper.h"
#include "tests/metafile/EmfBuilder.h"
#include "tests/metafile/EmfFixtures.h"
#include "tests/metafile/ImageCompare.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace tabulo;

namespace {

using test::playAt;

bool inked(QRgb c)
{
    return qGray(c) < 160;
}

// The widest run of columns, within any text line of the reference (rows separated by
// blank rows), where the reference has ink and `ours` has none in that column or the
// columns beside it. A lost letter leaves a run as wide as its stem or wider; glyphs that
// only rasterise a little differently leave none.
int widestMissingInk(const QImage& reference, const QImage& ours)
{
    const QImage ref = test::colourChannels(reference);
    const auto rowInked = [&ref](int y) {
        for (int x = 0; x < ref.width(); ++x)
            if (inked(ref.pixel(x, y)))
                return true;
        return false;
    };
    int widest = 0;
    for (int top = 0; top < ref.height();) {
        if (!rowInked(top)) {
            ++top;
            continue;
        }
        int bottom = top;
        while (bottom < ref.height() && rowInked(bottom))
            ++bottom;
        const auto columnInked = [bottom, top](const QImage& img, int x) {
            if (x < 0 || x >= img.width())
                return false;
            for (int y = std::max(0, top - 1); y < std::min(img.height(), bottom + 1); ++y)
                if (inked(img.pixel(x, y)))
                    return true;
            return false;
        };
        int run = 0;
        for (int x = 0; x < ref.width(); ++x) {
            const bool lost = columnInked(ref, x) && !columnInked(ours, x - 1) && !columnInked(ours, x)
                && !columnInked(ours, x + 1);
            run = lost ? run + 1 : 0;
            widest = std::max(widest, run);
        }
        top = bottom;
    }
    return widest;
}

// A metafile that draws `text` as the office writes it: the text shaped whole (the
// office's layout uses the same shaping library), each cluster's advance on its first code
// unit and nothing on the others.
QByteArray runAsTheOfficeWritesIt(const QString& face, int pixels, const QString& text, QSize size)
{
    QFont font(face);
    font.setPixelSize(pixels);
    font.setKerning(false);
    const emf::TextShaper shaper(QRawFont::fromFont(font));
    EXPECT_TRUE(shaper.isValid());
    std::vector<double> advance(size_t(text.size()), 0);
    const bool rightToLeft = text.isRightToLeft();
    for (const emf::ShapedGlyph& g : shaper.shape(text, rightToLeft))
        advance[size_t(std::clamp(g.cluster, 0, int(text.size()) - 1))] += g.advance;
    std::vector<int> dx;
    for (double a : advance)
        dx.push_back(qRound(a));
    test::EmfBuilder b(size);
    b.font(1, -pixels, face).record(test::kSetTextAlign, {24}); // baseline
    b.record(test::kSetBkMode, {1});
    b.text(QPoint(4, pixels + 4), text, dx);
    return b.bytes();
}

// The same text shaped whole by Qt, without kerning (so its clusters have the advances the
// metafile gives them).
QImage shapedWhole(const QString& face, int pixels, const QString& text, QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QFont font(face);
    font.setPixelSize(pixels);
    font.setKerning(false);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(4, pixels + 4), text);
    return img;
}

struct ClusterCase {
    const char* name;
    const char* face;
    QString text;
};

} // namespace

TEST(EmfClusters, LigaturesOfTheOfficesOwnMetafileKeepEveryLetter)
{
    // "Profit first office" and "fluffy affine effect shift" in Calibri (drawn with Carlito)
    // as LibreOffice puts them in its metafile, with its own rendering of them.
    const QByteArray emf = test::emfFixture(QStringLiteral("ligatures.emf"));
    ASSERT_FALSE(emf.isEmpty());
    const QImage ref = test::emfReference(QStringLiteral("ligatures"));
    ASSERT_FALSE(ref.isNull());
    const QImage ours = playAt(emf, ref.size());
    EXPECT_LT(widestMissingInk(ref, ours), 2);
    EXPECT_GE(test::ssim(ref, ours), 0.95);

    // the check sees one lost letter: our picture with the first letter's stem wiped out
    int stem = 0;
    while (stem < ref.width() && !inked(test::colourChannels(ref).pixel(stem, ref.height() / 4)))
        ++stem;
    QImage wiped = ours;
    QPainter(&wiped).fillRect(QRect(stem - 1, 0, 6, ref.height() / 2), Qt::white);
    EXPECT_GE(widestMissingInk(ref, wiped), 2);
}

TEST(EmfClusters, EveryLetterOfAClusterIsDrawn)
{
    const QSize size(520, 60);
    const ClusterCase cases[] = {
        {"latin ligatures", "Carlito", QStringLiteral("Profit first office")},
        {"ff fl ffl", "Carlito", QStringLiteral("fluffy waffle")},
        {"combining marks", "DejaVu Sans", QStringLiteral("Cafe\u0301 n\u0303o A\u030Angstro\u0308m")},
        {"emoji with variation selectors", "DejaVu Sans", QStringLiteral("a\u263A\uFE0F b\u2764\uFE0F c\u2702\uFE0E")},
        {"arabic", "DejaVu Sans", QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645")},
        {"devanagari", "Lohit Devanagari", QStringLiteral("\u0928\u092E\u0938\u094D\u0924\u0947 \u0915\u093F")},
    };
    for (const ClusterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage ref = shapedWhole(QString::fromLatin1(c.face), 28, c.text, size);
        const QImage ours = playAt(runAsTheOfficeWritesIt(QString::fromLatin1(c.face), 28, c.text, size), size);
        EXPECT_LT(widestMissingInk(ref, ours), 2);
    }
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
