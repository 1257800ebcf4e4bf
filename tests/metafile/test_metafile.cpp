#include "platform/Metafile.h"
#include "platform/emf/EmfPlayer.h"
#include "tests/metafile/EmfBuilder.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace tabulo;
using namespace tabulo::test;

namespace {

QImage play(const QByteArray& emf, QSize size, QRect target = {}, QColor background = Qt::white)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(background);
    const Metafile m = Metafile::fromEmf(emf);
    QPainter p(&img);
    m.play(p, target.isNull() ? QRect(QPoint(0, 0), size) : target);
    return img;
}

bool near(QRgb a, QColor b, int tol = 10)
{
    return std::abs(qRed(a) - b.red()) <= tol && std::abs(qGreen(a) - b.green()) <= tol
        && std::abs(qBlue(a) - b.blue()) <= tol;
}

// Every pixel of `inner` has the colour and the ring two pixels outside `inner` has none of it.
// (Edges land on half pixels, as the server's renderer puts them, so the edge row itself is
// a blend and is not checked.)
void expectFilled(const QImage& img, QRect inner, QColor c, QColor outside = Qt::white)
{
    const QRect in = inner.adjusted(1, 1, -1, -1);
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            ASSERT_TRUE(near(img.pixel(x, y), c)) << "inside at " << x << "," << y;
    const QRect out = inner.adjusted(-2, -2, 2, 2);
    for (int x = out.left(); x <= out.right(); ++x)
        for (int y : {out.top(), out.bottom()}) {
            if (img.rect().contains(x, y)) {
                ASSERT_TRUE(near(img.pixel(x, y), outside)) << "outside at " << x << "," << y;
            }
        }
    for (int y = out.top(); y <= out.bottom(); ++y)
        for (int x : {out.left(), out.right()}) {
            if (img.rect().contains(x, y)) {
                ASSERT_TRUE(near(img.pixel(x, y), outside)) << "outside at " << x << "," << y;
            }
        }
}

// Columns of the image that hold dark (text) pixels.
std::vector<int> inkColumns(const QImage& img)
{
    std::vector<int> cols;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (qGray(img.pixel(x, y)) < 128) {
                cols.push_back(x);
                break;
            }
    return cols;
}

QRect inkBox(const QImage& img)
{
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

} // namespace

// ---- header and nominal size --------------------------------------------------------------

TEST(Metafile, RejectsBytesThatAreNotAnEmf)
{
    const QByteArray good = EmfBuilder().bytes();
    auto patched = [&](int offset, uint32_t value) {
        QByteArray b = good;
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"shorter than a header", good.left(60)},
        {"first record not a header", patched(0, 2)},
        {"signature missing", patched(40, 0x12345678)},
        {"header size past the end", patched(4, 0x7FFFFFF0)},
        {"header size not a multiple of four", patched(4, 110)},
        {"reference device without pixels", patched(72, 0)},
        {"reference device without millimetres", patched(84, 0)},
        {"a PNG", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_THROW(Metafile::fromEmf(c.bytes), MetafileError) << c.what;
    EXPECT_NO_THROW(Metafile::fromEmf(good));
}

TEST(Metafile, NominalSizeIsTheFrameInReferenceDevicePixels)
{
    const struct {
        const char* what;
        QRect frame;
        QSize px, mm, um;
        int width, height;
    } cases[] = {
        {"one pixel per millimetre", QRect(QPoint(0, 0), QPoint(10000, 5000)), {1000, 1000}, {1000, 1000}, {}, 100, 50},
        // A header from the server: 1144 × 260 pixels over 302 × 68 whole millimetres (and
        // 302.59 × 68.68 in micrometres, which players do not use).
        {"whole millimetres, micrometres ignored",
         QRect(QPoint(0, 0), QPoint(30258, 6867)),
         {1144, 260},
         {302, 68},
         {302590, 68680},
         1146,
         263},
        {"halves round away from zero", QRect(QPoint(0, 0), QPoint(250, 150)), {1000, 1000}, {1000, 1000}, {}, 3, 2},
        {"frame not at the origin",
         QRect(QPoint(500, 1000), QPoint(2500, 2000)),
         {1000, 1000},
         {1000, 1000},
         {},
         20,
         10},
        {"inverted frame gives no size",
         QRect(QPoint(2000, 2000), QPoint(1000, 1000)),
         {1000, 1000},
         {1000, 1000},
         {},
         0,
         0},
    };
    for (const auto& c : cases) {
        const Metafile m = Metafile::fromEmf(EmfBuilder().frame(c.frame, c.px, c.mm, c.um).bytes());
        EXPECT_EQ(m.width(), c.width) << c.what;
        EXPECT_EQ(m.height(), c.height) << c.what;
    }
}

TEST(Metafile, AFrameLargerThanTheRangeIsPlayedAtTheRangesScale)
{
    // The range's size in points (width, height) against the office's frame, 0.01 mm: a
    // frame the range's size, give or take its rounding to points, fills the target; one
    // larger (a drawing's scene reaching past the range) keeps the range's scale and reaches
    // past the target, from its corner.
    const struct {
        const char* what;
        QRect frame;
        int width, height;
        QRect played;
    } cases[] = {
        {"the range's size", QRect(QPoint(0, 0), QPoint(30575, 23283)), 867, 660, QRect(10, 20, 867, 660)},
        {"within the rounding to points", QRect(QPoint(0, 0), QPoint(30600, 23300)), 867, 660, QRect(10, 20, 867, 660)},
        {"a small range a point short", QRect(QPoint(0, 0), QPoint(1799, 529)), 50, 14, QRect(10, 20, 867, 660)},
        {"wider than the range", QRect(QPoint(0, 0), QPoint(38402, 23282)), 867, 660, QRect(10, 20, 1089, 660)},
        {"taller than the range", QRect(QPoint(0, 0), QPoint(30575, 46567)), 867, 660, QRect(10, 20, 867, 1320)},
    };
    for (const auto& c : cases) {
        Metafile m = Metafile::fromEmf(EmfBuilder().frame(c.frame, {1000, 1000}, {1000, 1000}, {}).bytes());
        m.setWidth(c.width);
        m.setHeight(c.height);
        EXPECT_EQ(m.playArea(QRect(10, 20, 867, 660)), c.played) << c.what;
    }
}

// (That a set size wins over the frame is shown by the composed picture, in test_capture.)
TEST(Metafile, AnEmptyMetafileDrawsNothing)
{
    Metafile empty;
    empty.setHeight(7);
    empty.setWidth(9);
    EXPECT_TRUE(empty.isEmpty());
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::cyan);
    QPainter p(&img);
    empty.play(p, img.rect());
    p.end();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(img.pixel(x, y), QColor(Qt::cyan).rgb());
}

