// What a run does when a worksheet's copy takes the server down, or when the server offers
// a bitmap and no metafile: the command line goes on, the window keeps its failure levels.
#include "FakeExcel.h"
#include "FakeView.h"

#include "convert/ConvertChecked.h"
#include "convert/ParseDecimal.h"

#include "platform/Clipboard.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

// The three flags a command-line run sets; the window cases pass a plain RunOptions{} instead, and
// the window-only test passes no options at all.
constexpr RunOptions kCommandLine{
    .continueAfterOpenFailure = true,
    .reopenAfterServerLoss = true,
    .drawBitmapWithoutMetafile = true,
};

// Each test gets its own temporary folder, fake office and fake list, so cases in a table share
// state only through what startCase clears.
class ServerLossTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixes the separator that decimal parsing uses, so a scale such as "50" reads the same on
        // any machine.
        SetDecimalSeparator(u'.');
        // Stops the test here if no temporary folder could be made, before the output folder is
        // set under it.
        ASSERT_TRUE(temp.isValid());
        // The Output folder is not created here; startCase and the bitmap loop delete it between
        // runs, so each run starts with no files.
        view.folder = temp.path() + QStringLiteral("/Output");
    }

    // Adds a checked row for /books/name to the view's list and a fake workbook with that many
    // worksheets under the same path, then returns the workbook so the caller can set its losses.
    // The order of calls is the order of the list.
    FakeWorkbook& book(const QString& name, int sheets)
    {
        const QString path = QStringLiteral("/books/") + name;
        view.rows.push_back({true, path});
        FakeWorkbook& workbook = excel.workbooks[path];
        workbook.sheets.resize(std::size_t(sheets));
        return workbook;
    }

    // A case of a table starts from an empty list, server and output folder.
    void startCase()
    {
        // Clears the rows before the workbooks and the office log, so opens() counts only this
        // case's opens.
        view.rows.clear();
        view.messages.clear();
        excel.workbooks.clear();
        excel.log.clear();
        QDir(view.folder).removeRecursively();
    }

    // Only files, sorted by name, so the expected lists must be given in name order and not in
    // list order.
    QStringList files() const { return QDir(view.folder).entryList(QDir::Files, QDir::Name); }
    // filter matches substrings, so this counts every log entry naming this path, failed reopens
    // included.
    int opens(const QString& name) const { return int(excel.log.filter(QStringLiteral("Open /books/") + name).size()); }

    QTemporaryDir temp;
    FakeExcel excel;
    FakeView view;
    OutputHolders holders;
};

