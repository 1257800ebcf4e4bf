/*
 * Drives whole conversion runs through ConvertChecked and StartRun against a scripted server
 * object and a recording view, then checks the files left in a temporary output folder against the
 * RunReport and the texts the view received. The server side holds workbooks keyed by path, logs
 * every call it gets and fails or refuses at the steps a test marks on a workbook or sheet. The
 * view side holds the ticked rows, output folder and scale, and records status texts, progress,
 * message boxes and opened folders. RunTest owns one of each plus the OutputHolders, and tests
 * step in mid-run through callbacks on server calls (onCall) or on view pumps (onPump). Since
 * saves run in the background, the failed-save cases and the pipe test pin down how a late failure
 * is attributed to its workbook and sheet.
 */
#include "FakeExcel.h"
#include "FakeView.h"

#include "convert/ConvertChecked.h"
#include "convert/EndReport.h"
#include "convert/ParseDecimal.h"
#include "convert/PicturePlan.h"
#include "platform/Clipboard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

#include <sys/stat.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

// Each test gets a new temporary folder and fresh fakes; the output folder is a subfolder "Output"
// of it that SetUp does not create.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The decimal separator is global state that other tests change; setting '.' here keeps
        // any decimal text read during a run independent of test order.
        SetDecimalSeparator(u'.');
        ASSERT_TRUE(temp.isValid());
        view.folder = temp.path() + QStringLiteral("/Output");
    }

    // A workbook of n sheets of 480 x 255 points, added as a row.
    FakeWorkbook& book(const QString& name, int sheets, bool checked = true)
    {
        // The path need not exist: the fake server finds the workbook under this key, and the view
        // gets a row with the tick and the path.
        const QString path = QStringLiteral("/books/") + name;
        view.rows.push_back({checked, path});
        FakeWorkbook& workbook = excel.workbooks[path];
        workbook.sheets.resize(sheets);
        // Returned so the test can set failure flags on the workbook or its sheets before the run.
        return workbook;
    }

    RunReport run(ConversionFormat format = ConversionFormat::Png, RunOptions options = {})
    {
        // One whole synchronous run; every run of a test shares the fixture's view and holders.
        return ConvertChecked(view, holders, format, options);
    }

    // Regular files only, sorted by name, so a folder made to block a file's name is not listed.
    QStringList files() const { return QDir(view.folder).entryList(QDir::Files, QDir::Name); }

    // The log's Open entries, one per workbook the server was asked to open.
    QStringList opened() const { return excel.log.filter(QStringLiteral("Open ")); }

    QTemporaryDir temp;
    FakeExcel excel;
    FakeView view;
    OutputHolders holders;
};

TEST_F(RunTest, ConvertsEveryWorksheetOfTickedWorkbooks)
{
    // Only the last extension is cut, so Sales.2009.xls gives Sales.20091.png and Sales.20092.png.
    book(QStringLiteral("Sales.2009.xls"), 2);
    // Unticked, so it is neither opened nor counted.
    book(QStringLiteral("Skipped.xlsx"), 1, false);
    book(QStringLiteral("Plan.xlsx"), 1);
    // At scale "50" a sheet comes out 340 x 236 pixels, where the default scale gives 580 x 363,
    // as the other tests show.
    view.scale = QStringLiteral("50");

    const RunReport report = run(ConversionFormat::Png);

    EXPECT_EQ(files(), (QStringList{"Plan1.png", "Sales.20091.png", "Sales.20092.png"}));
    for (const QString& file : files()) {
        QImage image(view.folder + u'/' + file);
        EXPECT_EQ(image.size(), QSize(340, 236)) << file.toStdString();
    }
    EXPECT_EQ(opened(), (QStringList{"Open /books/Sales.2009.xls", "Open /books/Plan.xlsx"}));
    EXPECT_EQ(excel.log.first(), "Create");
    // Server setup comes first, Create then Visible and WindowState, before any workbook is
    // opened; each opened workbook is closed, and Quit comes last.
    EXPECT_EQ(excel.log.mid(1, 2), (QStringList{"Visible=true", "WindowState=2"}));
    EXPECT_EQ(excel.log.count("Close"), 2);
    EXPECT_EQ(excel.log.last(), "Quit");

    // The status shows "Converting...", then each workbook's output base name (the folder plus the
    // workbook's file name), then the success text.
    EXPECT_EQ(view.statusTexts,
              (QStringList{"Converting...", view.folder + "/Sales.2009.xls", view.folder + "/Plan.xlsx",
                           "Successed!"}));
    // Each pair is a workbook's sheet count and the sheet just done: Sales gives {2, 1} and {2,
    // 2}, Plan {1, 1}.
    EXPECT_EQ(view.progress, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {1, 1}}));
    EXPECT_TRUE(view.progressEverShown);
    EXPECT_FALSE(view.progressVisible);
    EXPECT_TRUE(view.messages.empty());
    // The folder is opened once at the end, because files were written.
    EXPECT_EQ(view.openedFolders, QStringList{view.folder});
    EXPECT_EQ(report.end, RunEnd::Finished);
    EXPECT_EQ(report.written, 3);
    EXPECT_TRUE(report.complete());
    EXPECT_FALSE(RunInProgress());
}