// ---- mapping ----------------------------------------------------------------------------

TEST(EmfPlayback, FrameFillsTheTargetAndLeavesOtherPixelsAlone)
{
    // A red rectangle over the whole 100 × 50 frame, played into a 40 × 60 target at (10, 5)
    // of a grey image: it stretches to the target (aspect not kept) and nothing else changes.
    const QByteArray emf = EmfBuilder(QSize(100, 50)).noPen().solidBrush(1, Qt::red).rect(QRect(0, 0, 100, 50)).bytes();
    const QImage img = play(emf, QSize(80, 80), QRect(10, 5, 40, 60), Qt::gray);
    expectFilled(img, QRect(10, 5, 40, 60), Qt::red, Qt::gray);
}

TEST(EmfPlayback, MappingModesPlaceLogicalUnits)
{
    constexpr int kText = 1, kHimetric = 3, kIsotropic = 7, kAnisotropic = 8;
    // Each case draws logical rectangle `logical` and expects device rectangle `device`
    // on a 100 × 100 picture at one pixel per millimetre.
    const struct {
        const char* what;
        std::function<void(EmfBuilder&)> setup;
        QRect logical, device;
    } cases[] = {
        {"text mode with a window origin",
         [](EmfBuilder& b) {
             b.record(kSetMapMode, {kText}).record(kSetWindowOrg, {10, 20});
         },
         QRect(20, 30, 40, 30), QRect(10, 10, 40, 30)},
        {"anisotropic halves x and quarters y",
         [](EmfBuilder& b) {
             b.record(kSetMapMode, {kAnisotropic})
                 .record(kSetWindowExt, {200, 400})
                 .record(kSetViewportExt, {100, 100});
         },
         QRect(20, 40, 100, 200), QRect(10, 10, 50, 50)},
        {"isotropic keeps units square (the smaller scale wins)",
         [](EmfBuilder& b) {
             b.record(kSetMapMode, {kIsotropic}).record(kSetWindowExt, {100, 100}).record(kSetViewportExt, {200, 50});
         },
         QRect(20, 20, 60, 60), QRect(10, 10, 30, 30)},
        {"viewport origin moves device units",
         [](EmfBuilder& b) {
             b.record(kSetMapMode, {kAnisotropic})
                 .record(kSetWindowExt, {10, 10})
                 .record(kSetViewportExt, {10, 10})
                 .record(kSetViewportOrg, {30, 40});
         },
         QRect(0, 0, 20, 20), QRect(30, 40, 20, 20)},
        {"0.01 mm with y upwards",
         [](EmfBuilder& b) {
             b.record(kSetMapMode, {kHimetric}).record(kSetViewportOrg, {0, 100});
         },
         QRect(1000, 1000, 3000, 2000), QRect(10, 70, 30, 20)},
        {"world transform scales and moves", [](EmfBuilder& b) { b.xform(kSetWorldTransform, 2, 0, 0, 3, 10, 5); },
         QRect(5, 5, 20, 10), QRect(20, 20, 40, 30)},
        {"modify world transform multiplies on the left",
         [](EmfBuilder& b) {
             b.xform(kSetWorldTransform, 1, 0, 0, 1, 10, 10).xform(kModifyWorldTransform, 2, 0, 0, 2, 0, 0, 2);
         },
         QRect(5, 5, 20, 20), QRect(20, 20, 40, 40)},
        {"saved mapping comes back on restore",
         [](EmfBuilder& b) {
             b.record(kSaveDc, {})
                 .record(kSetMapMode, {kAnisotropic})
                 .record(kSetWindowExt, {1, 1})
                 .record(kSetViewportExt, {5, 5})
                 .record(kRestoreDc, {-1});
         },
         QRect(10, 10, 30, 30), QRect(10, 10, 30, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmfBuilder b(QSize(100, 100));
        c.setup(b);
        b.noPen().solidBrush(1, Qt::blue).rect(c.logical);
        expectFilled(play(b.bytes(), QSize(100, 100)), c.device, Qt::blue);
    }
}

// ---- clipping ---------------------------------------------------------------------------

TEST(EmfPlayback, ClippingLimitsWhatIsPainted)
{
    auto region = [](QRect r) {
        QByteArray b;
        auto put = [&](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
        put(32); // RGNDATA header: size, type, count, bytes, bounds
        put(1);
        put(1);
        put(16);
        for (int i = 0; i < 2; ++i)
            for (int v : {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()})
                put(v);
        return b;
    };
    auto selectRegion = [&](EmfBuilder& b, QRect r, int mode) {
        const QByteArray data = region(r);
        QByteArray body;
        const int32_t size = int32_t(data.size());
        body.append(reinterpret_cast<const char*>(&size), 4);
        body.append(reinterpret_cast<const char*>(&mode), 4);
        body += data;
        b.raw(kExtSelectClipRgn, body);
    };

    {
        SCOPED_TRACE("intersect with a rectangle");
        EmfBuilder b;
        b.record(kIntersectClipRect, {20, 30, 60, 50}).noPen().solidBrush(1, Qt::red);
        b.rect(QRect(0, 0, 100, 100));
        expectFilled(play(b.bytes(), QSize(100, 100)), QRect(20, 30, 40, 20), Qt::red);
    }
    {
        SCOPED_TRACE("two intersections keep their overlap");
        EmfBuilder b;
        b.record(kIntersectClipRect, {10, 10, 60, 60})
            .record(kIntersectClipRect, {40, 30, 90, 90})
            .noPen()
            .solidBrush(1, Qt::red)
            .rect(QRect(0, 0, 100, 100));
        expectFilled(play(b.bytes(), QSize(100, 100)), QRect(40, 30, 20, 30), Qt::red);
    }
    {
        SCOPED_TRACE("exclude cuts a hole");
        EmfBuilder b;
        b.record(kExcludeClipRect, {30, 30, 70, 70}).noPen().solidBrush(1, Qt::red);
        b.rect(QRect(0, 0, 100, 100));
        const QImage img = play(b.bytes(), QSize(100, 100));
        expectFilled(img, QRect(30, 30, 40, 40), Qt::white, Qt::red);
    }
    {
        SCOPED_TRACE("region in device units, then clipping switched off");
        EmfBuilder b;
        b.record(kSetMapMode, {8}).record(kSetWindowExt, {1, 1}).record(kSetViewportExt, {2, 2});
        selectRegion(b, QRect(10, 10, 30, 30), 5);
        b.noPen().solidBrush(1, Qt::red).rect(QRect(0, 0, 50, 50)); // device 0..100
        b.record(kExtSelectClipRgn, {0, 5});                        // RGN_COPY without data: no clipping
        b.solidBrush(2, Qt::blue).rect(QRect(35, 35, 10, 10));
        const QImage img = play(b.bytes(), QSize(100, 100));
        expectFilled(img, QRect(10, 10, 30, 30), Qt::red);
        expectFilled(img, QRect(70, 70, 20, 20), Qt::blue);
    }
    {
        SCOPED_TRACE("restore brings back the unclipped state");
        EmfBuilder b;
        b.record(kSaveDc, {})
            .record(kIntersectClipRect, {0, 0, 10, 10})
            .record(kRestoreDc, {-1})
            .noPen()
            .solidBrush(1, Qt::red)
            .rect(QRect(20, 20, 50, 50));
        expectFilled(play(b.bytes(), QSize(100, 100)), QRect(20, 20, 50, 50), Qt::red);
    }
    {
        SCOPED_TRACE("a path becomes the clip");
        EmfBuilder b;
        b.record(kBeginPath, {}).rect(QRect(50, 10, 40, 30)).record(kEndPath, {});
        b.record(kSelectClipPath, {5}).noPen().solidBrush(1, Qt::red).rect(QRect(0, 0, 100, 100));
        expectFilled(play(b.bytes(), QSize(100, 100)), QRect(50, 10, 40, 30), Qt::red);
    }
}

// A clipping rectangle opens whole pixels, as the office opens them: its edges rounded, and
// the pixel its right and bottom edges fall on still inside. Cell text in a narrow column is
// clipped so; one column short, "Personal Ac" read "Personal A". 100 logical units onto 70
// pixels put the edges at fractions of a pixel.
TEST(EmfPlayback, ClipRectanglesKeepThePixelTheirEndFallsOn)
{
    struct Case {
        int right;     // logical
        int lastPixel; // the last column filled
    };
    const Case cases[] = {
        {50, 35}, // 35.0: that column, the one the edge starts
        {51, 36}, // 35.7 rounds to 36
        {52, 36}, // 36.4 rounds to 36
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("right edge at logical " + std::to_string(c.right));
        EmfBuilder b;
        b.record(kIntersectClipRect, {10, 10, c.right, c.right}).noPen().solidBrush(1, Qt::black);
        b.rect(QRect(0, 0, 100, 100));
        const QImage img = play(b.bytes(), QSize(70, 70));
        EXPECT_EQ(img.pixel(c.lastPixel, 20), qRgb(0, 0, 0));
        EXPECT_EQ(img.pixel(c.lastPixel + 1, 20), qRgb(255, 255, 255));
        EXPECT_EQ(img.pixel(20, c.lastPixel), qRgb(0, 0, 0)) << "bottom edge";
        EXPECT_EQ(img.pixel(20, c.lastPixel + 1), qRgb(255, 255, 255)) << "bottom edge";
        EXPECT_EQ(img.pixel(7, 20), qRgb(0, 0, 0)) << "left edge at 7.0";
        EXPECT_EQ(img.pixel(6, 20), qRgb(255, 255, 255)) << "left edge at 7.0";
    }
}

// ---- text -------------------------------------------------------------------------------

TEST(EmfPlayback, TextGoesWhereTheAdvanceArraySaysAndAlignsOnItsReference)
{
    constexpr int kBaseline = 24, kRight = 2, kCenter = 6;
    auto textAt = [](int align, std::vector<int> dx) {
        EmfBuilder b(QSize(300, 60));
        b.font(1, -30, "Liberation Sans").record(kSetBkMode, {1}).record(kSetTextAlign, {align});
        b.text(QPoint(150, 40), "II", dx);
        return play(b.bytes(), QSize(300, 60));
    };
    {
        SCOPED_TRACE("wide advances split the two letters");
        const std::vector<int> cols = inkColumns(textAt(kBaseline, {100, 10}));
        ASSERT_FALSE(cols.empty());
        EXPECT_NEAR(cols.front(), 150, 6);
        EXPECT_NEAR(cols.back(), 260, 10);
        int inGap = 0;
        for (int x : cols)
            inGap += x > 165 && x < 245;
        EXPECT_EQ(inGap, 0);
    }
    {
        SCOPED_TRACE("right alignment ends the run at the reference");
        const std::vector<int> cols = inkColumns(textAt(kBaseline | kRight, {100, 20}));
        ASSERT_FALSE(cols.empty());
        EXPECT_LT(cols.back(), 150);
        EXPECT_NEAR(cols.front(), 30, 6);
    }
    {
        SCOPED_TRACE("centre alignment straddles it");
        const std::vector<int> cols = inkColumns(textAt(kBaseline | kCenter, {100, 20}));
        ASSERT_FALSE(cols.empty());
        EXPECT_NEAR(cols.front(), 90, 6);
        EXPECT_GT(cols.back(), 150);
    }
    {
        SCOPED_TRACE("baseline: the ink sits above the reference line");
        const QRect box = inkBox(textAt(kBaseline, {40, 20}));
        EXPECT_LE(box.bottom(), 41);
        EXPECT_GE(box.bottom(), 37);
        EXPECT_NEAR(box.height(), 22, 4); // cap height of a 30 px Liberation Sans
    }
}

TEST(EmfPlayback, TextTakesColourEscapementAndOpaqueRectangle)
{
    EmfBuilder b(QSize(200, 200));
    b.record(kSetTextColor, {colorRef(Qt::red)}).record(kSetBkMode, {1});
    b.record(kSetTextAlign, {24});
    b.font(1, -40, "Liberation Sans", 900); // turned a quarter counterclockwise
    b.text(QPoint(100, 150), "HHHH", {});
    const QImage img = play(b.bytes(), QSize(200, 200));
    QRect box;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (qRed(img.pixel(x, y)) > 200 && qGreen(img.pixel(x, y)) < 60)
                box = box.united(QRect(x, y, 1, 1));
    ASSERT_FALSE(box.isEmpty());
    EXPECT_GT(box.height(), 2 * box.width()); // runs upwards, not across
    EXPECT_LT(box.bottom(), 152);
    EXPECT_LE(box.right(), 101); // the baseline is on the right when turned that way

    // ETO_OPAQUE paints its rectangle in the background colour even with nothing to write.
    EmfBuilder o(QSize(100, 100));
    o.record(kSetBkColor, {colorRef(Qt::green)}).text(QPoint(0, 0), "", {}, 2, QRect(10, 20, 50, 30));
    expectFilled(play(o.bytes(), QSize(100, 100)), QRect(10, 20, 50, 30), Qt::green);
}

TEST(EmfPlayback, RightToLeftRunsEndAtTheirLastAdvance)
{
    // Advances wider than the font's own: a right-to-left run is set from the run's end,
    // with or without the reading-order flag, and a left-to-right one from its start.
    struct Case {
        const char* name;
        QString text;
        uint32_t align;
        bool fromEnd;
    };
    const Case cases[] = {
        {"Hebrew, no flag", QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"), 24, true},
        {"Hebrew, reading-order flag", QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"), 24 | 0x100, true},
        {"Arabic, no flag", QString::fromUtf8("\u0646\u0635\u0646\u0635"), 24, true},
        {"Latin", QStringLiteral("abcd"), 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder b(QSize(300, 60));
        b.record(kSetBkMode, {1}).record(kSetTextAlign, {c.align});
        b.font(1, -24, "DejaVu Sans");
        b.text(QPoint(20, 40), c.text, {60, 60, 60, 60}); // the run spans 20..260
        const std::vector<int> cols = inkColumns(play(b.bytes(), QSize(300, 60)));
        ASSERT_FALSE(cols.empty());
        if (c.fromEnd) {
            EXPECT_NEAR(cols.back(), 260, 8);
            EXPECT_GT(cols.front(), 120);
        } else {
            EXPECT_NEAR(cols.front(), 20, 6);
        }
    }
}

TEST(EmfPlayback, UnderlineIsWholeRowsOfTheTextColour)
{
    // At these scales the font's underline position falls between two pixel rows; the line
    // must still come out solid rather than as two half-tone rows.
    for (const double scale : {1.0, 1.3, 1.55, 2.2}) {
        SCOPED_TRACE(scale);
        EmfBuilder b(QSize(200, 60));
        b.record(kSetBkMode, {1}).record(kSetTextAlign, {24});
        b.font(1, -20, "Liberation Sans", 0, 400, true);
        b.text(QPoint(20, 30), "    ", {30, 30, 30, 30}); // spaces: the line alone, 20..140
        const QSize size(qRound(200 * scale), qRound(60 * scale));
        const QImage img = play(b.bytes(), size);
        const int x0 = qRound(40 * scale), x1 = qRound(120 * scale);
        int lineRows = 0;
        for (int y = 0; y < img.height(); ++y) {
            int dark = 0, grey = 0;
            for (int x = x0; x < x1; ++x) {
                const int v = qGray(img.pixel(x, y));
                dark += v < 64;
                grey += v >= 64 && v < 224;
            }
            if (dark > (x1 - x0) * 9 / 10) {
                ++lineRows;
                EXPECT_GT(y, qRound(30 * scale) - 1) << "the underline sits below the baseline";
            }
            EXPECT_LT(grey, (x1 - x0) / 2) << "half-tone row " << y;
        }
        EXPECT_GE(lineRows, 1);
    }
}

// ---- bitmaps ----------------------------------------------------------------------------

namespace {

// STRETCHDIBITS of a bottom-up DIB with the given info header and pixel bytes.
QByteArray stretchDib(QRect dest, int w, int h, int bpp, const QByteArray& colors, const QByteArray& pixels,
                      uint32_t rop = 0x00CC0020)
{
    QByteArray info;
    auto put = [](QByteArray& b, int64_t v) {
        const uint32_t u = uint32_t(v);
        b.append(reinterpret_cast<const char*>(&u), 4);
    };
    put(info, 40);
    put(info, w);
    put(info, h);
    put(info, 1 | (bpp << 16));
    for (int i = 0; i < 6; ++i)
        put(info, 0);
    info += colors;
    QByteArray body;
    for (int v : {0, 0, 0, 0})
        put(body, v);
    for (int v : {dest.x(), dest.y(), 0, 0, w, h})
        put(body, v);
    const uint32_t offBmi = 8 + 72;
    put(body, offBmi);
    put(body, info.size());
    put(body, offBmi + info.size());
    put(body, pixels.size());
    put(body, 0);
    put(body, rop);
    put(body, dest.width());
    put(body, dest.height());
    return body + info + pixels;
}

} // namespace

TEST(EmfPlayback, DibsKeepTheirRowsColoursAndRasterOperations)
{
    // 2 × 2, 24 bits, bottom-up: the first row in the data is the bottom one.
    const QByteArray rgb24 = QByteArray("\x00\x00\xff"
                                        "\x00\xff\x00"
                                        "\x00\x00",
                                        8) // red green
        + QByteArray("\xff\x00\x00"
                     "\xff\xff\xff"
                     "\x00\x00",
                     8); // blue white
    {
        SCOPED_TRACE("24 bits, stretched");
        EmfBuilder b;
        b.raw(kStretchDibits, stretchDib(QRect(0, 0, 100, 100), 2, 2, 24, {}, rgb24));
        const QImage img = play(b.bytes(), QSize(100, 100));
        EXPECT_TRUE(near(img.pixel(20, 80), Qt::red, 20));
        EXPECT_TRUE(near(img.pixel(80, 80), Qt::green, 20));
        EXPECT_TRUE(near(img.pixel(20, 20), Qt::blue, 20));
        EXPECT_TRUE(near(img.pixel(80, 20), Qt::white, 20));
    }
    {
        SCOPED_TRACE("8 bits through the colour table");
        const QByteArray table("\x00\x00\x00\x00"
                               "\x00\x80\xff\x00",
                               8); // black, orange
        const QByteArray px("\x01\x00\x00\x00"
                            "\x00\x01\x00\x00",
                            8);
        EmfBuilder b;
        b.raw(kStretchDibits, stretchDib(QRect(0, 0, 100, 100), 2, 2, 8, table, px));
        const QImage img = play(b.bytes(), QSize(100, 100));
        EXPECT_TRUE(near(img.pixel(20, 80), QColor(255, 128, 0), 20));
        EXPECT_TRUE(near(img.pixel(80, 80), Qt::black, 20));
        EXPECT_TRUE(near(img.pixel(80, 20), QColor(255, 128, 0), 20));
    }
    {
        // The mask idiom for a transparent picture: AND a 1-bit mask (white where the
        // background shows), then OR the picture (black there). The background survives.
        SCOPED_TRACE("mask AND then picture OR");
        const QByteArray table("\x00\x00\x00\x00"
                               "\xff\xff\xff\x00",
                               8);
        const QByteArray mask("\x40\x00\x00\x00"
                              "\x40\x00\x00\x00",
                              8); // left black, right white
        const QByteArray picture = QByteArray("\x00\x00\xff"
                                              "\x00\x00\x00"
                                              "\x00\x00",
                                              8)
            + QByteArray("\x00\x00\xff"
                         "\x00\x00\x00"
                         "\x00\x00",
                         8);
        EmfBuilder b;
        b.noPen().solidBrush(1, Qt::green).rect(QRect(0, 0, 100, 100));
        b.raw(kStretchDibits, stretchDib(QRect(0, 0, 100, 100), 2, 2, 1, table, mask, 0x008800C6));
        b.raw(kStretchDibits, stretchDib(QRect(0, 0, 100, 100), 2, 2, 24, {}, picture, 0x00EE0086));
        const QImage img = play(b.bytes(), QSize(100, 100));
        EXPECT_TRUE(near(img.pixel(20, 50), Qt::red, 20));
        EXPECT_TRUE(near(img.pixel(80, 50), Qt::green, 20));
    }
}

// A picture drawn at a third of its pixels, as a pasted chart often is: a stroke one pixel
// wide must leave a grey line whatever its place among the source pixels. Sampled where it
// lands, one stroke in three falls between the samples and vanishes (the diagonal of a 4 in
// a data label, so that "48.4" reads "18.1").
TEST(EmfPlayback, PicturesDrawnSmallerKeepTheirThinStrokes)
{
    constexpr int kSource = 24;
    const int strokes[] = {3, 10, 17};            // one at each place among three source pixels
    QByteArray pixels(kSource * kSource, '\x01'); // white
    for (int y = 0; y < kSource; ++y)
        for (int x : strokes)
            pixels[y * kSource + x] = '\x00'; // black
    for (int y = 0; y < kSource; ++y)
        pixels[y * kSource + kSource - 1] = '\x00'; // and its last column, to see where it ends
    const QByteArray table("\x00\x00\x00\x00"
                           "\xff\xff\xff\x00",
                           8);
    EmfBuilder b;
    b.raw(kStretchDibits, stretchDib(QRect(10, 10, kSource / 3, kSource / 3), kSource, kSource, 8, table, pixels));
    const QImage img = play(b.bytes(), QSize(100, 100));
    // 8 pixels from x 10, less the last one the office leaves out: 24 columns onto 7
    for (int x : strokes) {
        SCOPED_TRACE("stroke at source column " + std::to_string(x));
        const int column = 10 + x * 7 / 24; // and the next: where its share of ink lands
        int ink = 0, darkest = 255;
        for (int c = column; c <= column + 1; ++c) {
            ink += 255 - qGray(img.pixel(c, 13));
            darkest = std::min(darkest, qGray(img.pixel(c, 13)));
        }
        // a third of a black pixel's ink, on one column or shared by two: a grey line
        EXPECT_LE(darkest, 225);
        EXPECT_GE(ink, 55);
        // and no more ink than the stroke carries: not a black line either
        EXPECT_LE(ink, 110) << "ink " << ink << ", darkest " << darkest;
    }
    // the picture ends where the office ends it: its last column is in the pixel before the
    // one its right edge falls on, which stays white
    for (int y = 11; y < 16; ++y) {
        EXPECT_LT(qGray(img.pixel(16, y)), 230) << "row " << y;
        EXPECT_EQ(img.pixel(17, y), qRgb(255, 255, 255)) << "row " << y;
    }
}

// The office draws a gradient inside a shape as bands combined by XOR, the shape filled
// black, and the same bands by XOR again: inside the shape the gradient is left, outside it
// the background comes back. Bands land on fractional pixels here (100 logical units onto 70
// pixels), where a smooth edge combined by XOR would leave dark seams between bands and
// traces of the bands outside the shape.
TEST(EmfPlayback, GradientsDrawnByXorShowOnlyInsideTheirShape)
{
    constexpr uint32_t kSetRop2 = 20, kXorPen = 7, kCopyPen = 13;
    const QColor background(40, 160, 60);
    const auto bandColour = [](int i) { return QColor(230 - i * 6, 40, 60 + i * 6); };
    const auto bands = [&bandColour](EmfBuilder& b) {
        b.record(kSetRop2, {kXorPen});
        for (int i = 0; i < 26; ++i)
            b.solidBrush(2, bandColour(i)).rect(QRect(10, 10 + 3 * i, 80, 3));
    };
    EmfBuilder b;
    b.noPen().solidBrush(1, background).rect(QRect(0, 0, 100, 100));
    bands(b);
    b.record(kSetRop2, {kCopyPen});
    b.solidBrush(3, Qt::black);
    b.record(kPolygon, {10, 10, 88, 88, 3, 10, 10, 88, 10, 10, 88}); // the shape: a triangle
    bands(b);
    const QImage img = play(b.bytes(), QSize(70, 70));

    const QTransform toPixels = QTransform::fromScale(0.7, 0.7);
    int inside = 0, outside = 0;
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 70; ++x) {
            const QPointF at = toPixels.inverted().map(QPointF(x + 0.5, y + 0.5));
            const double u = at.x() - 10, v = at.y() - 10; // in the triangle: u + v < 78
            const QRgb px = img.pixel(x, y);
            if (u > 3 && v > 3 && u + v < 72) {
                ++inside;
                // the band's colour, or a neighbour's where a pixel straddles two bands
                const int band = std::clamp(int(v / 3), 0, 25);
                bool matches = false;
                for (int k : {band - 1, band, band + 1})
                    matches = matches || near(px, bandColour(std::clamp(k, 0, 25)), 8);
                ASSERT_TRUE(matches) << "inside at " << x << "," << y << ": " << qRed(px) << "," << qGreen(px) << ","
                                     << qBlue(px);
            } else if (u + v > 84 || u < -3 || v < -3) {
                ++outside;
                ASSERT_EQ(px, background.rgb()) << "outside at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(inside, 800);
    EXPECT_GT(outside, 800);
}

// Under a raster operation a band takes whole pixels, as the office gives them: from the
// pixel its top edge falls in to the one before the pixel its bottom edge falls in, and at
// least one. Two bands within one pixel row both take it, so XOR combines that row twice
// (the dark lines across the office's gradients); bands a pixel or more tall never share.
TEST(EmfPlayback, BandsUnderRasterOperationsTakeWholePixels)
{
    constexpr uint32_t kSetRop2 = 20, kXorPen = 7;
    const QColor colour(0, 255, 0); // XOR with white leaves magenta
    const QRgb xored = qRgb(255, 0, 255);
    struct Case {
        std::vector<std::pair<int, int>> bands; // top and height, logical (10 units a pixel)
        std::vector<int> xoredRows, untouchedRows;
        const char* what;
    };
    const Case cases[] = {
        {{{203, 4}}, {20}, {19, 21}, "0.4 pixel inside row 20 takes row 20"},
        {{{203, 4}, {207, 2}}, {}, {19, 20, 21}, "two bands within row 20: combined twice"},
        {{{195, 10}}, {19}, {18, 20}, "19.5 to 20.5: the row its top falls in"},
        {{{200, 10}, {210, 10}}, {20, 21}, {19, 22}, "whole pixels: one row each"},
        {{{195, 17}, {212, 9}}, {19, 20, 21}, {18, 22}, "1.7 and 0.9 pixels meeting in row 21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmfBuilder b;
        b.record(kSetMapMode, {8}).record(kSetWindowExt, {10, 10}).record(kSetViewportExt, {1, 1});
        b.record(kSetRop2, {kXorPen}).noPen().solidBrush(1, colour);
        for (const auto& [top, height] : c.bands)
            b.rect(QRect(100, top, 200, height));
        const QImage img = play(b.bytes(), QSize(100, 100));
        for (int row : c.xoredRows)
            EXPECT_EQ(img.pixel(20, row), xored) << "row " << row;
        for (int row : c.untouchedRows)
            EXPECT_EQ(img.pixel(20, row), qRgb(255, 255, 255)) << "row " << row;
    }
}

TEST(EmfPlayback, AlphaBlendMixesAndKeepsTheClip)
{
    // A 1 × 1 white 32-bit bitmap blended at half strength over blue, inside a clip; a fill
    // after it must still be clipped.
    QByteArray body;
    auto put = [&body](int64_t v) {
        const uint32_t u = uint32_t(v);
        body.append(reinterpret_cast<const char*>(&u), 4);
    };
    for (int v : {0, 0, 0, 0})
        put(v);
    for (int v : {0, 0, 100, 100})
        put(v);      // destination
    put(0x00800000); // AC_SRC_OVER, constant alpha 128, no per-pixel alpha
    put(0);
    put(0); // source origin
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    body.append(reinterpret_cast<const char*>(identity), 24);
    put(0);
    put(0); // background colour, usage
    put(108);
    put(40);
    put(148);
    put(4); // info and bits
    put(1);
    put(1); // source extent
    for (int64_t v : {40, 1, 1, 1 | (32 << 16), 0, 0, 0, 0, 0, 0})
        put(v);
    put(0x00FFFFFF);
    EmfBuilder b;
    b.noPen().solidBrush(1, Qt::blue).rect(QRect(0, 0, 100, 100));
    b.record(kIntersectClipRect, {0, 0, 50, 100});
    b.raw(114, body);                                     // EMR_ALPHABLEND
    b.solidBrush(2, Qt::red).rect(QRect(50, 0, 50, 100)); // outside the clip
    const QImage img = play(b.bytes(), QSize(100, 100));
    EXPECT_TRUE(near(img.pixel(25, 50), QColor(128, 128, 255))) << std::hex << img.pixel(25, 50);
    EXPECT_TRUE(near(img.pixel(75, 50), Qt::blue)) << std::hex << img.pixel(75, 50);
}

// ---- robustness of the walk -------------------------------------------------------------

TEST(EmfPlayback, UnknownRecordsAreSkippedAndCounted)
{
    EmfBuilder b;
    b.record(0x1234, {1, 2, 3}).noPen().solidBrush(1, Qt::red).rect(QRect(10, 10, 50, 50));
    b.record(0x1234, {});
    const QByteArray emf = b.bytes();
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    emf::EmfPlayer player(emf);
    player.play(p, QRectF(0, 0, 100, 100));
    p.end();
    expectFilled(img, QRect(10, 10, 50, 50), Qt::red);
    EXPECT_EQ(player.stats().skipped.at(0x1234), 2);
    EXPECT_EQ(player.stats().records.at(kRectangle), 1);
}

TEST(EmfPlayback, MalformedRecordsRaiseMetafileError)
{
    auto withRecord = [](uint32_t type, QByteArray body) { return EmfBuilder().raw(type, body).bytes(); };
    auto words = [](std::initializer_list<uint32_t> w) {
        QByteArray b;
        for (uint32_t v : w)
            b.append(reinterpret_cast<const char*>(&v), 4);
        return b;
    };
    QByteArray badSize = EmfBuilder().record(kRectangle, {0, 0, 10, 10}).bytes();
    const uint32_t huge = 0x7FFFFFF0;
    std::memcpy(badSize.data() + 108 + 4, &huge, 4);
    QByteArray oddSize = EmfBuilder().record(kRectangle, {0, 0, 10, 10}).bytes();
    const uint32_t odd = 26;
    std::memcpy(oddSize.data() + 108 + 4, &odd, 4);
    const struct {
        const char* what;
        QByteArray emf;
    } cases[] = {
        {"record size past the end", badSize},
        {"record size not a multiple of four", oddSize},
        {"polygon with more points than bytes", withRecord(kPolygon, words({0, 0, 0, 0, 1000, 1, 2}))},
        {"poly-polygon counts beyond its points", withRecord(kPolyPolygon16, words({0, 0, 0, 0, 1, 2, 5, 0, 0}))},
        {"rectangle cut short", withRecord(kRectangle, words({0, 0}))},
        {"text string past the record",
         [&] {
             EmfBuilder b;
             b.text(QPoint(0, 0), "abc", {});
             QByteArray e = b.bytes();
             const uint32_t n = 5000;
             std::memcpy(e.data() + 108 + 44, &n, 4); // nChars
             return e;
         }()},
        {"bitmap offset past the record",
         withRecord(kStretchDibits, words({0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 9000, 40, 9100, 16, 0, 0x00CC0020, 10, 10}))},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(play(c.emf, QSize(50, 50)), MetafileError) << c.what;
    }
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