// Each case sets how many copies of each Rules.xlsx worksheet take the server down, and checks the
// files, opens and report of a command-line run that also converts Next.xlsx.
TEST_F(ServerLossTest, CommandLineOpensTheWorkbookAgainAndGoesOn)
{
    struct Case {
        const char* name;
        std::vector<int> losses; // copies of each worksheet that take the server down
        int opensBeforeFailing;  // of Rules.xlsx, -1: always opens
        QStringList files;       // of Rules.xlsx
        int opens;               // of Rules.xlsx
        QStringList problems;    // the report's lines after the workbook's own
        QStringList notes;
    };
    const QString ended = QStringLiteral("Cannot copy the selection: LibreOffice ended unexpectedly");
    const Case cases[] = {
        {"a worksheet that loses the server once is copied by the next one",
         {0, 1, 0, 0},
         -1,
         {"Rules1.png", "Rules2.png", "Rules3.png", "Rules4.png"},
         2,
         {},
         {"    sheet 2: the server ended while copying it (" + ended + "); a new one copied it"}},
        {"a worksheet that loses it twice is skipped, the rest are converted",
         {0, 2, 0, 0},
         -1,
         {"Rules1.png", "Rules3.png", "Rules4.png"},
         3,
         {"    sheet 2: the server ended twice while copying it (" + ended + "); skipped"},
         {}},
        {"skipped worksheets in a row make one line",
         {2, 2, 0, 1},
         -1,
         {"Rules3.png", "Rules4.png"},
         6,
         {"    sheets 1 to 2: the server ended twice while copying each of sheets 1 to 2 (" + ended + "); skipped"},
         {"    sheet 4: the server ended while copying it (" + ended + "); a new one copied it"}},
        {"the last worksheet skipped: nothing is left to open or close",
         {0, 0, 2, 0},
         -1,
         {"Rules1.png", "Rules2.png", "Rules4.png"},
         3,
         {"    sheet 3: the server ended twice while copying it (" + ended + "); skipped"},
         {}},
        {"a workbook that loses the server on every worksheet is reported once",
         {9, 9, 9, 9, 9, 9},
         -1,
         {},
         6,
         {"    sheets 1 to 6: the server ended twice while copying each of sheets 1 to 3 (" + ended
          + "); skipped; the rest of the workbook was given up"},
         {}},
        {"a workbook that no longer opens ends with one line",
         {0, 1, 0, 0},
         1,
         {"Rules1.png"},
         2,
         {"    sheets 2 to 4: the server ended while copying it (" + ended
          + "), and the workbook could not be opened again: Cannot open /books/Rules.xlsx"},
         {}},
    };
    // Case three traced: sheet 1 loses twice (opens 1, 2, 3), sheet 2 loses twice (4, 5), sheet 4
    // loses once (6), so six opens and only Rules3 and Rules4 are written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        // Rules.xlsx gets one worksheet per entry in losses, so that vector also sets the sheet
        // count.
        FakeWorkbook& rules = book(QStringLiteral("Rules.xlsx"), int(c.losses.size()));
        for (std::size_t i = 0; i < c.losses.size(); ++i)
            rules.sheets[i].copiesLosingServer = c.losses[i];
        // With 1 the first open succeeds and the reopen after the loss fails, which gives the two
        // opens and the single file of the last case.
        rules.opensBeforeFailing = c.opensBeforeFailing;
        // Next.xlsx is added after Rules.xlsx, so it is converted only if the run goes on past
        // Rules.xlsx's losses.
        book(QStringLiteral("Next.xlsx"), 1);

        const RunReport report = ConvertChecked(view, holders, ConversionFormat::Png, kCommandLine);

        QStringList expectedFiles = c.files;
        // Next1.png sorts before every RulesN.png, so prepending keeps the name order that files()
        // returns.
        expectedFiles.prepend(QStringLiteral("Next1.png"));
        EXPECT_EQ(files(), expectedFiles);
        EXPECT_EQ(opens(QStringLiteral("Rules.xlsx")), c.opens);
        EXPECT_EQ(opens(QStringLiteral("Next.xlsx")), 1);
        // The report opens a workbook's lines with its path once; a case with no lines expects no
        // header either.
        const QStringList problems = c.problems.isEmpty() ? QStringList{}
                                                          : QStringList{"/books/Rules.xlsx:"} + c.problems;
        EXPECT_EQ(report.problems, problems);
        const QStringList notes = c.notes.isEmpty() ? QStringList{} : QStringList{"/books/Rules.xlsx:"} + c.notes;
        EXPECT_EQ(report.notes, notes);
        // One more than the case's files, for Next1.png.
        EXPECT_EQ(report.written, int(c.files.size()) + 1);
        // Worksheets minus files written, e.g. four sheets and two files in case three give 2.
        EXPECT_EQ(report.notWritten, int(c.losses.size() - c.files.size()));
        // Notes do not make a run incomplete; only problems do.
        EXPECT_EQ(report.complete(), c.problems.isEmpty());
    }
}

