/*
 * Drives the office-backed spreadsheet server through its automation interface as a spreadsheet
 * application would: open a workbook, activate a worksheet, select its used range, copy, and
 * inspect the run's clipboard. All cases share one office through SharedOfficeTest, so the cases
 * close each workbook they open to leave the next one a clean start. Expectations come from the
 * corpus manifest and fixtures: sheet names, ranges, sizes and margins in 1/100 mm, clipboard
 * formats and error texts for bad files. The helpers convert points to 1/100 mm, hash files and
 * list lock files to show that opening leaves a workbook untouched.
 */
#include "ServerTestSupport.h"

#include "CorpusSheetKinds.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"
#include "server/ServerRegistration.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

using namespace tabulo;
using namespace tabulo::test;

namespace {

constexpr double hundredthsMmPerPoint = 2540.0 / 72.0;

using CalcServer = SharedOfficeTest;

double toHundredthsMm(const AutomationVariant& points)
{
    return variantToDouble(points) * hundredthsMmPerPoint;
}

// Returns an empty array when the file cannot be opened, otherwise the SHA-256 of its whole
// content.
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Matches the office's hidden lock files, named ".~lock." plus the file name plus "#", directly in
// dir.
QStringList lockFiles(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral(".~lock.*#")}, QDir::Hidden | QDir::Files);
}

} // namespace

// The run shows the application and sets its window state before it opens anything; the
// office has no window, and a sheet's picture and size are the same whatever was set.
TEST_F(CalcServer, AcceptsWindowSettingsWithoutEffect)
{
    Clipboard clipboard;
    CurrentClipboardScope scope(clipboard);
    struct Picture {
        QByteArray emf;
        double width, height;
    };
    // Each call opens Book1.xlsx afresh, copies worksheet 2's used range and closes the window, so
    // the pictures compared come from independent opens under different window settings.
    const auto picture = [&] {
        app->getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {corpusDir() + "/Book1.xlsx"});
        app->getObject(QStringLiteral("Worksheets"), {std::int32_t(2)}).call(QStringLiteral("Activate"));
        const AutomationObject range
            = app->getObject(QStringLiteral("ActiveSheet")).getObject(QStringLiteral("UsedRange"));
        range.call(QStringLiteral("Select"));
        app->getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
        Picture p{clipboard.data(ClipboardEnhancedMetafile), variantToDouble(range.get(QStringLiteral("Width"))),
                  variantToDouble(range.get(QStringLiteral("Height")))};
        app->getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
        return p;
    };
    const Picture before = picture();
    ASSERT_TRUE(readEmfHeader(before.emf).wellFormed);
    // Two pairs of Visible and WindowState are put in turn; after each, the picture must be byte
    // for byte the one taken before any was set, and Width and Height exactly equal.
    for (const auto& [visible, state] : {std::pair{true, std::int32_t{2}}, std::pair{false, std::int32_t{-4137}}}) {
        SCOPED_TRACE(state);
        app->put(QStringLiteral("Visible"), visible);
        app->put(QStringLiteral("WindowState"), state);
        const Picture after = picture();
        EXPECT_TRUE(after.emf == before.emf) << "the picture changed";
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
    }
    // An unknown member name raises AutomationError rather than being ignored.
    EXPECT_THROW(app->get(QStringLiteral("NoSuchMember")), AutomationError);
}