TEST_F(RunTest, EachFormatIsSavedByItsHolder)
{
    book(QStringLiteral("Book.xls"), 1);
    const std::pair<ConversionFormat, const char*> formats[] = {{ConversionFormat::Jpeg, "Book1.jpg"},
                                                                {ConversionFormat::Png, "Book1.png"},
                                                                {ConversionFormat::Bmp, "Book1.bmp"}};
    for (const auto& [format, name] : formats) {
        SCOPED_TRACE(name);
        // Three runs into one folder: each format keeps its own extension, so no file replaces
        // another and three files remain.
        ASSERT_TRUE(run(format).complete());
        QImage image(view.folder + u'/' + QString::fromLatin1(name));
        EXPECT_EQ(image.size(), QSize(580, 363));
    }
    EXPECT_EQ(files().size(), 3);
}

TEST(OutputNames, FolderAndWorkbookMakeTheFileName)
{
    struct Case {
        const char* folder;
        const char* workbook;
        int sheet;
        ConversionFormat format;
        const char* base;
        const char* file;
    };
    const Case cases[] = {
        {"/home/ann/Output", "/books/Sales.2009.xls", 3, ConversionFormat::Png, "/home/ann/Output/Sales.2009.xls",
         "/home/ann/Output/Sales.20093.png"},
        {"/home/ann/Output/", "/books/Book1.xlsx", 1, ConversionFormat::Jpeg, "/home/ann/Output/Book1.xlsx",
         "/home/ann/Output/Book11.jpg"},
        {"/", "/books/Plan.xls", 1, ConversionFormat::Bmp, "/Plan.xls", "/Plan1.bmp"},
        // An empty folder text puts the files at the root.
        {"", "/books/Plan.xls", 12, ConversionFormat::Bmp, "/Plan.xls", "/Plan12.bmp"},
        // A dot in the folder is not an extension; a name without one stays whole.
        {"/my.out", "/books/README", 2, ConversionFormat::Png, "/my.out/README", "/my.out/README2.png"},
        {"out", "/books/.xls", 1, ConversionFormat::Png, "out/.xls", "out/1.png"},
        {"/o", "relative.name.xlsb", 10, ConversionFormat::Jpeg, "/o/relative.name.xlsb", "/o/relative.name10.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // OutputBaseName joins the folder and the workbook's file name with one '/', taking a
        // trailing '/' into account and putting an empty folder at the root; only the file name of
        // the workbook path is used.
        const QString base = OutputBaseName(QString::fromUtf8(c.folder), QString::fromUtf8(c.workbook));
        EXPECT_EQ(base, QString::fromUtf8(c.base));
        // The file a run without a choice gives worksheet n: its plan's name in the folder.
        const std::vector<PlannedPicture> every = EveryWorksheet(c.sheet, QString::fromUtf8(c.workbook), c.format);
        // The folder joined with sheet n's planned file gives the file a run writes: "/books/.xls"
        // has an empty base, so its sheet 1 becomes "1.png".
        EXPECT_EQ(OutputBaseName(QString::fromUtf8(c.folder), every.back().file), QString::fromUtf8(c.file));
    }
}

TEST_F(RunTest, SameNameInOneRunIsReportedAsNotWritten)
{
    // Book1.xls's sheet 1 and Book.xls's sheet 11 both come out as Book11.png.
    book(QStringLiteral("Book1.xls"), 1);
    // Sheet 11 of Book.xls is red, so the file shows which of the two was written last.
    book(QStringLiteral("Book.xls"), 11).sheets[10].clipboard = {
        {ClipboardEnhancedMetafile, MakeEmf(480, 255, 0x0000FF)}};

    const RunReport report = run();

    const QImage book11(view.folder + QStringLiteral("/Book11.png"));
    ASSERT_EQ(book11.size(), QSize(580, 363));
    // The centre pixel of the 580 x 363 picture, alpha masked off, must be red in QImage's
    // 0xRRGGBB form.
    EXPECT_EQ(book11.pixel(290, 181) & 0xFFFFFF, 0xFF0000u) << "the later sheet 11 of Book.xls wins";
    EXPECT_EQ(files().size(), 11);
    // 12 worksheets (1 + 11) but 11 files: the replaced one is counted as not written and reported
    // under its own workbook, naming the sheet that took its file.
    EXPECT_EQ(view.status(), "Finished with errors: 1 of 12 worksheets not written.");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].first, "Notice");
    EXPECT_EQ(view.messages[0].second,
              QStringLiteral(
                  "/books/Book1.xls:\n    sheet 1: its file %1/Book11.png was replaced by sheet 11 of /books/Book.xls")
                  .arg(view.folder));
    EXPECT_EQ(view.openedFolders, QStringList{view.folder});
    EXPECT_EQ(report.written, 11);
    EXPECT_FALSE(report.complete());
}

TEST_F(RunTest, ServerThatCannotStartChangesNothing)
{
    book(QStringLiteral("Book.xls"), 1);
    excel.createFails = true;
    // A status set beforehand must survive: a run whose server never starts leaves status,
    // progress and folders untouched.
    view.statusTexts = {QStringLiteral("earlier")};

    const RunReport report = run();

    EXPECT_EQ(report.end, RunEnd::ServerFailed);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0],
              std::make_pair(QStringLiteral("Error"),
                             QStringLiteral("Failed to connect LibreOffice Calc. Please install LibreOffice Calc.")));
    EXPECT_EQ(view.status(), "earlier");
    EXPECT_FALSE(view.progressEverShown);
    EXPECT_TRUE(view.openedFolders.isEmpty());
    EXPECT_FALSE(report.complete());
}

