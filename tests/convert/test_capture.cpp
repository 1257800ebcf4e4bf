#include "FakeExcel.h"
#include "FakeView.h"

#include "convert/CaptureWorksheet.h"
#include "convert/ConvertChecked.h"
#include "convert/ParseDecimal.h"

#include "platform/Metafile.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

const QString kBook = QStringLiteral("/books/Book.xls");

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDecimalSeparator(u'.');
        excel.workbooks[kBook].sheets.resize(1);
        application = AutomationRegistry::instance().create(QStringLiteral("Excel.Application"));
        application.getObject(QStringLiteral("WorkBooks")).call(QStringLiteral("Open"), {kBook});
    }

    FakeSheet& sheet(int n = 1) { return excel.workbooks[kBook].sheets.at(n - 1); }

    bool capture(int index = 0, QString* refusal = nullptr)
    {
        return CaptureWorksheet(ViewCaptureInputs(view), index, clipboard, application, holders, refusal);
    }

    // What the picture area must look like: the metafile played alone over a white bitmap
    // of the scaled size.
    QImage reference(const QByteArray& emf, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        Metafile::fromEmf(emf).play(painter, QRect(0, 0, width, height));
        return image;
    }

    FakeExcel excel;
    FakeView view;
    Clipboard clipboard;
    OutputHolders holders;
    AutomationObject application;
};

bool allWhite(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                return false;
    return true;
}

TEST_F(CaptureTest, ScalesAndFramesByRoundedMarginsAndSizes)
{
    struct Case {
        double width, height, left, right, top, bottom;
        const char* scale;
        int scaledWidth, scaledHeight, leftPx, rightPx, topPx, bottomPx;
    };
    const Case cases[] = {
        // 127.5 rounds to 128, 50.4 to 50.
        {480, 255, 50.4, 50.4, 54, 54, "50", 240, 128, 50, 50, 54, 54},
        {480, 255, 50.4, 50.4, 54, 54, "100", 480, 255, 50, 50, 54, 54},
        // Halves to even, for sizes and margins alike.
        {100.5, 101.5, 0.5, 1.5, 2.5, 3.5, "100", 100, 102, 0, 2, 2, 4},
        // No margins: no band.
        {200, 100, 0, 0, 0, 0, "30", 60, 30, 0, 0, 0, 0},
        // 0.333... x 3 = 0.999...: rounding happens once, on the extended product.
        {3, 3, 0, 0, 0, 0, "33.3333333333", 1, 1, 0, 0, 0, 0},
        // 75 x 0.5 = 37.5 -> 38; 73 x 0.5 = 36.5 -> 36.
        {75, 73, 1, 1, 1, 1, "50", 38, 36, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
        sheet() = FakeSheet{};
        sheet().width = c.width;
        sheet().height = c.height;
        sheet().left = c.left;
        sheet().right = c.right;
        sheet().top = c.top;
        sheet().bottom = c.bottom;
        excel.emf = MakeEmf(int(c.width), int(c.height));
        view.scale = QString::fromLatin1(c.scale);

        ASSERT_TRUE(capture());
        const Bitmap& picture = holders.bitmap.picture();
        ASSERT_EQ(picture.width(), c.scaledWidth + c.leftPx + c.rightPx);
        ASSERT_EQ(picture.height(), c.scaledHeight + c.topPx + c.bottomPx);
        const QImage& image = picture.image();

        // The margin bands are pure white...
        EXPECT_TRUE(allWhite(image, QRect(0, 0, image.width(), c.topPx)));
        EXPECT_TRUE(allWhite(image, QRect(0, c.topPx + c.scaledHeight, image.width(), c.bottomPx)));
        EXPECT_TRUE(allWhite(image, QRect(0, 0, c.leftPx, image.height())));
        EXPECT_TRUE(allWhite(image, QRect(c.leftPx + c.scaledWidth, 0, c.rightPx, image.height())));
        // ...and the picture is the metafile played at the scaled size, placed at (left, top).
        const QImage area = image.copy(c.leftPx, c.topPx, c.scaledWidth, c.scaledHeight);
        EXPECT_EQ(area, reference(excel.emf, c.scaledWidth, c.scaledHeight));
        // The sheet's picture (one black rectangle over all of it) really is there.
        EXPECT_EQ(image.pixel(c.leftPx + c.scaledWidth / 2, c.topPx + c.scaledHeight / 2) & 0xFFFFFF, 0u);
        // It fills the scaled area to its corners, so a picture put off its place would show.
        EXPECT_EQ(area.pixel(0, 0) & 0xFFFFFF, 0u);
        EXPECT_EQ(area.pixel(area.width() - 1, area.height() - 1) & 0xFFFFFF, 0u);

        // All three holders got the same picture.
        EXPECT_EQ(holders.jpeg.picture().image(), image);
        EXPECT_TRUE(clipboard.formats().empty());
    }
}

TEST_F(CaptureTest, FirstAcceptedFormatDecides)
{
    const QByteArray emf = MakeEmf(480, 255);
    const QByteArray bitmap("BM-not-really");
    struct Case {
        const char* name;
        std::vector<std::pair<int, QByteArray>> entries;
        bool white;
    };
    const Case cases[] = {
        {"bitmap first", {{ClipboardBitmap, bitmap}, {ClipboardEnhancedMetafile, emf}}, true},
        {"DIB first", {{ClipboardDib, bitmap}, {ClipboardEnhancedMetafile, emf}}, true},
        {"unknown formats are passed over", {{49161, "text"}, {ClipboardEnhancedMetafile, emf}}, false},
        {"metafile picture plays its EMF form",
         {{ClipboardMetafilePicture, "wmf"}, {ClipboardBitmap, bitmap}, {ClipboardEnhancedMetafile, emf}},
         false},
    };
    view.scale = QStringLiteral("50");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet().clipboard = c.entries;
        ASSERT_TRUE(capture());
        const QImage& image = holders.bitmap.picture().image();
        ASSERT_EQ(image.size(), QSize(340, 236));
        const QImage area = image.copy(50, 54, 240, 128);
        if (c.white)
            EXPECT_TRUE(allWhite(image, image.rect()));
        else {
            EXPECT_EQ(area, reference(emf, 240, 128));
            EXPECT_EQ(image.pixel(170, 118) & 0xFFFFFF, 0u);
        }
        EXPECT_TRUE(clipboard.formats().empty());
    }
}