// Every worksheet of the corpus: count, names, used range, size and margins as the corpus
// records them, and a copy that leaves a well-formed metafile of the range first on the
// run's clipboard. Chart, macro and dialog sheets are sheets but not worksheets. The
// workbooks are left as they were, with no lock file.
TEST_F(CalcServer, CorpusWorksheetsMatchTheManifest)
{
    const auto books = readManifest();
    ASSERT_FALSE(books.empty()) << "no manifest in " << corpusDir().toStdString();
    std::set<QString> extensions;
    Clipboard clipboard;
    CurrentClipboardScope scope(clipboard);

    for (const auto& book : books) {
        SCOPED_TRACE(book.file.toStdString());
        const QString path = corpusDir() + QLatin1Char('/') + book.file;
        // Hash and modification time are taken before opening so the checks after closing show the
        // file was neither rewritten nor touched.
        const QByteArray hashBefore = fileHash(path);
        const QDateTime mtimeBefore = QFileInfo(path).lastModified();
        extensions.insert(QFileInfo(path).suffix().toLower());

        app->getObject(QStringLiteral("WorkBooks")).call(QStringLiteral("Open"), {path});
        // A row whose sheet entries did not all parse has fewer entries than its sheet count, and
        // this assertion ends the test there.
        ASSERT_EQ(static_cast<int>(book.perSheet.size()), book.sheets);
        EXPECT_EQ(variantToInt32(app->getObject(QStringLiteral("Sheets")).get(QStringLiteral("Count"))), book.sheets);
        std::vector<ManifestSheet> worksheets;
        // Only the manifest sheets isCorpusWorksheet accepts are kept, in order, so the n-th one
        // is what Worksheets(n) must report.
        std::copy_if(book.perSheet.begin(), book.perSheet.end(), std::back_inserter(worksheets),
                     [&](const ManifestSheet& s) { return isCorpusWorksheet(book.file, s.name); });
        const int count = variantToInt32(app->getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count")));
        ASSERT_EQ(count, static_cast<int>(worksheets.size()));

        // Worksheets are numbered from 1, so worksheets[n - 1] holds the expectation for index n.
        for (int n = 1; n <= count; ++n) {
            const ManifestSheet& expected = worksheets[std::size_t(n - 1)];
            SCOPED_TRACE(expected.name.toStdString());
            app->getObject(QStringLiteral("WorkSheets"), {std::int32_t(n)}).call(QStringLiteral("Activate"));
            const AutomationObject sheet = app->getObject(QStringLiteral("ActiveSheet"));
            EXPECT_EQ(std::get<QString>(sheet.get(QStringLiteral("Name"))), expected.name);
            sheet.getObject(QStringLiteral("UsedRange")).call(QStringLiteral("Select"));

            // Emptying the clipboard first means the formats checked below come only from this
            // copy.
            clipboard.open();
            clipboard.empty();
            clipboard.close();
            app->getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
            const auto formats = clipboard.formats();
            ASSERT_FALSE(formats.empty());
            EXPECT_EQ(formats.front(), ClipboardEnhancedMetafile);
            const EmfHeader emf = readEmfHeader(clipboard.data(ClipboardEnhancedMetafile));
            EXPECT_TRUE(emf.wellFormed);
            // The frame is inclusive: one unit less than the range's size.
            EXPECT_NEAR(emf.frameRight - emf.frameLeft, expected.width - 1, 1);
            EXPECT_NEAR(emf.frameBottom - emf.frameTop, expected.height - 1, 1);

            const AutomationObject used = sheet.getObject(QStringLiteral("UsedRange"));
            const QString address = std::get<QString>(used.get(QStringLiteral("Address")));
            // The office reports "$A$1:$M$12"; with the dollar signs removed it must equal the
            // manifest's "A1:M12".
            EXPECT_EQ(QString(address).remove(QLatin1Char('$')), expected.range);
            // Width and Height arrive in points and are converted before comparing, within half a
            // unit.
            EXPECT_NEAR(toHundredthsMm(used.get(QStringLiteral("Width"))), expected.width, 0.5);
            EXPECT_NEAR(toHundredthsMm(used.get(QStringLiteral("Height"))), expected.height, 0.5);

            const AutomationObject page = sheet.getObject(QStringLiteral("PageSetup"));
            const char* sides[] = {"LeftMargin", "RightMargin", "TopMargin", "BottomMargin"};
            // The names follow the manifest's margin order: left, right, top, bottom.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(toHundredthsMm(page.get(QString::fromLatin1(sides[k]))), expected.margins[k], 0.5)
                    << sides[k];
        }
        // The window is closed before the file and lock-file checks so they see the workbook
        // released.
        app->getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));

        EXPECT_EQ(fileHash(path), hashBefore);
        EXPECT_EQ(QFileInfo(path).lastModified(), mtimeBefore);
        EXPECT_TRUE(lockFiles(corpusDir()).empty());
    }
    // Across the corpus the lowercased suffixes seen must be exactly these five kinds.
    EXPECT_EQ(extensions, (std::set<QString>{"xls", "xlsx", "xlsm", "xlsb", "xlam"}));
}