TEST_F(RunTest, WorkbookThatFailsToOpenEndsTheRunButKeepsEarlierFiles)
{
    book(QStringLiteral("First.xls"), 1);
    book(QStringLiteral("Broken.xls"), 1).openFails = true;
    book(QStringLiteral("Last.xls"), 1);

    const RunReport report = run();

    EXPECT_EQ(report.end, RunEnd::OpenFailed);
    EXPECT_EQ(files(), QStringList{"First1.png"});
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0],
              std::make_pair(QStringLiteral("Error"),
                             QStringLiteral("Failed to open the Excel document.\n/books/Broken.xls")));
    // First and Broken were asked to open; Last never was, and the server is still quit.
    EXPECT_EQ(opened().size(), 2);
    EXPECT_EQ(excel.log.last(), "Quit");
    EXPECT_EQ(view.status(), "");
    EXPECT_FALSE(view.progressVisible);
    // A file was written, so the folder is shown even though the run failed.
    EXPECT_EQ(view.openedFolders, QStringList{view.folder});
    // Broken and Last are both counted as not converted.
    EXPECT_EQ(report.workbooksNotConverted, 2);
    EXPECT_FALSE(report.complete());
}

TEST_F(RunTest, CommandLineGoesOnAfterAWorkbookThatFailsToOpen)
{
    book(QStringLiteral("Broken.xls"), 1).openFails = true;
    book(QStringLiteral("Last.xls"), 2);

    // With continueAfterOpenFailure the failure still brings an Error box at once, and the walk
    // goes on to Last.xls.
    const RunReport report = run(ConversionFormat::Png, RunOptions{.continueAfterOpenFailure = true});

    EXPECT_EQ(report.end, RunEnd::Finished);
    EXPECT_EQ(files(), (QStringList{"Last1.png", "Last2.png"}));
    // Only worksheets of opened workbooks are counted, so the 2 are Last's; Broken shows as a
    // workbook not converted, and the Notice repeats its failure with the server's reason.
    EXPECT_EQ(view.status(), "Finished with errors: 0 of 2 worksheets not written; 1 workbook not converted.");
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0].first, "Error");
    EXPECT_EQ(view.messages[1].first, "Notice");
    EXPECT_TRUE(
        view.messages[1].second.contains("/books/Broken.xls:\n    the workbook could not be opened: Cannot open"));
    EXPECT_FALSE(report.complete());
}

TEST_F(RunTest, FailedWorksheetsGetNoFileAndAreReported)
{
    // Sheet 2 is refused by the server: no file, the next sheet goes on. Sheet 2 of the
    // second workbook fails in the capture: it and the rest of that workbook are skipped.
    book(QStringLiteral("Refused.xls"), 3).sheets[1].refuseActivate = true;
    FakeWorkbook& failing = book(QStringLiteral("Failing.xls"), 4);
    failing.sheets[1].failHeight = true;
    book(QStringLiteral("Fine.xls"), 1);

    const RunReport report = run(ConversionFormat::Bmp);

    // Refused.xls keeps sheets 1 and 3, Failing.xls only sheet 1, and Fine.xls is untouched.
    EXPECT_EQ(files(), (QStringList{"Failing1.bmp", "Fine1.bmp", "Refused1.bmp", "Refused3.bmp"}));
    // Every opened workbook is closed, the one whose capture failed included.
    EXPECT_EQ(excel.log.count("Close"), 3);
    EXPECT_EQ(view.status(), "Finished with errors: 4 of 8 worksheets not written.");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].first, "Notice");
    EXPECT_EQ(view.messages[0].second,
              "/books/Refused.xls:\n"
              "    sheet 2: the sheet could not be copied: Activate refused\n"
              "/books/Failing.xls:\n"
              "    sheet 2: Height is not available\n"
              "    sheets 3 to 4: skipped after the failure of sheet 2");
    EXPECT_EQ(view.openedFolders, QStringList{view.folder});
    // 8 worksheets in all (3 + 4 + 1); not written are Refused's sheet 2 and Failing's sheets 2 to
    // 4.
    EXPECT_EQ(report.notWritten, 4);
    EXPECT_EQ(report.worksheets, 8);
}

TEST_F(RunTest, AWorksheetWhosePictureComesToNothingGetsNoFileAndIsReported)
{
    // Its used range rounds to no pixels: a white frame, or a file of 8 bytes, was once
    // written for it and counted.
    FakeWorkbook& tiny = book(QStringLiteral("Tiny.xls"), 3);
    tiny.sheets[1].width = 0.3;
    for (const ConversionFormat format : {ConversionFormat::Png, ConversionFormat::Jpeg, ConversionFormat::Bmp}) {
        SCOPED_TRACE(int(format));
        // The previous format's files are removed first, so each pass sees only its own.
        for (const QString& name : files())
            QFile::remove(QDir(view.folder).filePath(name));
        view.messages.clear();
        const RunReport report = run(format);
        ASSERT_EQ(files().size(), 1);
        EXPECT_TRUE(files().front().startsWith(QLatin1String("Tiny1.")));
        // The empty picture of sheet 2 ends its workbook like a failed capture, so sheet 3 goes
        // unwritten too and only Tiny1 remains.
        EXPECT_EQ(report.notWritten, 2);
        EXPECT_EQ(view.status(), "Finished with errors: 2 of 3 worksheets not written.");
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_TRUE(view.messages[0].second.contains(QLatin1String("sheet 2: The worksheet's picture is empty")))
            << view.messages[0].second.toStdString();
    }
}

