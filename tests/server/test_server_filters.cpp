// Filtered lists against a real office. The office copies no range that holds rows its filters
// hide; the server makes those rows hidden by hand first, and pictures whatever the office
// still will not copy from its print of the range. One session copies the way a run does; the
// other leaves filtered rows as they are, so every filtered list goes the second way.

#include "ServerTestSupport.h"

#include "FakeView.h"
#include "PicturePixels.h"

#include "convert/CaptureWorksheet.h"
#include "convert/ConvertChecked.h"
#include "convert/ParseDecimal.h"
#include "platform/Clipboard.h"
#include "server/CalcApplication.h"
#include "server/CalcSession.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tabulo;
using namespace tabulo::test;

namespace {

const QString filtersWorkbook = QStringLiteral(TABULO_FIXTURES_DIR "/filters/filters.xlsx");
const QString conditionalWorkbook = QStringLiteral(TABULO_FIXTURES_DIR "/filters/conditional.xlsx");
const QString totalsWorkbook = QStringLiteral(TABULO_FIXTURES_DIR "/filters/totals.xlsx");

// The fixtures fill the Mark cell of every row left shown green and of every row hidden magenta.
constexpr QRgb shownMark = qRgb(0x00, 0xFF, 0x00);
constexpr QRgb hiddenMark = qRgb(0xFF, 0x00, 0xFF);

struct Sheet {
    const QString* workbook;
    int number; // from 1
    const char* name;
    int rowsShown; // below the header row, which always shows
    bool filtered; // rows hidden by a filter (not by hand)
    // Copied, or printed because a formula of its workbook tells filtered rows from rows
    // hidden by hand (a run's copy would show other totals than the workbook's).
    bool copied = true;
};

// As make-filters.py writes them.
const Sheet sheets[] = {
    {&filtersWorkbook, 1, "Values", 15, true},
    {&filtersWorkbook, 2, "Custom", 14, true},
    {&filtersWorkbook, 3, "Colour", 20, true},
    {&filtersWorkbook, 4, "Top", 5, true},
    {&filtersWorkbook, 5, "Table", 8, true},
    {&filtersWorkbook, 6, "Unhidden", 30, false},
    {&filtersWorkbook, 7, "ByHand", 15, false},
    {&filtersWorkbook, 8, "Plain", 30, false},
    {&filtersWorkbook, 9, "Long", 600, true}, // copied in bands
    // Its total, below the list, is marked green only when it leaves the filtered rows out.
    {&totalsWorkbook, 1, "Totals", 16, true, false},
    {&totalsWorkbook, 2, "Plain", 30, false},
    {&conditionalWorkbook, 1, "CellValue", 300, false},
    {&conditionalWorkbook, 2, "ColourScale", 300, false},
    {&conditionalWorkbook, 3, "DataBars", 300, false},
    {&conditionalWorkbook, 4, "IconSets", 300, false},
    {&conditionalWorkbook, 5, "Formula", 300, false},
    {&conditionalWorkbook, 6, "TableValue", 75, true},
    {&conditionalWorkbook, 7, "TableBars", 154, true},
    {&conditionalWorkbook, 8, "TableFormula", 75, true},
};

// Whether a row of pixels holds a run of the shown rows' green, as the Mark column paints it.
bool rowMarked(const QImage& image, int y)
{
    return pixelsLike(image, QRect(0, y, image.width(), 1), shownMark) >= 10;
}

struct Captured {
    CapturedSheet sheet;
    QImage picture; // the used range's picture alone, without its margins
};

class ServerFilters : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetDecimalSeparator(u'.');
        copying = std::make_shared<CalcSession>(ServerOptions{});
        copying->start();
        ServerOptions leaveFiltered;
        leaveFiltered.copyFilteredRows = false;
        printing = std::make_shared<CalcSession>(leaveFiltered);
        printing->start();
        copyingApp = std::make_unique<AutomationObject>(createCalcApplication(copying));
        printingApp = std::make_unique<AutomationObject>(createCalcApplication(printing));
    }

    static void TearDownTestSuite()
    {
        for (auto* app : {&copyingApp, &printingApp})
            if (*app) {
                (*app)->call(QStringLiteral("Quit"));
                app->reset();
            }
        copying.reset();
        printing.reset();
        EXPECT_TRUE(officeChildren().empty());
    }

    // The worksheet captured as a run captures it, at 100 per cent.
    static Captured capture(AutomationObject& app, const Sheet& s)
    {
        app.getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {*s.workbook});
        Clipboard clipboard;
        FakeView view;
        view.scale = QStringLiteral("100");
        Captured result;
        QString refusal;
        const bool copied = CaptureSheet(ViewCaptureInputs(view), s.number - 1, clipboard, app, result.sheet, &refusal);
        app.getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
        EXPECT_TRUE(copied) << refusal.toStdString();
        if (!copied)
            return result;
        const Bitmap framed = ComposeWorksheet(result.sheet);
        QSize size;
        const QRect target = FramedTarget(result.sheet, &size);
        EXPECT_EQ(framed.image().size(), size);
        result.picture = framed.image().copy(target);
        return result;
    }

    static inline std::shared_ptr<CalcSession> copying;
    static inline std::shared_ptr<CalcSession> printing;
    static inline std::unique_ptr<AutomationObject> copyingApp;
    static inline std::unique_ptr<AutomationObject> printingApp;
};