// A chart sheet between two worksheets takes no worksheet number in any format: Summary is
// worksheet 2. Sheets still lists all three.
TEST_F(CalcServer, ChartSheetsAreNotWorksheets)
{
    const auto nameOf = [](const AutomationObject& sheet) {
        return std::get<QString>(sheet.get(QStringLiteral("Name")));
    };
    // The same three-sheet fixture in each format; Worksheets must skip the chart sheet whether
    // reached from the application, through Item, or from the active workbook.
    for (const char* format : {"xlsx", "xlsm", "xlsb", "xls"}) {
        SCOPED_TRACE(format);
        const QString path = QStringLiteral(TABULO_FIXTURES_DIR "/sheet-kinds/data-chart-summary.") + format;
        app->getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {path});
        const AutomationObject worksheets = app->getObject(QStringLiteral("Worksheets"));
        EXPECT_EQ(variantToInt32(worksheets.get(QStringLiteral("Count"))), 2);
        EXPECT_EQ(nameOf(app->getObject(QStringLiteral("Worksheets"), {std::int32_t(1)})), "Data");
        EXPECT_EQ(nameOf(app->getObject(QStringLiteral("Worksheets"), {std::int32_t(2)})), "Summary");
        EXPECT_EQ(nameOf(worksheets.getObject(QStringLiteral("Item"), {std::int32_t(2)})), "Summary");
        // With only two worksheets, index 3 is out of range and throws.
        EXPECT_THROW(app->getObject(QStringLiteral("Worksheets"), {std::int32_t(3)}), AutomationError);
        const AutomationObject book = app->getObject(QStringLiteral("ActiveWorkbook"));
        EXPECT_EQ(nameOf(book.getObject(QStringLiteral("Worksheets"), {std::int32_t(2)})), "Summary");

        EXPECT_EQ(variantToInt32(app->getObject(QStringLiteral("Sheets")).get(QStringLiteral("Count"))), 3);
        // Sheets still counts every sheet, and its second entry is the chart.
        EXPECT_EQ(nameOf(app->getObject(QStringLiteral("Sheets"), {std::int32_t(2)})), "Chart");

        app->getObject(QStringLiteral("WorkSheets"), {std::int32_t(2)}).call(QStringLiteral("Activate"));
        EXPECT_EQ(nameOf(app->getObject(QStringLiteral("ActiveSheet"))), "Summary");
        app->getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
    }
}

// A workbook whose file does not say which sheets are worksheets still opens, with every
// sheet counted, as the office sees them.
// The office would open flat XML, whatever its name; we open only the kinds of workbook we
// read, each with its own import filter.
TEST_F(CalcServer, AFileOfAnotherKindIsRefusedBeforeTheOfficeSeesIt)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.path() + "/two-sheets.fods";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A flat OpenDocument spreadsheet with two one-cell sheets, First and Second.
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet>
  <table:table table:name="First"><table:table-row><table:table-cell><text:p>1</text:p></table:table-cell></table:table-row></table:table>
  <table:table table:name="Second"><table:table-row><table:table-cell><text:p>2</text:p></table:table-cell></table:table-row></table:table>
 </office:spreadsheet></office:body>
</office:document>
)");
    file.close();
    // The same content is tried under its own extension and under .xls; both must be refused with
    // the flat OpenDocument message, so the content decides and not the name.
    for (const QString& name : {QStringLiteral("two-sheets.fods"), QStringLiteral("two-sheets.xls")}) {
        SCOPED_TRACE(name.toStdString());
        const QString named = temp.path() + u'/' + name;
        QFile::rename(path, named) || QFile::exists(named);
        try {
            app->getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {named});
            ADD_FAILURE() << "opened";
        } catch (const AutomationError& e) {
            EXPECT_TRUE(e.description().contains("is a flat OpenDocument file, not")) << e.what();
        }
        // Moving the file back to path lets the next name start from the same file.
        QFile::rename(named, path);
    }
}