// A save that fails (its file's name is taken by a folder) ends its workbook: the sheets
// after it are skipped, the next workbook goes on. Saves run in the background, up to two
// behind the capture, so the failure is found after the worksheets that followed it were
// captured, refused or failed, after the next workbook began or failed to open, or after
// Stop; whatever came after, the failure is reported in run order, in its own workbook, and
// none of the skipped worksheets has a file.
struct FailedSaveBook {
    const char* name;
    int sheets;
    bool openFails = false;
    int refuseCopy = 0; // that sheet's copy is refused (from 1; 0: none)
    int failHeight = 0; // that sheet's capture fails
};

struct FailedSaveCase {
    const char* name;
    std::vector<FailedSaveBook> books;
    const char* blocked; // the file whose name a folder takes
    int stopAtCopy;      // Stop is pressed during this copy (0: never)

    // Expectations: how the run ends, the files left, the last status, and the caption of each
    // message box in order.
    RunEnd end;
    QStringList files;
    const char* status;
    QStringList captions;
    // The Notice's lines; "%save" stands for the blocked file's failure, "%folder" for the
    // output folder.
    QStringList notice;
    // Counts read from the RunReport.
    int written, notWritten, workbooksNotConverted;
    int closes; // workbooks closed (the one Stop ends is left to Quit)
    int copies; // sheets the server was asked to copy (-1: it depends on when the save ends)
};

// Shows a case as its name in gtest's output.
void PrintTo(const FailedSaveCase& c, std::ostream* out)
{
    *out << c.name;
}

// Runs each FailedSaveCase on a fresh RunTest fixture.
class FailedSaveTest : public RunTest, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(FailedSaveTest, IsReportedInItsWorkbookAndEndsOnlyThat)
{
    const FailedSaveCase& c = GetParam();
    for (const FailedSaveBook& b : c.books) {
        FakeWorkbook& workbook = book(QString::fromLatin1(b.name), b.sheets);
        workbook.openFails = b.openFails;
        // refuseCopy and failHeight count sheets from 1, hence the -1 on the index.
        if (b.refuseCopy)
            workbook.sheets[b.refuseCopy - 1].refuseCopy = true;
        if (b.failHeight)
            workbook.sheets[b.failHeight - 1].failHeight = true;
    }
    const QString blocked = view.folder + u'/' + QString::fromLatin1(c.blocked);
    // A folder at the blocked file's path makes creating that file fail with EISDIR; mkpath makes
    // the output folder along with it.
    ASSERT_TRUE(QDir().mkpath(blocked));
    int copies = 0;
    // Counts the server's Copy calls; the count starts at 1, so with stopAtCopy 0 it never matches
    // and Stop is never pressed.
    excel.onCall = [&](const QString& entry) {
        if (entry == "Copy" && ++copies == c.stopAtCopy)
            view.stop = true;
    };

    const RunReport report = run();

    EXPECT_EQ(report.end, c.end);
    EXPECT_EQ(files(), c.files);
    EXPECT_EQ(view.status(), QString::fromLatin1(c.status));
    QStringList captions;
    for (const auto& message : view.messages)
        captions.append(message.first);
    ASSERT_EQ(captions, c.captions);
    // The expected failure text, built from the blocked path and the system's message for EISDIR.
    const QString saveFailure
        = QStringLiteral("Cannot create file \"%1\". %2").arg(blocked, QString::fromLocal8Bit(std::strerror(EISDIR)));
    QStringList notice;
    for (const QString& line : c.notice)
        notice.append(
            QString(line).replace(QLatin1String("%save"), saveFailure).replace(QLatin1String("%folder"), view.folder));
    // Only the last message box is compared line by line; where an Error box came first, the
    // Notice is the last.
    EXPECT_EQ(view.messages.back().second.split(u'\n'), notice);
    EXPECT_EQ(report.written, c.written);
    EXPECT_EQ(report.notWritten, c.notWritten);
    EXPECT_EQ(report.workbooksNotConverted, c.workbooksNotConverted);
    EXPECT_EQ(excel.log.count("Close"), c.closes);
    // -1 skips the count where it depends on how soon the background save is found failed.
    if (c.copies >= 0) {
        EXPECT_EQ(copies, c.copies);
    }
    // Whatever happened, the server is quit last.
    EXPECT_EQ(excel.log.last(), "Quit");
}

// The skipped tails of the 4- and 5-sheet workbooks.
const char* const kSkippedAfterSheet2Of4 = "    sheets 3 to 4: skipped after the failure of sheet 2";
const char* const kSkippedAfterSheet2Of5 = "    sheets 3 to 5: skipped after the failure of sheet 2";

