// The batch runner against the fake server: names settled in list order, the JSON report.

#include "FakeExcel.h"

#include "batch/CommandLine.h"
#include "convert/ParseDecimal.h"
#include "platform/Clipboard.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tabulo;
using namespace tabulo::test;

namespace {

// Reads back what was written to a temporary stream: the flush pushes buffered output to the file
// and the rewind returns to its start, without which the read would begin at the end and get
// nothing.
QString readAll(std::FILE* stream)
{
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, qsizetype(n));
    return QString::fromLocal8Bit(bytes);
}

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDecimalSeparator(u'.');
        ASSERT_TRUE(temp.isValid());
    }

    // Runs the batch over the given paths with standard output and error sent to temporary files,
    // then keeps their text and the parsed JSON report for the test to inspect.
    int execute(const QStringList& paths)
    {
        CommandLineRequest request;
        request.outputFolder = temp.filePath("out");
        request.workbooks = paths;
        request.reportFile = temp.filePath("report.json");
        // tmpfile streams are removed when closed, so both are closed only after being read.
        std::FILE* outFile = std::tmpfile();
        std::FILE* errFile = std::tmpfile();
        const int status = ExecuteCommandLine(request, outFile, errFile);
        out = readAll(outFile);
        err = readAll(errFile);
        std::fclose(outFile);
        std::fclose(errFile);
        QFile file(request.reportFile);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
        // void; a missing report leaves an empty object, so later lookups fail as ordinary
        // expectations.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        report = QJsonDocument::fromJson(file.readAll()).object();
        return status;
    }

    QTemporaryDir temp;
    // Constructing the fake registers it as the automation server the run creates, and destroying
    // it unregisters it, so each test starts with a fresh fake and no workbooks.
    FakeExcel excel;
    QString out, err;
    QJsonObject report;
};

// Book1 sheet 1 and Book sheet 11 both give Book11.png: the later in the list wins and the
// earlier is reported, as one office walking the list would.
TEST_F(BatchRun, SameNameLaterInTheListWinsAndIsReported)
{
    // The default name pattern joins book name and sheet number: Book1 with 1 and Book with 11
    // both give Book11.
    excel.workbooks["/a/Book1.xls"].sheets.resize(1);
    excel.workbooks["/a/Book1.xls"].sheets[0].width = 100;
    excel.workbooks["/b/Book.xls"].sheets.resize(11);
    excel.workbooks["/b/Book.xls"].sheets[10].width = 300;
    EXPECT_EQ(execute({"/a/Book1.xls", "/b/Book.xls"}), ExitSomeNotWritten);

    const QString folder = temp.filePath("out");
    // 12 worksheets in all: one in the first workbook and eleven in the second.
    EXPECT_EQ(out, "Finished with errors: 1 of 12 worksheets not written.\n");
    EXPECT_TRUE(err.contains("Not written:\n/a/Book1.xls:\n    sheet 1: its file " + folder
                             + "/Book11.png was replaced by sheet 11 of /b/Book.xls\n"))
        << err.toStdString();
    // No staging folder is left, and the file is the later workbook's picture.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The eleven files Book1.png to Book11.png and nothing else; Book11.png is shared, so the
    // first workbook adds no file of its own.
    EXPECT_EQ(entries.size(), 11) << entries.join(' ').toStdString();
    const QJsonArray books = report["workbooks"].toArray();
    ASSERT_EQ(books.size(), 2);
    const QJsonObject lost = books[0].toObject()["worksheets"].toArray()[0].toObject();
    EXPECT_FALSE(lost["written"].toBool());
    EXPECT_EQ(lost["reason"].toString(), "replaced by sheet 11 of /b/Book.xls");
    const QJsonObject kept = books[1].toObject()["worksheets"].toArray()[10].toObject();
    EXPECT_TRUE(kept["written"].toBool());
    EXPECT_EQ(kept["file"].toString(), folder + "/Book11.png");
    EXPECT_EQ(kept["bytes"].toInteger(), QFileInfo(folder + "/Book11.png").size());
    // Widths of 300 against 100 show the surviving file came from the second workbook.
    EXPECT_GT(kept["width"].toInt(), books[0].toObject()["worksheets"].toArray()[0].toObject()["width"].toInt());
    EXPECT_EQ(report["written"].toInt(), 11);
    EXPECT_EQ(report["notWritten"].toInt(), 1);
    EXPECT_EQ(report["exitStatus"].toInt(), 1);
}

// A failed worksheet's reason reaches its entry, and the rest of the workbook's too.
TEST_F(BatchRun, ReportGivesEachWorksheetItsReason)
{
    excel.workbooks["/a/A.xls"].sheets.resize(3);
    // Sheet 2's Height throws, so that worksheet fails and sheet 3 after it is not tried; Bad.xls
    // cannot be opened at all.
    excel.workbooks["/a/A.xls"].sheets[1].failHeight = true;
    excel.workbooks["/a/Bad.xls"].openFails = true;
    EXPECT_EQ(execute({"/a/A.xls", "/a/Bad.xls"}), ExitSomeNotWritten);
    const QJsonArray books = report["workbooks"].toArray();
    ASSERT_EQ(books.size(), 2);
    const QJsonArray sheets = books[0].toObject()["worksheets"].toArray();
    ASSERT_EQ(sheets.size(), 3);
    EXPECT_TRUE(sheets[0].toObject()["written"].toBool());
    EXPECT_FALSE(sheets[1].toObject()["written"].toBool());
    EXPECT_FALSE(sheets[1].toObject()["reason"].toString().isEmpty());
    EXPECT_EQ(sheets[2].toObject()["reason"].toString(), "skipped after the failure of sheet 2");
    EXPECT_EQ(books[1].toObject()["state"].toString(), "not opened");
    EXPECT_TRUE(books[1].toObject()["reason"].toString().startsWith("the workbook could not be opened"));
    EXPECT_EQ(report["workbooksNotConverted"].toInt(), 1);
}