// An office that dies while it opens a workbook: the command line has a new one open it once
// more; the window ends its run there as at any workbook that does not open.
TEST_F(ServerLossTest, AnOfficeLostWhileOpeningIsReplacedOnTheCommandLine)
{
    struct Case {
        const char* name;
        int losses; // opens of Rules.xlsx that take the server down
        bool commandLine;
        QStringList files;
        int opens; // of Rules.xlsx
        QStringList problems;
        QStringList notes;
    };
    // Here the loss comes from opening, so the message names the workbook and not the selection.
    const QString ended = QStringLiteral("Cannot open /books/Rules.xlsx: LibreOffice ended unexpectedly");
    const Case cases[] = {
        {"lost once: a new office opens it",
         1,
         true,
         {"Next1.png", "Rules1.png", "Rules2.png"},
         2,
         {},
         {"/books/Rules.xlsx:", "    the server ended while opening it (" + ended + "); a new one opened it"}},
        {"lost twice: reported, the next workbook converted",
         2,
         true,
         {"Next1.png"},
         2,
         {"/books/Rules.xlsx:", "    the workbook could not be opened: " + ended},
         {}},
        {"the window ends its run there", 1, false, {}, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        book(QStringLiteral("Rules.xlsx"), 2).opensLosingServer = c.losses;
        book(QStringLiteral("Next.xlsx"), 1);

        // Only the command-line cases get a new office; the window case runs with RunOptions{}.
        const RunReport report = ConvertChecked(view, holders, ConversionFormat::Png,
                                                c.commandLine ? kCommandLine : RunOptions{});

        EXPECT_EQ(files(), c.files);
        EXPECT_EQ(opens(QStringLiteral("Rules.xlsx")), c.opens);
        EXPECT_EQ(report.problems, c.problems);
        EXPECT_EQ(report.notes, c.notes);
        EXPECT_EQ(report.end, c.commandLine ? RunEnd::Finished : RunEnd::OpenFailed);
        // Three files mean Rules.xlsx was converted too (0). A command-line failure leaves
        // Rules.xlsx alone unconverted (1). The window ends at Rules.xlsx, so Next.xlsx is not
        // converted either (2).
        EXPECT_EQ(report.workbooksNotConverted, c.files.size() == 3 ? 0 : (c.commandLine ? 1 : 2));
    }
}

// Stop pressed while a worksheet that lost the server waits to be tried again, or after one
// was skipped: both are counted among those not written.
TEST_F(ServerLossTest, StopDuringALossCountsTheWorksheetsLeft)
{
    struct Case {
        const char* name;
        int losses;     // of sheet 2's copies
        int stopAtCopy; // the copy during which Stop is pressed
        int notWritten;
        QStringList problems;
    };
    const QString ended = QStringLiteral("Cannot copy the selection: LibreOffice ended unexpectedly");
    const Case cases[] = {
        {"waiting to be tried again", 1, 2, 3, {}},
        {"skipped",
         2,
         3,
         3,
         {"/books/Rules.xlsx:", "    sheet 2: the server ended twice while copying it (" + ended + "); skipped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        // Only Rules.xlsx is listed, so every worksheet not written belongs to it.
        FakeWorkbook& rules = book(QStringLiteral("Rules.xlsx"), 4);
        rules.sheets[1].copiesLosingServer = c.losses;
        int copies = 0;
        // Counts copy calls through the office hook. Copy 1 is sheet 1, so copy 2 is sheet 2's
        // first, lost attempt and copy 3 its second.
        excel.onCall = [&](const QString& entry) {
            // Stop is set during the copy; in both cases the run then ends with sheets 2 to 4,
            // three in all, not written.
            if (entry == QLatin1String("Copy") && ++copies == c.stopAtCopy)
                view.stop = true;
        };

        const RunReport report = ConvertChecked(view, holders, ConversionFormat::Png, kCommandLine);

        EXPECT_EQ(report.end, RunEnd::Stopped);
        EXPECT_EQ(files(), QStringList{"Rules1.png"});
        EXPECT_EQ(report.written, 1);
        EXPECT_EQ(report.notWritten, c.notWritten);
        EXPECT_EQ(report.problems, c.problems);
        // The hook captures this iteration's counter and case, which end with the loop body, while
        // the office lives on in the fixture.
        excel.onCall = nullptr;
    }
}

// The window gets no new office: after the loss, sheet 3 and the close each fail on their own, and
// the workbook is opened only once.
TEST_F(ServerLossTest, WindowEndsTheWorkbookAtTheLoss)
{
    FakeWorkbook& rules = book(QStringLiteral("Rules.xlsx"), 3);
    rules.sheets[1].copiesLosingServer = 1;

    const RunReport report = ConvertChecked(view, holders, ConversionFormat::Png);

    // Every later worksheet fails on its own, and so does the close.
    EXPECT_EQ(files(), QStringList{"Rules1.png"});
    EXPECT_EQ(opens(QStringLiteral("Rules.xlsx")), 1);
    EXPECT_EQ(report.notWritten, 2);
    EXPECT_EQ(report.problems,
              (QStringList{"/books/Rules.xlsx:",
                           "    sheet 2: the sheet could not be copied: Cannot copy the selection: LibreOffice "
                           "ended unexpectedly",
                           "    sheet 3: the sheet could not be copied: No active workbook",
                           "    the workbook could not be closed: No active workbook"}));
}

// A device-independent bitmap as a clipboard holds it: the BMP file without its header.
QByteArray clipboardDib(const QImage& image)
{
    // Qt writes a whole BMP file into the byte array, and a failed save is recorded as a test
    // failure here.
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "BMP"));
    // Drops the 14-byte file header, leaving the info header and pixels that a clipboard DIB
    // holds.
    return bmp.mid(14);
}

TEST_F(ServerLossTest, BitmapWithoutMetafileIsDrawnOnTheCommandLineOnly)
{
    // A 48 x 25 bitmap, left half red and right half blue, for a range of 480 x 255 points.
    QImage offered(48, 25, QImage::Format_RGB32);
    // Blue is filled first, then columns 0 to 23 are painted red, so each half has a single
    // colour.
    offered.fill(Qt::blue);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 24; ++x)
            offered.setPixel(x, y, qRgb(255, 0, 0));
    FakeWorkbook& plan = book(QStringLiteral("Plan.xlsx"), 2);
    // Only sheet 1 offers the bitmap; sheet 2 keeps the fake's default clipboard.
    plan.sheets[0].clipboard = {{ClipboardDib, clipboardDib(offered)}};
    // At a scale of 50 a point gives half a pixel: 480 x 255 points give 240 x 128 pixels, and
    // margins of 50.4 and 54 points give 25 and 27.
    view.scale = QStringLiteral("50");

    struct Case {
        const char* name;
        RunOptions options;
        bool drawn;
    };
    for (const Case& c : {Case{"command line", kCommandLine, true}, Case{"window", RunOptions{}, false}}) {
        SCOPED_TRACE(c.name);
        // Both runs write Plan1.png and Plan2.png, so the first run's files are removed before the
        // second.
        QDir(view.folder).removeRecursively();
        const RunReport report = ConvertChecked(view, holders, ConversionFormat::Png, c.options);
        EXPECT_EQ(files(), (QStringList{"Plan1.png", "Plan2.png"}));
        EXPECT_TRUE(report.complete());

        const QImage picture(view.folder + QStringLiteral("/Plan1.png"));
        // The same frame size is expected whether or not the bitmap was drawn.
        ASSERT_EQ(picture.size(), QSize(340, 236));
        // The range's place in the frame: 50.4 and 54 points of margin, 240 x 128 pixels.
        const QRgb left = picture.pixel(25 + 60, 27 + 64);
        const QRgb right = picture.pixel(25 + 180, 27 + 64);
        const QRgb margin = picture.pixel(5, 5);
        EXPECT_EQ(margin, qRgb(255, 255, 255));
        if (c.drawn) {
            EXPECT_EQ(left, qRgb(255, 0, 0));
            EXPECT_EQ(right, qRgb(0, 0, 255));
            EXPECT_EQ(report.notes,
                      (QStringList{"/books/Plan.xlsx:",
                                   "    sheet 1: drawn from the bitmap the server offered, as it "
                                   "offered no metafile; it is less sharp than a metafile's picture"}));
        } else {
            // In the window the frame is written but left white, and the run still counts as
            // complete with no note.
            EXPECT_EQ(left, qRgb(255, 255, 255));
            EXPECT_EQ(right, qRgb(255, 255, 255));
            EXPECT_TRUE(report.notes.isEmpty());
        }
    }
}

TEST_F(ServerLossTest, ABitmapThatCannotBeReadFailsTheWorksheet)
{
    FakeWorkbook& plan = book(QStringLiteral("Plan.xlsx"), 2);
    // Keeps only 30 bytes of the DIB, too few to hold its header and pixels, so the bitmap cannot
    // be read.
    const QByteArray truncated = clipboardDib(QImage(48, 25, QImage::Format_RGB32)).left(30);
    plan.sheets[0].clipboard = {{ClipboardDib, truncated}};

    const RunReport report = ConvertChecked(view, holders, ConversionFormat::Png, kCommandLine);

    // No file appears and both worksheets count as not written, though only sheet 1's clipboard
    // was cut short.
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(report.notWritten, 2);
    EXPECT_FALSE(report.complete());
}

} // namespace