// Fields run in FailedSaveCase's order, and each test takes its case's name. In
// SkipsTheRestOfTheWorkbook Book2.png is blocked: Book1 and Next1 are written (2), Book's sheets 2
// to 4 are not (3), and both workbooks are closed. In FollowedByStop, Stop comes with the third
// Copy, Book's sheet 3: only Book1 is written, Book is left to Quit (0 closes), and Next is
// counted as not converted.
INSTANTIATE_TEST_SUITE_P(
    RunTest, FailedSaveTest,
    ::testing::Values(
        FailedSaveCase{"SkipsTheRestOfTheWorkbook",
                       {{"Book.xls", 4}, {"Next.xls", 1}},
                       "Book2.png",
                       0,
                       RunEnd::Finished,
                       {"Book1.png", "Next1.png"},
                       "Finished with errors: 3 of 5 worksheets not written.",
                       {"Notice"},
                       {"/books/Book.xls:", "    sheet 2: %save", kSkippedAfterSheet2Of4},
                       2,
                       3,
                       0,
                       2,
                       -1},
        // The last worksheet's save is found failed while the next workbook is converted.
        FailedSaveCase{"LastSaveBelongsToItsOwnWorkbook",
                       {{"First.xls", 2}, {"Second.xls", 3, false, 3}},
                       "First2.png",
                       0,
                       RunEnd::Finished,
                       {"First1.png", "Second1.png", "Second2.png"},
                       "Finished with errors: 2 of 5 worksheets not written.",
                       {"Notice"},
                       {"/books/First.xls:", "    sheet 2: %save",
                        "/books/Second.xls:", "    sheet 3: the sheet could not be copied: Copy refused"},
                       3,
                       2,
                       0,
                       2,
                       5},
        // The second pass writes its sheet 1 again: the first pass's failure does not end it.
        FailedSaveCase{"LastSaveOfTheSameWorkbookTickedTwiceEndsOnlyItsOwnPass",
                       {{"First.xls", 2}, {"First.xls", 2}},
                       "First2.png",
                       0,
                       RunEnd::Finished,
                       {"First1.png"},
                       "Finished with errors: 3 of 4 worksheets not written.",
                       {"Notice"},
                       {"/books/First.xls:", "    sheet 2: %save",
                        "    sheet 1: its file %folder/First1.png was replaced by sheet 1 of /books/First.xls",
                        "    sheet 2: %save"},
                       1,
                       3,
                       0,
                       2,
                       4},
        FailedSaveCase{"LastSaveIsReportedWhenTheNextWorkbookFailsToOpen",
                       {{"First.xls", 2}, {"Second.xls", 2, true}},
                       "First2.png",
                       0,
                       RunEnd::OpenFailed,
                       {"First1.png"},
                       "",
                       {"Error", "Notice"},
                       {"/books/First.xls:", "    sheet 2: %save"},
                       1,
                       1,
                       1,
                       1,
                       2},
        FailedSaveCase{"LastSaveIsReportedWhenStopEndsTheNextWorkbook",
                       {{"First.xls", 2}, {"Second.xls", 2}},
                       "First2.png",
                       3,
                       RunEnd::Stopped,
                       {"First1.png", "Second1.png"},
                       "Stopped!",
                       {"Notice"},
                       {"/books/First.xls:", "    sheet 2: %save"},
                       2,
                       2,
                       0,
                       1,
                       3},
        FailedSaveCase{"FollowedByCapturedWorksheets",
                       {{"Book.xls", 5}, {"Next.xls", 1}},
                       "Book2.png",
                       0,
                       RunEnd::Finished,
                       {"Book1.png", "Next1.png"},
                       "Finished with errors: 4 of 6 worksheets not written.",
                       {"Notice"},
                       {"/books/Book.xls:", "    sheet 2: %save", kSkippedAfterSheet2Of5},
                       2,
                       4,
                       0,
                       2,
                       -1},
        FailedSaveCase{"FollowedByARefusedWorksheet",
                       {{"Book.xls", 5, false, 3}, {"Next.xls", 1}},
                       "Book2.png",
                       0,
                       RunEnd::Finished,
                       {"Book1.png", "Next1.png"},
                       "Finished with errors: 4 of 6 worksheets not written.",
                       {"Notice"},
                       {"/books/Book.xls:", "    sheet 2: %save", kSkippedAfterSheet2Of5},
                       2,
                       4,
                       0,
                       2,
                       -1},
        FailedSaveCase{"FollowedByAFailedCapture",
                       {{"Book.xls", 5, false, 0, 3}, {"Next.xls", 1}},
                       "Book2.png",
                       0,
                       RunEnd::Finished,
                       {"Book1.png", "Next1.png"},
                       "Finished with errors: 4 of 6 worksheets not written.",
                       {"Notice"},
                       {"/books/Book.xls:", "    sheet 2: %save", kSkippedAfterSheet2Of5},
                       2,
                       4,
                       0,
                       2,
                       -1},
        FailedSaveCase{"FollowedByStop",
                       {{"Book.xls", 5}, {"Next.xls", 1}},
                       "Book2.png",
                       3,
                       RunEnd::Stopped,
                       {"Book1.png"},
                       "Stopped!",
                       {"Notice"},
                       {"/books/Book.xls:", "    sheet 2: %save", kSkippedAfterSheet2Of5},
                       1,
                       4,
                       1,
                       0,
                       3}),
    [](const ::testing::TestParamInfo<FailedSaveCase>& info) { return std::string(info.param.name); });