// A worksheet that took the office down twice is skipped, one drawn from the office's bitmap
// is written with a note; both reach the report and the progress lines, and the run goes on.
TEST_F(BatchRun, ServerLossesAndBitmapsAreReportedPerWorksheet)
{
    QImage offered(48, 25, QImage::Format_RGB32);
    offered.fill(Qt::red);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(offered.save(&buffer, "BMP"));
    FakeWorkbook& book = excel.workbooks["/a/A.xls"];
    book.sheets.resize(3);
    // mid(14) drops the 14-byte BMP file header, leaving the bitmap as it is put on the clipboard
    // under ClipboardDib.
    book.sheets[0].clipboard = {{ClipboardDib, bmp.mid(14)}};
    // The first two copies of sheet 2 each throw ServerLostError and make the fake forget its open
    // workbook and sheet.
    book.sheets[1].copiesLosingServer = 2;
    excel.workbooks["/a/B.xls"].sheets.resize(1);

    EXPECT_EQ(execute({"/a/A.xls", "/a/B.xls"}), ExitSomeNotWritten);

    const QString folder = temp.filePath("out");
    // Only A2.png is missing; A3.png and B1.png show the run went on after the losses.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{"A1.png", "A3.png", "B1.png"}));
    const QString bitmapNote = "drawn from the bitmap the server offered, as it offered no metafile; it is less "
                               "sharp than a metafile's picture";
    const QString lossReason = "the server ended twice while copying it (Cannot copy the selection: LibreOffice "
                               "ended unexpectedly); skipped";
    EXPECT_TRUE(err.contains("A.xls: sheet 1 of 3 → " + folder + "/A1.png (" + bitmapNote + ")\n"))
        << err.toStdString();
    EXPECT_TRUE(err.contains("A.xls: sheet 2 of 3 not written: " + lossReason + "\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("Written, with a note:\n/a/A.xls:\n    sheet 1: " + bitmapNote + "\n"));
    // Four worksheets in all, three in A.xls and one in B.xls; the one drawn from a bitmap counts
    // as written.
    EXPECT_EQ(out, "Finished with errors: 1 of 4 worksheets not written.\n");

    const QJsonArray sheets = report["workbooks"].toArray()[0].toObject()["worksheets"].toArray();
    ASSERT_EQ(sheets.size(), 3);
    EXPECT_TRUE(sheets[0].toObject()["written"].toBool());
    EXPECT_EQ(sheets[0].toObject()["note"].toString(), bitmapNote);
    EXPECT_FALSE(sheets[1].toObject()["written"].toBool());
    EXPECT_EQ(sheets[1].toObject()["reason"].toString(), lossReason);
    EXPECT_TRUE(sheets[2].toObject()["written"].toBool());
    EXPECT_FALSE(sheets[2].toObject().contains("note"));
    EXPECT_TRUE(report["workbooks"].toArray()[1].toObject()["worksheets"].toArray()[0].toObject()["written"].toBool());
}

// A worksheet the office would not copy and pictured from its print is written, noted, and
// marked in the report; the others are marked as not printed.
TEST_F(BatchRun, WorksheetsDrawnFromThePrintAreMarked)
{
    FakeWorkbook& book = excel.workbooks["/a/A.xls"];
    book.sheets.resize(3);
    // Sheet 2 offers only a printed-range PDF of 480 by 255 points, the size of the metafile the
    // other sheets copy, so the two pictures can be compared.
    book.sheets[1].clipboard = {{ClipboardPrintedRange, MakePrintedPdf(480, 255)}};

    // A worksheet drawn from the print, noted or not, counts as written, so the run exits as all
    // written.
    EXPECT_EQ(execute({"/a/A.xls"}), ExitAllWritten);

    const QString printNote = "drawn from the office's print of it, as its copy offered no picture";
    EXPECT_TRUE(err.contains("Written, with a note:\n/a/A.xls:\n    sheet 2: " + printNote + "\n"))
        << err.toStdString();
    const QJsonArray sheets = report["workbooks"].toArray()[0].toObject()["worksheets"].toArray();
    ASSERT_EQ(sheets.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const QJsonObject sheet = sheets[i].toObject();
        EXPECT_TRUE(sheet["written"].toBool());
        ASSERT_TRUE(sheet.contains("printed"));
        // Every written worksheet carries the printed flag, true only for sheet 2.
        EXPECT_EQ(sheet["printed"].toBool(), i == 1);
        EXPECT_EQ(sheet.contains("note"), i == 1);
    }
    EXPECT_EQ(sheets[1].toObject()["note"].toString(), printNote);
    // The print's picture is the page's, red above blue, framed like the others.
    const QImage printed(temp.filePath("out/A2.png"));
    const QImage copied(temp.filePath("out/A1.png"));
    ASSERT_FALSE(printed.isNull());
    EXPECT_EQ(printed.size(), copied.size());
    // The mask drops the alpha byte; after the frame offset x 290 and y 64 fall in the red top
    // half and y 299 in the blue bottom half of a page split at 127.5.
    EXPECT_EQ(printed.pixel(50 + 240, 54 + 10) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(printed.pixel(50 + 240, 54 + 245) & 0xFFFFFF, 0x0000FFu);
}

} // namespace
