// The batch runner against the fake server: names settled in list order, the JSON report.

#include "FakeExcel.h"

#include "batch/CommandLine.h"
#include "convert/ParseDecimal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tabulo;
using namespace tabulo::test;

namespace {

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

    int execute(const QStringList& paths)
    {
        CommandLineRequest request;
        request.outputFolder = temp.filePath("out");
        request.workbooks = paths;
        request.reportFile = temp.filePath("report.json");
        std::FILE* outFile = std::tmpfile();
        std::FILE* errFile = std::tmpfile();
        const int status = ExecuteCommandLine(request, outFile, errFile);
        out = readAll(outFile);
        err = readAll(errFile);
        std::fclose(outFile);
        std::fclose(errFile);
        QFile file(request.reportFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        report = QJsonDocument::fromJson(file.readAll()).object();
        return status;
    }

    QTemporaryDir temp;
    FakeExcel excel;
    QString out, err;
    QJsonObject report;
};

// Book1 sheet 1 and Book sheet 11 both give Book11.png: the later in the list wins and the
// earlier is reported, as one office walking the list would.
TEST_F(BatchRun, SameNameLaterInTheListWinsAndIsReported)
{
    excel.workbooks["/a/Book1.xls"].sheets.resize(1);
    excel.workbooks["/a/Book1.xls"].sheets[0].width = 100;
    excel.workbooks["/b/Book.xls"].sheets.resize(11);
    excel.workbooks["/b/Book.xls"].sheets[10].width = 300;
    EXPECT_EQ(execute({"/a/Book1.xls", "/b/Book.xls"}), ExitSomeNotWritten);

    const QString folder = temp.filePath("out");
    EXPECT_EQ(out, "Finished with errors: 1 of 12 worksheets not written.\n");
    EXPECT_TRUE(err.contains("Not written:\n/a/Book1.xls:\n    sheet 1: its file " + folder
                             + "/Book11.png was replaced by sheet 11 of /b/Book.xls\n"))
        << err.toStdString();
    // No staging folder is left, and the file is the later workbook's picture.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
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
    EXPECT_GT(kept["width"].toInt(), books[0].toObject()["worksheets"].toArray()[0].toObject()["width"].toInt());
    EXPECT_EQ(report["written"].toInt(), 11);
    EXPECT_EQ(report["notWritten"].toInt(), 1);
    EXPECT_EQ(report["exitStatus"].toInt(), 1);
}

// A failed worksheet's reason reaches its entry, and the rest of the workbook's too.
TEST_F(BatchRun, ReportGivesEachWorksheetItsReason)
{
    excel.workbooks["/a/A.xls"].sheets.resize(3);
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

} // namespace