// The file of sheet 1 is a pipe that nobody reads until sheet 3 has been copied: its save
// blocks, sheet 2's waits behind it, and sheet 3 is captured meanwhile. Sheet 2's file
// cannot be created; that failure is found once sheet 1 is written, and ends the workbook.
TEST_F(RunTest, SecondSaveStaysInFlightWhileTheNextSheetIsCaptured)
{
    book(QStringLiteral("Book.xls"), 4);
    // A folder named Book2.bmp makes sheet 2's save fail.
    ASSERT_TRUE(QDir().mkpath(view.folder + QStringLiteral("/Book2.bmp")));
    const QByteArray pipe = QFile::encodeName(view.folder + QStringLiteral("/Book1.bmp"));
    // Opening a FIFO for writing blocks until a reader opens it, so the save of Book1.bmp stalls
    // until the reader thread does.
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);

    std::mutex mutex;
    std::condition_variable copied;
    bool thirdCopy = false;
    int copies = 0;
    // Wakes the reader at the third Copy, the capture of sheet 3.
    excel.onCall = [&](const QString& entry) {
        if (entry == "Copy" && ++copies == 3) {
            std::lock_guard lock(mutex);
            thirdCopy = true;
            copied.notify_all();
        }
    };
    bool copiedBeforeRead = false;
    QByteArray written;
    std::thread reader([&] {
        {
            // Read anyway after a while, so that a run that waits for this save ends.
            std::unique_lock lock(mutex);
            // True only if the third copy was signalled before the timeout; false means the
            // capture of sheet 3 waited for this save.
            copiedBeforeRead = copied.wait_for(lock, std::chrono::seconds(10), [&] { return thirdCopy; });
        }
        QFile file(QString::fromLocal8Bit(pipe));
        // Opening for reading releases the blocked writer, and readAll takes the whole picture.
        if (file.open(QIODevice::ReadOnly))
            written = file.readAll();
    });

    const RunReport report = run(ConversionFormat::Bmp);
    reader.join();

    EXPECT_TRUE(copiedBeforeRead) << "sheet 3 was not captured while the save of sheet 1 was blocked";
    // A BMP of 580 x 363 pixels at 4 bytes each, after 54 bytes of file and info headers.
    EXPECT_EQ(written.size(), 54 + 580 * 363 * 4);
    EXPECT_EQ(report.written, 1);
    // Sheets 2 to 4: sheet 2's failure ends the workbook, and sheet 3, though captured, gets no
    // file.
    EXPECT_EQ(report.notWritten, 3);
    ASSERT_EQ(view.messages.size(), 1u);
    const QStringList lines = view.messages[0].second.split(u'\n');
    // A header line, sheet 2's failure and the skipped tail.
    ASSERT_EQ(lines.size(), 3) << view.messages[0].second.toStdString();
    EXPECT_TRUE(lines[1].startsWith("    sheet 2: Cannot create file")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "    sheets 3 to 4: skipped after the failure of sheet 2");
    EXPECT_FALSE(QFileInfo::exists(view.folder + QStringLiteral("/Book3.bmp")));
}