// Every worksheet gets a picture, both ways, and it shows the rows the filter leaves and no
// other: no hidden row's mark, and the shown rows' marks from below the header to the bottom,
// at the height of the rows shown. The print is used only for what the office will not copy.
TEST_F(ServerFilters, EveryWorksheetShowsTheRowsItsFilterLeaves)
{
    for (const Sheet& s : sheets) {
        SCOPED_TRACE(s.name);
        const int copyingPrints = copying->officeReads().prints;
        const int printingPrints = printing->officeReads().prints;
        const Captured copied = capture(*copyingApp, s);
        const Captured printed = capture(*printingApp, s);
        ASSERT_FALSE(copied.picture.isNull());
        ASSERT_FALSE(printed.picture.isNull());

        // The copy pictures every sheet it can; without its help a filtered list is printed,
        // and only then.
        EXPECT_EQ(copied.sheet.printed.isEmpty(), s.copied);
        EXPECT_EQ(copied.sheet.picture.isEmpty(), !s.copied);
        EXPECT_EQ(copying->officeReads().prints, copyingPrints + (s.copied ? 0 : 1));
        EXPECT_EQ(printed.sheet.printed.isEmpty(), !s.filtered);
        EXPECT_EQ(printing->officeReads().prints, printingPrints + (s.filtered ? 1 : 0));

        // Both ways frame the same size: the used range's, which counts only the rows shown.
        EXPECT_EQ(printed.picture.size(), copied.picture.size());

        for (const Captured* way : {&copied, &printed}) {
            SCOPED_TRACE(way == &copied ? "copied" : "printed");
            const QImage& image = way->picture;
            EXPECT_EQ(pixelsLike(image, image.rect(), hiddenMark), 0);
            // Every row is as tall as the header: the marks start one row down and run to the end.
            const double rowHeight = double(image.height()) / (s.rowsShown + 1);
            int first = -1, last = -1, marked = 0;
            for (int y = 0; y < image.height(); ++y)
                if (rowMarked(image, y)) {
                    if (first < 0)
                        first = y;
                    last = y;
                    ++marked;
                }
            EXPECT_NEAR(first, rowHeight, 2.0);
            // The copy's rows come a few pixels short of a tall range's height (the office
            // fits them and an outline into it, rounding each row down).
            EXPECT_GE(last, image.height() - 6 - image.height() / 1000);
            // Cells meet without gaps, save a seam of a pixel between rows at most.
            EXPECT_GE(marked, (last - first + 1) - s.rowsShown);
        }

        // The print takes the copy's place: the same marks in the same rows.
        int agree = 0;
        for (int y = 0; y < copied.picture.height(); ++y)
            agree += rowMarked(copied.picture, y) == rowMarked(printed.picture, y) ? 1 : 0;
        EXPECT_GE(agree, copied.picture.height() - s.rowsShown - 4);
    }
}

// The print borrows a page style of its own for the sheet: the sheet's own, and its margins
// (which frame every picture), are the same afterwards, and a second copy prints again.
TEST_F(ServerFilters, ThePrintLeavesTheSheetsPageStyleAsItWas)
{
    const int book = copying->openWorkbook(totalsWorkbook);
    copying->activateSheet(book, 0);
    const PageMargins before = copying->pageMargins(book, 0);
    for (int copy = 1; copy <= 2; ++copy) {
        SCOPED_TRACE(copy);
        const int prints = copying->officeReads().prints;
        copying->select(book, copying->usedRange(book, 0));
        Clipboard clipboard;
        copying->copySelection(book, clipboard);
        EXPECT_EQ(copying->officeReads().prints, prints + 1);
        clipboard.open();
        EXPECT_EQ(clipboard.formats(), std::vector<int>{ClipboardPrintedRange});
        clipboard.close();
        // Activating the sheet again reads its margins afresh.
        copying->activateSheet(book, 0);
        const PageMargins after = copying->pageMargins(book, 0);
        EXPECT_EQ(after.left, before.left);
        EXPECT_EQ(after.right, before.right);
        EXPECT_EQ(after.top, before.top);
        EXPECT_EQ(after.bottom, before.bottom);
    }
    EXPECT_GT(before.left, 0);
    copying->closeWorkbook(book);
}

} // namespace

int main(int argc, char** argv)
{
    // Playing text needs the font database.
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