// The office's print of a range it would not copy takes the metafile's place: the same
// framed size and margins, the page stretched over the scaled range, top to top and bottom to
// bottom, whatever the scale.
TEST_F(CaptureTest, PrintOfTheRangeTakesTheMetafilesPlace)
{
    struct Case {
        double width, height;
        const char* scale;
        int scaledWidth, scaledHeight;
    };
    const Case cases[] = {
        {480, 255, "100", 480, 255},
        {480, 255, "50", 240, 128},
        {480, 255, "150", 720, 382},
        {480, 255, "33.3", 160, 85},
        // Taller than a strip of the page drawn at a time: the strips join where they meet.
        {100, 1500, "200", 200, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        sheet() = FakeSheet{};
        sheet().width = c.width;
        sheet().height = c.height;
        sheet().clipboard = {{ClipboardPrintedRange, MakePrintedPdf(c.width, c.height)}};
        view.scale = QString::fromLatin1(c.scale);

        ASSERT_TRUE(capture());
        const QImage& image = holders.bitmap.picture().image();
        ASSERT_EQ(image.size(), QSize(c.scaledWidth + 100, c.scaledHeight + 108));
        EXPECT_TRUE(allWhite(image, QRect(0, 0, image.width(), 54)));
        EXPECT_TRUE(allWhite(image, QRect(0, 54 + c.scaledHeight, image.width(), 54)));
        EXPECT_TRUE(allWhite(image, QRect(0, 0, 50, image.height())));
        EXPECT_TRUE(allWhite(image, QRect(50 + c.scaledWidth, 0, 50, image.height())));
        const QImage area = image.copy(50, 54, c.scaledWidth, c.scaledHeight);
        // Its corners are the page's: red at the top, blue at the bottom, the seam half way.
        EXPECT_EQ(area.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(area.pixel(area.width() - 1, 0) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(area.pixel(0, area.height() - 1) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(area.pixel(area.width() - 1, area.height() - 1) & 0xFFFFFF, 0x0000FFu);
        int seam = 0;
        while (seam < area.height() && (area.pixel(area.width() / 2, seam) & 0xFFFFFF) == 0xFF0000u)
            ++seam;
        EXPECT_NEAR(seam, area.height() / 2.0, 1.0);
        // Below the seam the page is blue all the way down, across every strip's edge.
        int blue = 0;
        for (int y = seam + 1; y < area.height(); ++y)
            blue += (area.pixel(area.width() / 2, y) & 0xFFFFFF) == 0x0000FFu ? 1 : 0;
        EXPECT_EQ(blue, area.height() - seam - 1);
        EXPECT_EQ(holders.png.picture().image(), image);
        EXPECT_TRUE(clipboard.formats().empty());
    }
}

// A vector picture draws the print at twice the pixels, into the same place.
TEST(PaintWorksheet, PrintOfTheRangeTakesTheMetafilesPlace)
{
    CapturedSheet sheet;
    sheet.printed = MakePrintedPdf(480, 255);
    sheet.picture.setWidth(480);
    sheet.picture.setHeight(255);
    sheet.left = 50;
    sheet.right = 50;
    sheet.top = 54;
    sheet.bottom = 54;
    for (const long double scale : {100.0L, 50.0L}) {
        SCOPED_TRACE(double(scale));
        sheet.scalePercent = scale;
        QSize size;
        const QRect target = FramedTarget(sheet, &size);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            PaintWorksheet(painter, sheet);
        }
        EXPECT_TRUE(allWhite(image, QRect(0, 0, image.width(), target.top())));
        EXPECT_TRUE(allWhite(image, QRect(0, target.bottom() + 1, image.width(), sheet.bottom)));
        EXPECT_TRUE(allWhite(image, QRect(0, 0, target.left(), image.height())));
        EXPECT_TRUE(allWhite(image, QRect(target.right() + 1, 0, sheet.right, image.height())));
        EXPECT_EQ(image.pixel(target.topLeft()) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(image.pixel(target.topRight()) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(image.pixel(target.bottomLeft()) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(image.pixel(target.bottomRight()) & 0xFFFFFF, 0x0000FFu);
    }
}

TEST_F(CaptureTest, RefusedSheetLeavesHoldersUnchangedAndClipboardEmpty)
{
    excel.workbooks[kBook].sheets.resize(2);
    ASSERT_TRUE(capture(0));
    const QImage before = holders.bitmap.picture().image();
    ASSERT_FALSE(before.isNull());

    struct Case {
        const char* name;
        void (*refuse)(FakeSheet&);
        const char* reason;
    };
    const Case cases[] = {
        {"activate", [](FakeSheet& s) { s.refuseActivate = true; }, "Activate refused"},
        {"select", [](FakeSheet& s) { s.refuseSelect = true; }, "Select refused"},
        {"copy", [](FakeSheet& s) { s.refuseCopy = true; }, "Copy refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet(2) = FakeSheet{};
        sheet(2).width = 100; // a different size, so a change of the holders would show
        c.refuse(sheet(2));
        // Whatever the user had on the clipboard is gone too.
        clipboard.open();
        clipboard.setData(ClipboardBitmap, "user's");
        clipboard.close();

        QString refusal;
        EXPECT_FALSE(capture(1, &refusal));
        EXPECT_EQ(refusal, QString::fromLatin1(c.reason));
        EXPECT_EQ(holders.bitmap.picture().image(), before);
        EXPECT_EQ(holders.jpeg.picture().image(), before);
        EXPECT_TRUE(clipboard.formats().empty());
        EXPECT_FALSE(clipboard.isOpen());
    }
}

TEST_F(CaptureTest, OtherFailuresAreThrownAfterCleanUp)
{
    ASSERT_TRUE(capture());
    const QImage before = holders.bitmap.picture().image();

    struct Case {
        const char* name;
        void (*setUp)(FakeSheet&, FakeView&);
    };
    const Case cases[] = {
        {"nothing accepted on the clipboard",
         [](FakeSheet& s, FakeView&) {
             s.clipboard = {{1, "text"}};
         }},
        {"metafile picture without an EMF",
         [](FakeSheet& s, FakeView&) {
             s.clipboard = {{ClipboardMetafilePicture, "wmf"}};
         }},
        {"not an EMF",
         [](FakeSheet& s, FakeView&) {
             s.clipboard = {{ClipboardEnhancedMetafile, "junk"}};
         }},
        {"a print that is not a PDF",
         [](FakeSheet& s, FakeView&) {
             s.clipboard = {{ClipboardPrintedRange, "junk"}};
         }},
        {"an empty print",
         [](FakeSheet& s, FakeView&) {
             s.clipboard = {{ClipboardPrintedRange, {}}};
         }},
        {"a print of two pages",
         [](FakeSheet& s, FakeView&) {
             s.clipboard = {{ClipboardPrintedRange, MakePrintedPdf(100, 255, 2)}};
         }},
        {"scale text", [](FakeSheet&, FakeView& v) { v.scale = QStringLiteral("abc"); }},
        {"negative scale", [](FakeSheet&, FakeView& v) { v.scale = QStringLiteral("-50"); }},
        {"size read", [](FakeSheet& s, FakeView&) { s.failHeight = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet() = FakeSheet{};
        sheet().width = 100;
        view.scale = QStringLiteral("100");
        c.setUp(sheet(), view);
        EXPECT_ANY_THROW(capture());
        EXPECT_EQ(holders.bitmap.picture().image(), before);
        EXPECT_TRUE(clipboard.formats().empty());
        EXPECT_FALSE(clipboard.isOpen());
    }
    sheet() = FakeSheet{};
    view.scale = QStringLiteral("abc");
    EXPECT_THROW(capture(), ConversionError);
}

// A picture past the memory bound is refused before it is allocated, saying what it would
// need; the holders keep their picture and the clipboard is emptied, as after any failure.
TEST_F(CaptureTest, PicturePastTheMemoryBoundIsRefusedBeforeItIsAllocated)
{
    struct Restore {
        ~Restore() { SetPictureMemoryLimit(0); }
    } restore;
    ASSERT_TRUE(capture());
    const QImage before = holders.bitmap.picture().image();
    SetPictureMemoryLimit(std::int64_t(1) << 20);

    // 480 x 255 points at 400 per cent, framed by 50, 50, 54 and 54.
    view.scale = QStringLiteral("400");
    try {
        capture();
        ADD_FAILURE() << "not refused";
    } catch (const BitmapError& e) {
        EXPECT_STREQ(e.what(),
                     "The picture would be 2020 x 1128 pixels and need 9 MiB of memory, more than "
                     "the 1 MiB a picture may take; choose a smaller scale");
    }
    EXPECT_EQ(holders.bitmap.picture().image(), before);
    EXPECT_EQ(holders.png.picture().image(), before);
    EXPECT_TRUE(clipboard.formats().empty());
    EXPECT_FALSE(clipboard.isOpen());

    view.scale = QStringLiteral("30");
    ASSERT_TRUE(capture());
    EXPECT_EQ(holders.bitmap.picture().width(), 144 + 100);
}

TEST_F(CaptureTest, ScaleIsReadAfterPendingEventsAndServerStepsRunInOrder)
{
    view.scale = QStringLiteral("100");
    view.onPump = [this] { view.scale = QStringLiteral("50"); };
    excel.log.clear();
    ASSERT_TRUE(capture());
    EXPECT_EQ(view.pumps, 1);
    EXPECT_EQ(holders.bitmap.picture().width(), 240 + 100);
    EXPECT_EQ(excel.log, (QStringList{"Activate 1", "Select", "Copy"}));
}

TEST(ScaledLength, RoundsTheExtendedProductHalvesToEven)
{
    EXPECT_EQ(ScaledLength(50, 255), 128);
    EXPECT_EQ(ScaledLength(50, 253), 126);
    EXPECT_EQ(ScaledLength(100, 480), 480);
    EXPECT_EQ(ScaledLength(30, 5), 2);  // 1.5 -> 2
    EXPECT_EQ(ScaledLength(30, 15), 4); // 4.5 -> 4
    EXPECT_EQ(ScaledLength(0, 480), 0);
    EXPECT_THROW(ScaledLength(-1, 480), std::range_error);
    EXPECT_THROW(ScaledLength(1e30L, 480), std::range_error);
}

} // namespace

// A range that comes to no pixels at its scale (or has none) is an error, whatever its
// margins: a frame of white, or a picture of nothing, was once written and counted.
TEST(ComposeWorksheet, ARangeThatComesToNoPixelsIsAnError)
{
    struct Case {
        const char* name;
        int width, height, margin;
        long double scale;
    };
    const Case cases[] = {
        {"no range, no margins", 0, 0, 0, 100},
        {"no width, with margins", 0, 20, 10, 100},
        {"one point at 30 per cent", 1, 1, 5, 30},
        {"a row of no height", 200, 1, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedSheet sheet;
        sheet.picture.setWidth(c.width);
        sheet.picture.setHeight(c.height);
        sheet.left = sheet.right = sheet.top = sheet.bottom = c.margin;
        sheet.scalePercent = c.scale;
        try {
            ComposeWorksheet(sheet);
            ADD_FAILURE() << "an empty picture was composed";
        } catch (const BitmapError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("picture is empty"))) << e.what();
        }
    }
    // the smallest range that still has a pixel is composed as before
    CapturedSheet sheet;
    sheet.picture.setWidth(2);
    sheet.picture.setHeight(2);
    sheet.left = 3;
    sheet.scalePercent = 30; // 0.6 rounds to 1
    const Bitmap framed = ComposeWorksheet(sheet);
    EXPECT_EQ(framed.width(), 4);
    EXPECT_EQ(framed.height(), 1);
}

// The picture takes the used range's size, whatever frame the server's metafile carries:
// the metafile is stretched over the range, and an empty one (a bitmap was offered first and
// not taken) leaves the range white at its size.
TEST(ComposeWorksheet, TheRangeSizeNotTheMetafileFrameSizesThePicture)
{
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty metafile" : "metafile of a 100 x 50 frame");
        CapturedSheet sheet;
        if (!empty)
            sheet.picture = Metafile::fromEmf(MakeEmf(100, 50));
        sheet.picture.setWidth(480);
        sheet.picture.setHeight(255);
        sheet.left = 3;
        sheet.top = 2;
        sheet.scalePercent = 100;
        const Bitmap framed = ComposeWorksheet(sheet);
        ASSERT_EQ(framed.width(), 483);
        ASSERT_EQ(framed.height(), 257);
        const QImage& image = framed.image();
        EXPECT_TRUE(allWhite(image, QRect(0, 0, 483, 2)));
        EXPECT_TRUE(allWhite(image, QRect(0, 0, 3, 257)));
        const QRgb expected = empty ? 0xFFFFFF : 0x000000;
        for (const QPoint corner : {QPoint(3, 2), QPoint(482, 2), QPoint(3, 256), QPoint(482, 256), QPoint(242, 128)})
            EXPECT_EQ(image.pixel(corner) & 0xFFFFFF, expected) << corner.x() << "," << corner.y();
    }
}