// The command line walks its next workbook while the last one's pictures are still being
// drawn: a pending run's walk returns without waiting for them, and its pictures wait for
// those of the run it follows.
TEST_F(RunTest, APendingRunsWalkEndsBeforeItsPicturesAndThoseFollowTheEarlierRuns)
{
    book(QStringLiteral("First.xls"), 2);
    FakeView second;
    second.folder = view.folder;
    // The second run shares folder and scale but has its own view and its single row.
    second.scale = view.scale;
    second.rows.push_back({true, QStringLiteral("/books/Second.xls")});
    excel.workbooks[QStringLiteral("/books/Second.xls")].sheets.resize(1);

    // An earlier run's picture that is neither drawn nor written until the test says so.
    std::promise<void> earlierDrawn;
    std::promise<void> earlierDone;
    // Stands for a run that came before: its pictures count as drawn and done only once the test
    // sets the two promises.
    const DrawingChain earlier{earlierDrawn.get_future().share(), earlierDone.get_future().share(), 0};

    // Each run told on its own view, as the window tells it.
    ViewInputs firstInputs(view), nextInputs(second);
    ViewObserver firstObserver(view), nextObserver(second);
    RunSetup setup;
    setup.holders = &holders;
    setup.after = earlier;
    // StartRun returns once the walk of the workbooks has ended, leaving the pictures to finish
    // later; first.chain() makes the next run's pictures follow first's.
    PendingRun first = StartRun(firstInputs, firstObserver, setup);
    setup.after = first.chain();
    PendingRun next = StartRun(nextInputs, nextObserver, setup);
    // Both workbooks are open already, so the second walk did not wait for the first's pictures.
    EXPECT_EQ(excel.log.filter(QStringLiteral("Open ")).size(), 2) << "the second walk waited for the first's pictures";
    // A pending run no longer counts as in progress, though its pictures are still owed.
    EXPECT_FALSE(RunInProgress());
    // Nothing may come while the earlier picture is held; a second is time enough for a
    // picture of this size to be drawn and written if it did not wait.
    for (int i = 0; i < 20 && files().isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(files().isEmpty()) << "a picture was written before the earlier run's";

    // Releasing the earlier run lets first's pictures, then next's, be drawn and written.
    earlierDrawn.set_value();
    earlierDone.set_value();
    // finish waits for a run's pictures and returns its report; a second call on the same run
    // throws std::logic_error.
    const RunReport firstReport = first.finish();
    const RunReport nextReport = next.finish();
    EXPECT_EQ(firstReport.written, 2);
    EXPECT_TRUE(firstReport.complete());
    EXPECT_EQ(nextReport.written, 1);
    EXPECT_EQ(files(), (QStringList{"First1.png", "First2.png", "Second1.png"}));
    EXPECT_EQ(view.status(), "Successed!");
    EXPECT_EQ(second.status(), "Successed!");
    EXPECT_THROW(first.finish(), std::logic_error);
}

TEST_F(RunTest, EndReportIsCutAfterTwentyLines)
{
    FakeWorkbook& workbook = book(QStringLiteral("Many.xls"), 30);
    for (FakeSheet& sheet : workbook.sheets)
        sheet.refuseCopy = true;

    run();

    EXPECT_EQ(view.status(), "Finished with errors: 30 of 30 worksheets not written.");
    ASSERT_EQ(view.messages.size(), 1u);
    const QStringList lines = view.messages[0].second.split(u'\n');
    // A header, 19 sheet lines and "and 11 more" make 21 lines: 30 refused sheets minus the 19
    // shown leave 11.
    ASSERT_EQ(lines.size(), 21);
    EXPECT_EQ(lines[0], "/books/Many.xls:");
    EXPECT_EQ(lines[19], "    sheet 19: the sheet could not be copied: Copy refused");
    EXPECT_EQ(lines[20], "and 11 more");
    // Nothing was written, so there is nothing to show.
    EXPECT_TRUE(view.openedFolders.isEmpty());
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(RunTest, WorkbookThatCannotBeClosedEndsTheWalk)
{
    book(QStringLiteral("Sticky.xls"), 1).closeFails = true;
    book(QStringLiteral("Never.xls"), 1);
    book(QStringLiteral("Unticked.xls"), 1, false);

    const RunReport report = run();

    EXPECT_EQ(files(), QStringList{"Sticky1.png"});
    // Only Sticky.xls was opened; after its Close failed, no further workbook is.
    EXPECT_EQ(opened().size(), 1);
    EXPECT_EQ(excel.log.last(), "Quit");
    // Sticky's one sheet was written, so 0 of 1; Never.xls is the workbook not converted, and the
    // unticked row is not counted, hence "1 ticked workbook after it".
    EXPECT_EQ(view.status(), "Finished with errors: 0 of 1 worksheets not written; 1 workbook not converted.");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_TRUE(view.messages[0].second.contains("the workbook could not be closed: Close refused; the run ended here, "
                                                 "1 ticked workbook after it not converted"));
    // The run still ends as Finished; the failure is only reported.
    EXPECT_EQ(report.end, RunEnd::Finished);
}

TEST_F(RunTest, OutputFolderIsCreatedWithParentsOrReported)
{
    // Three missing levels, made at once.
    view.folder = temp.path() + QStringLiteral("/a/b/c");
    book(QStringLiteral("Book.xls"), 1);
    ASSERT_TRUE(run().complete());
    EXPECT_TRUE(QFile::exists(view.folder + QStringLiteral("/Book1.png")));

    // Under a regular file no folder can be made.
    QFile blocker(temp.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    view.folder = blocker.fileName() + QStringLiteral("/Output");
    view.messages.clear();
    view.openedFolders.clear();
    // Book.xls is still a row, so this run has 1 + 2 = 3 worksheets, none written, and
    // Second.xls's line covers both its sheets.
    book(QStringLiteral("Second.xls"), 2);
    const RunReport report = run();
    EXPECT_EQ(view.status(), "Finished with errors: 3 of 3 worksheets not written.");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_TRUE(view.messages[0].second.contains(
        QStringLiteral("    sheets 1 to 2: the output folder %1 cannot be created").arg(view.folder)));
    // Nothing was written, so no folder is opened.
    EXPECT_TRUE(view.openedFolders.isEmpty());
    EXPECT_EQ(report.written, 0);
}

TEST_F(RunTest, StopDuringTheFirstWorksheetWritesItThenEnds)
{
    book(QStringLiteral("Book.xls"), 3);
    book(QStringLiteral("Other.xls"), 1);
    // Stop is set at every Copy, so the first Copy already sets it.
    excel.onCall = [this](const QString& entry) {
        if (entry == "Copy")
            view.stop = true;
    };

    const RunReport report = run();

    // The sheet whose copy was under way is still written; Stop is honoured before the next.
    EXPECT_EQ(files(), QStringList{"Book1.png"});
    EXPECT_EQ(excel.log.count("Copy"), 1);
    EXPECT_EQ(excel.log.count("Close"), 0); // not closed before the quit
    EXPECT_EQ(excel.log.last(), "Quit");
    EXPECT_EQ(view.status(), "Stopped!");
    // The run clears the stop flag at its end.
    EXPECT_FALSE(view.stop);
    EXPECT_FALSE(view.progressVisible);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(report.end, RunEnd::Stopped);
    // Book's sheets 2 and 3 are not written, and Other.xls is counted as not converted.
    EXPECT_EQ(report.notWritten, 2);
    EXPECT_EQ(report.workbooksNotConverted, 1);
    EXPECT_FALSE(report.complete());
}

TEST_F(RunTest, StopAfterTheLastTickedRowIsNotHonoured)
{
    book(QStringLiteral("Book.xls"), 1);
    book(QStringLiteral("Unticked.xls"), 1, false);
    int pumps = 0;
    view.onPump = [&] {
        // Pumps: row 0, progress, capture, row 1 (unticked, after the last ticked one).
        if (++pumps == 4)
            view.stop = true;
    };

    const RunReport report = run();

    // The fourth pump, on the unticked row after the last ticked one, sets Stop with no work left,
    // so the run succeeds.
    EXPECT_EQ(pumps, 4);
    EXPECT_EQ(view.status(), "Successed!");
    EXPECT_TRUE(view.stop); // left for the next run to clear
    EXPECT_TRUE(report.complete());
}

TEST_F(RunTest, EmptyListAndWorkbooksWithoutSheets)
{
    RunReport report = run();
    EXPECT_EQ(view.status(), "Successed!");
    // An empty list still starts and quits the server, and opens no folder.
    EXPECT_EQ(excel.log, (QStringList{"Create", "Visible=true", "WindowState=2", "Quit"}));
    EXPECT_TRUE(view.openedFolders.isEmpty());
    EXPECT_TRUE(report.complete());

    book(QStringLiteral("Empty.xls"), 0);
    excel.log.clear();
    report = run();
    EXPECT_EQ(view.status(), "Successed!");
    // A workbook without sheets is opened and closed but reports no progress and writes nothing.
    EXPECT_TRUE(view.progress.empty());
    EXPECT_EQ(excel.log.count("Close"), 1);
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(RunTest, RowsRemovedDuringARunAreNotRead)
{
    book(QStringLiteral("A.xls"), 1);
    book(QStringLiteral("B.xls"), 1);
    book(QStringLiteral("C.xls"), 1);
    // Once a workbook is open, the view keeps only its first row.
    view.onPump = [this] {
        if (!excel.log.filter("Open ").isEmpty())
            view.rows.resize(1);
    };

    const RunReport report = run();

    // No row past the shortened list is read: only A.xls is converted, and the run ends normally.
    EXPECT_EQ(view.rowsReadPastEnd, 0);
    EXPECT_EQ(opened(), QStringList{"Open /books/A.xls"});
    EXPECT_EQ(files(), QStringList{"A1.png"});
    EXPECT_EQ(report.end, RunEnd::Finished);
}

TEST_F(RunTest, SecondRunIsRefusedWhileOneIsInProgress)
{
    book(QStringLiteral("Book.xls"), 2);
    std::vector<RunEnd> nested;
    view.onPump = [&] {
        EXPECT_TRUE(RunInProgress());
        // A run started from a pump of the running one returns Refused at once.
        nested.push_back(ConvertChecked(view, holders, ConversionFormat::Bmp).end);
    };

    const RunReport report = run();

    EXPECT_TRUE(report.complete());
    // Only one server was created for the whole test.
    EXPECT_EQ(excel.created, 1);
    ASSERT_FALSE(nested.empty());
    for (RunEnd end : nested)
        EXPECT_EQ(end, RunEnd::Refused);
    EXPECT_EQ(files(), (QStringList{"Book1.png", "Book2.png"}));
    EXPECT_FALSE(RunInProgress());
}

TEST_F(RunTest, FolderAndScaleAreReadAfresh)
{
    book(QStringLiteral("A.xls"), 2);
    book(QStringLiteral("B.xls"), 1);
    const QString second = temp.path() + QStringLiteral("/Second");
    view.onPump = [&] {
        // Changed while A's first sheet is captured: the scale applies to that very sheet
        // on; the folder only from the next workbook.
        if (excel.log.contains("Open /books/A.xls")) {
            view.scale = QStringLiteral("50");
            view.folder = second;
        }
    };
    const QString first = view.folder;

    ASSERT_TRUE(run().complete());

    // Both of A's sheets come out at scale 50, and both land in the first folder.
    EXPECT_EQ(QImage(first + QStringLiteral("/A1.png")).size(), QSize(340, 236));
    EXPECT_EQ(QImage(first + QStringLiteral("/A2.png")).size(), QSize(340, 236));
    EXPECT_EQ(QImage(second + QStringLiteral("/B1.png")).size(), QSize(340, 236));
    // Only the folder in use at the end is opened, although A's files went to the first.
    EXPECT_EQ(view.openedFolders, QStringList{second});
}

TEST(EndReportText, GroupsByWorkbookAndCounts)
{
    EndReport report;
    EXPECT_TRUE(report.isEmpty());
    report.add("/a.xls", "sheet 1: x");
    report.add("/b.xls", "sheet 2: y");
    report.add("/a.xls", "sheet 3: z");
    // Lines are grouped under their workbook in the order workbooks first appear, each indented by
    // four blanks.
    EXPECT_EQ(report.text(), "/a.xls:\n    sheet 1: x\n    sheet 3: z\n/b.xls:\n    sheet 2: y");
    // The arguments are sheets not written, worksheets, and workbooks not converted; the workbook
    // part appears only when that count is not zero, here in the plural.
    EXPECT_EQ(FinishedWithErrorsText(2, 5, 0), "Finished with errors: 2 of 5 worksheets not written.");
    EXPECT_EQ(FinishedWithErrorsText(0, 5, 3),
              "Finished with errors: 0 of 5 worksheets not written; 3 workbooks not converted.");
}

} // namespace