TEST_F(CalcServer, CopyPlacesBitmapAfterTheMetafile)
{
    Clipboard clipboard;
    CurrentClipboardScope scope(clipboard);
    app->getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {corpusDir() + "/Book1.xlsx"});
    app->getObject(QStringLiteral("Worksheets"), {std::int32_t(1)}).call(QStringLiteral("Activate"));
    app->getObject(QStringLiteral("ActiveSheet")).getObject(QStringLiteral("UsedRange")).call(QStringLiteral("Select"));
    app->getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
    // The exact list: the metafile first, the device-independent bitmap second, nothing else.
    ASSERT_EQ(clipboard.formats(), (std::vector<int>{ClipboardEnhancedMetafile, ClipboardDib}));
    const QByteArray dib = clipboard.data(ClipboardDib);
    app->getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
    // 40 bytes is the size of a BITMAPINFOHEADER; its first four bytes hold that header's size and
    // the next four the width.
    ASSERT_GE(dib.size(), 40);
    std::uint32_t infoSize = 0;
    std::memcpy(&infoSize, dib.constData(), 4);
    EXPECT_GE(infoSize, 40u); // a BITMAPINFOHEADER, not a file header
    std::int32_t width = 0;
    std::memcpy(&width, dib.constData() + 4, 4);
    EXPECT_GT(width, 0);
}

TEST_F(CalcServer, CopyWithoutARunClipboardFails)
{
    // No CurrentClipboardScope is set in this case, so Copy has no run clipboard to write to and
    // must throw.
    app->getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {corpusDir() + "/Book1.xlsx"});
    EXPECT_THROW(app->getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy")), AutomationError);
    EXPECT_THROW(app->getObject(QStringLiteral("Worksheets"), {std::int32_t(99)}), AutomationError);
    app->getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
    // Once the only workbook is closed there is no active sheet to return.
    EXPECT_THROW(app->getObject(QStringLiteral("ActiveSheet")), AutomationError);
}

// What a user can get wrong gives an error that names the file and the cause, in bounded
// time, and leaves the server able to open the next workbook.
TEST_F(CalcServer, BadInputsFailClearlyAndTheServerCarriesOn)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A directory whose name ends in .xlsx, which must be refused as a folder.
    const QString folder = temp.path() + "/folder.xlsx";
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList emptyFiles;
    // Zero-byte files, one per accepted extension, each expected to be reported as empty.
    for (const char* ext : {"xls", "xlsx", "xlsm", "xlsb", "xlam"}) {
        const QString path = temp.path() + "/empty." + ext;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        emptyFiles << path;
    }
    const QString bad = corpusDir() + "/bad/";
    struct Case {
        QString path;
        QString expected; // a part of the message
    };
    std::vector<Case> cases = {
        {temp.path() + "/missing.xlsx", "does not exist"},
        {folder, "folder"},
        {bad + "password_2002_128_strong.xls", "password"},
        {bad + "protected_passtika.xlsx", "password"},
        {bad + "plain_text.xlsx", "is a text file, not an .xlsx workbook"},
        {bad + "random_bytes.xlsb", "not a workbook"},
        {bad + "truncated_merge_cells.xlsx", "damaged"},
        {bad + "not_a_workbook.xlsm", "holds no workbook"},
        {bad + "SampleSparklines.xlsx", "ended unexpectedly"},
    };
    for (const QString& path : emptyFiles)
        cases.push_back({path, "empty"});

    // One Workbooks object serves every case, so each failed open must leave it usable for the
    // next.
    const AutomationObject books = app->getObject(QStringLiteral("Workbooks"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            books.call(QStringLiteral("Open"), {c.path});
            ADD_FAILURE() << "opened";
        } catch (const AutomationError& e) {
            const QString name = QFileInfo(c.path).fileName();
            EXPECT_TRUE(e.description().contains(name)) << e.what();
            // The cause, told apart from the file's own name.
            EXPECT_TRUE(e.description().section(name, 1).contains(c.expected, Qt::CaseInsensitive)) << e.what();
        }
        // A failed open must not leave any workbook behind as active.
        EXPECT_THROW(app->getObject(QStringLiteral("ActiveSheet")), AutomationError);
        // Book1.xlsx, with its two worksheets, must still open after every failure.
        books.call(QStringLiteral("Open"), {corpusDir() + "/Book1.xlsx"});
        EXPECT_EQ(variantToInt32(app->getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count"))), 2);
        app->getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
    }
    EXPECT_TRUE(lockFiles(bad).empty());
    // At most one office process, the shared one, may remain.
    EXPECT_LE(officeChildren().size(), 1u);
}
