// The used range grown to hold a sheet's drawings, against a real office: one that grows it
// and one that keeps the cells' used range, side by side on the same workbooks.

#include "PicturePixels.h"
#include "ServerTestSupport.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"
#include "platform/Metafile.h"
#include "server/CalcApplication.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tabulo;
using namespace tabulo::test;

namespace {

const QString drawingsWorkbook = QStringLiteral(TABULO_FIXTURES_DIR "/drawings/drawings.xlsx");

struct UsedRange {
    QString address;
    double width = 0; // points
    double height = 0;
};

using tabulo::test::pixelsLike;

// Pixels whose channels differ widely: the fills of chart series, not black text on white.
int colourfulPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80)
                ++count;
        }
    return count;
}

class ServerDrawings : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        plain = std::make_unique<AutomationObject>(createCalcApplication());
        ServerOptions options;
        options.includeDrawings = true;
        grown = std::make_unique<AutomationObject>(createCalcApplication(options));
    }

    static void TearDownTestSuite()
    {
        for (auto* app : {&plain, &grown})
            if (*app) {
                (*app)->call(QStringLiteral("Quit"));
                app->reset();
            }
        EXPECT_TRUE(officeChildren().empty());
    }

    // The used range of a worksheet, and (when emf is given) the picture its copy places.
    static UsedRange usedRange(AutomationObject& app, const QString& path, int sheet, QByteArray* emf = nullptr)
    {
        Clipboard clipboard;
        CurrentClipboardScope scope(clipboard);
        app.getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {path});
        app.getObject(QStringLiteral("Worksheets"), {std::int32_t(sheet)}).call(QStringLiteral("Activate"));
        const AutomationObject used
            = app.getObject(QStringLiteral("ActiveSheet")).getObject(QStringLiteral("UsedRange"));
        UsedRange result{std::get<QString>(used.get(QStringLiteral("Address"))),
                         variantToDouble(used.get(QStringLiteral("Width"))),
                         variantToDouble(used.get(QStringLiteral("Height")))};
        if (emf) {
            used.call(QStringLiteral("Select"));
            app.getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
            *emf = clipboard.data(ClipboardEnhancedMetafile);
        }
        app.getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
        return result;
    }

    static inline std::unique_ptr<AutomationObject> plain;
    static inline std::unique_ptr<AutomationObject> grown;
};

// The range grows to the cells under the drawings, in every direction, and no further; a
// note's box, never pictured, grows nothing. Without the option every range stays the cells'.
TEST_F(ServerDrawings, UsedRangeHoldsEveryDrawing)
{
    struct Case {
        int sheet;
        const char* plain;
        const char* grown;
    };
    const Case cases[] = {
        {1, "$A$1:$C$6", "$A$1:$J$23"}, // a chart in E8:J23, right of and below the figures
        {2, "$A$1:$A$2", "$C$3:$F$10"}, // no cells, a rectangle in C3:F10 (its hairline reaches G11)
        {3, "$A$1:$B$3", "$A$1:$B$3"},  // a note shown beside B3
        {4, "$A$2:$F$5", "$A$2:$F$9"},  // an ellipse in B7:C9, left of and below D2:F5
        {5, "$A$1:$C$3", "$A$1:$C$3"},  // a rectangle in A1:B2, its outline past the sheet's edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sheet " << c.sheet);
        const UsedRange before = usedRange(*plain, drawingsWorkbook, c.sheet);
        const UsedRange after = usedRange(*grown, drawingsWorkbook, c.sheet);
        EXPECT_EQ(before.address, QString::fromLatin1(c.plain));
        EXPECT_EQ(after.address, QString::fromLatin1(c.grown));
        if (before.address == after.address) {
            EXPECT_EQ(after.width, before.width);
            EXPECT_EQ(after.height, before.height);
        }
    }

    // The grown chart sheet measures as its grown range: wider and taller than the figures.
    const UsedRange figures = usedRange(*plain, drawingsWorkbook, 1);
    const UsedRange chart = usedRange(*grown, drawingsWorkbook, 1);
    EXPECT_GT(chart.width, 2 * figures.width);
    EXPECT_GT(chart.height, 2 * figures.height);
}

// The copy of a grown range pictures the drawings that made it grow, at the range's size.
TEST_F(ServerDrawings, CopyOfTheGrownRangePicturesTheDrawings)
{
    QByteArray emf;
    const UsedRange chart = usedRange(*grown, drawingsWorkbook, 1, &emf);
    const EmfHeader header = readEmfHeader(emf);
    ASSERT_TRUE(header.wellFormed);
    const double hundredthsMmPerPoint = 2540.0 / 72.0;
    EXPECT_NEAR(header.frameRight - header.frameLeft + 1, chart.width * hundredthsMmPerPoint, 1.0);
    EXPECT_NEAR(header.frameBottom - header.frameTop + 1, chart.height * hundredthsMmPerPoint, 1.0);
    // The chart stands in E8:J23 of A1:J23: its bars fill the lower right of the picture,
    // and nothing colourful lies above the chart, right of the figures.
    QImage image = tabulo::test::renderAtNominalSize(emf);
    const int w = image.width(), h = image.height();
    EXPECT_GT(colourfulPixels(image, QRect(w / 2, h / 2, w / 2, h / 2)), w * h / 100);
    EXPECT_EQ(colourfulPixels(image, QRect(w / 2, 0, w / 2, h / 4)), 0);

    // A sheet of one rectangle: the picture is the rectangle.
    usedRange(*grown, drawingsWorkbook, 2, &emf);
    image = tabulo::test::renderAtNominalSize(emf);
    const QRect whole = image.rect();
    EXPECT_GT(pixelsLike(image, whole, qRgb(0x2E, 0x75, 0xB6)), whole.width() * whole.height() * 9 / 10);
}

// A shape in the sheet's top-left corner has its outline a hair past the sheet's edge, where
// no range reaches; it is pictured all the same, with the option or without.
TEST_F(ServerDrawings, ShapeInTheSheetsCornerIsPictured)
{
    for (auto* app : {plain.get(), grown.get()}) {
        SCOPED_TRACE(app == plain.get() ? "cells" : "drawings");
        QByteArray emf;
        usedRange(*app, drawingsWorkbook, 5, &emf);
        ASSERT_TRUE(readEmfHeader(emf).wellFormed);
        const QImage image = tabulo::test::renderAtNominalSize(emf);
        // A1:B2 of A1:C3: the rectangle fills the top-left of the picture.
        const QRect corner(0, 0, image.width() * 2 / 3, image.height() * 2 / 3);
        EXPECT_GT(pixelsLike(image, corner, qRgb(0x70, 0xAD, 0x47)), corner.width() * corner.height() * 3 / 4);
    }
    // Put back after the copy: the next copy finds it where it was and pictures it again.
    QByteArray again;
    usedRange(*plain, drawingsWorkbook, 5, &again);
    EXPECT_GT(pixelsLike(tabulo::test::renderAtNominalSize(again), QRect(0, 0, 20, 20), qRgb(0x70, 0xAD, 0x47)), 300);
}

// A sheet without cells whose chart covers A1: without the option its picture is the A1 the
// office gives such a sheet, blank as the office's own copy is, not the corner of the chart;
// with it, the charts.
TEST_F(ServerDrawings, ASheetWithoutCellsIsNotTheCornerOfAChart)
{
    const QString book = QStringLiteral(TABULO_FIXTURES_DIR "/drawings/chart-at-a1.xlsx");
    QByteArray emf;
    usedRange(*plain, book, 2, &emf);
    ASSERT_TRUE(readEmfHeader(emf).wellFormed);
    QImage image = tabulo::test::renderAtNominalSize(emf);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
    EXPECT_EQ(ink, 0);

    const UsedRange grownRange = usedRange(*grown, book, 2, &emf);
    EXPECT_NE(grownRange.address, "$A$1:$A$1");
    image = tabulo::test::renderAtNominalSize(emf);
    EXPECT_GT(colourfulPixels(image, image.rect()), image.width() * image.height() / 50);
}

// Real workbooks: two charts standing right of their figures, and a note whose hidden box
// lies below them, which grows nothing.
TEST_F(ServerDrawings, CorpusChartsBesideTheirFigures)
{
    const QString book = corpusDir() + QStringLiteral("/Book1.xlsx");
    const UsedRange before = usedRange(*plain, book, 1);
    const UsedRange after = usedRange(*grown, book, 1);
    EXPECT_EQ(before.address, "$A$1:$D$22");
    // The second chart ends 34745 hundredths of a millimetre from the sheet's left edge.
    EXPECT_GE(after.width, 34745 * 72.0 / 2540.0);
    EXPECT_TRUE(after.address.startsWith("$A$1:$")) << after.address.toStdString();
    EXPECT_TRUE(after.address.endsWith("$22")) << after.address.toStdString();
    EXPECT_EQ(after.height, before.height);

    // A sheet without drawings is left as it is.
    EXPECT_EQ(usedRange(*grown, book, 2).address, usedRange(*plain, book, 2).address);
}

} // namespace

int main(int argc, char** argv)
{
    // Playing text needs the font database.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
