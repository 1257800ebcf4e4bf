/*
 * Tests the command line in two layers: ParseCommandLine and CollectWorkbooks against real files
 * in a temporary folder, and ExecuteCommandLine run against FakeExcel. The run tests build the
 * request themselves, skipping parsing, and name workbooks under /books/, paths that exist only in
 * the fake's map. Standard output and error are anonymous temporary files, read back after each
 * run.
 */
#include "FakeExcel.h"
#include "FakeView.h"

#include "batch/CommandLine.h"
#include "convert/ParseDecimal.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

// Creates an empty file; a failed ASSERT here returns only from this helper, so the calling test
// records the failure and goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// The flush is needed because the run's writes may still sit in the stream's buffer; the stream is
// then read from its start to its end.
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

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDecimalSeparator(u'.');
        ASSERT_TRUE(temp.isValid());
    }

    std::optional<CommandLineRequest> parse(const QStringList& arguments, QString* error = nullptr)
    {
        // The program name goes first, where ParseCommandLine expects argv[0].
        return ParseCommandLine(QStringList{"tabulo"} + arguments, error);
    }

    QTemporaryDir temp;
};

TEST_F(CommandLineTest, ArgumentsAreCheckedBeforeAnythingRuns)
{
    const QString book = temp.filePath("Book.xls");
    touch(book);
    struct Case {
        QStringList arguments;
        // Matched with startsWith, so a message that goes on with a path, as the missing-file one
        // does, is checked only up to that point.
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {{"--to", "png", book}, ""},
        {{"--to", "JPG", "--scale", "30", book}, ""},
        {{"--format", "bmp", "--scale", "400", book}, ""},
        {{"-t", "jpeg", "-s", "250.5", book}, ""},
        {{"--to", "SVG", book}, ""},
        {{"--to", "pdf", "--scale", "400", book}, ""},
        {{"--to", "eps", book}, "Unknown format 'eps': use png, jpg, bmp, svg or pdf."},
        {{book}, "Missing --to png|jpg|bmp|svg|pdf."},
        {{"--to", "gif", book}, "Unknown format 'gif': use png, jpg, bmp, svg or pdf."},
        {{"--to", "png", "--scale", "29.9", book}, "The scale must lie in 30 to 400, not 29.9."},
        {{"--to", "png", "--scale", "401", book}, "The scale must lie in 30 to 400, not 401."},
        {{"--to", "png", "--scale", "abc", book},
         "The scale must lie in 30 to 400: 'abc' is not a valid floating point value."},
        {{"--to", "png"}, "No workbook given."},
        {{"--to", "png", temp.filePath("missing.xls")}, "No such file or folder: "},
        {{"--to", "png", "--output", "", book}, "The output folder must not be empty."},
        {{"--to", "png", "--bogus", book}, "Unknown option 'bogus'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QString error;
        const auto request = parse(c.arguments, &error);
        if (*c.error == '\0') {
            ASSERT_TRUE(request.has_value()) << error.toStdString();
            // Every accepted case names the one workbook, so this also checks that options and
            // their values are not taken as workbooks.
            EXPECT_EQ(request->workbooks, QStringList{book});
        } else {
            EXPECT_FALSE(request.has_value());
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
        }
    }

    QString help;
    // --help gives no request, and the help text goes to the third argument; no error pointer is
    // needed for it.
    EXPECT_FALSE(ParseCommandLine({"tabulo", "--help"}, nullptr, &help));
    EXPECT_EQ(help, "help");
}

TEST_F(CommandLineTest, ValuesAndDefaults)
{
    const QString book = temp.filePath("Book.xls");
    touch(book);
    // Changes the process's current folder for the rest of the run; "Book.xls" and "out/../pics"
    // resolve against it, the latter cleaned to <temp>/pics.
    QDir::setCurrent(temp.path());
    auto request = parse({"--to", "bmp", "-o", "out/../pics", "Book.xls"});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->format, ConversionFormat::Bmp);
    // The scale defaults to "100" and stays text.
    EXPECT_EQ(request->scale, "100");
    // Relative paths are taken from the current folder and made absolute.
    EXPECT_EQ(request->outputFolder, QDir::cleanPath(temp.path() + "/pics"));
    EXPECT_EQ(request->workbooks, QStringList{QDir::cleanPath(book)});

    request = parse({"--to", "png", book});
    ASSERT_TRUE(request);
    // With no --output, the folder is Output under the home folder.
    EXPECT_EQ(request->outputFolder, QDir::homePath() + "/Output");
    // Drawings beyond the cells are pictured only when asked for.
    EXPECT_FALSE(request->includeDrawings);
    request = parse({"--to", "png", "--drawings", book});
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->includeDrawings);
    EXPECT_TRUE(CommandLineHelp().contains("--drawings"));
}

TEST_F(CommandLineTest, FoldersGiveTheirWorkbooksSortedByName)
{
    QDir(temp.path()).mkdir("books");
    QDir(temp.path()).mkdir("books/sub");
    QDir(temp.path()).mkdir("books/Folder.xls");
    for (const char* name : {"b.xlsx", "A.XLS", "c.xlsm", "d.Xlsb", "e.xlam", ".hidden.xlsx", "book.xlsx.bak",
                             "book.xltx", "book.csv", "sub/inner.xls"})
        touch(temp.filePath(QStringLiteral("books/") + name));
    const QString single = temp.filePath("single.ods");
    touch(single);

    // A FIFO in a folder is no workbook, whatever its name.
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.filePath("books/pipe.xlsx")).constData(), 0600), 0);

    QString error;
    // Named twice, or named and in a folder named too: taken once, at its first place.
    const QStringList workbooks = CollectWorkbooks({temp.filePath("books"), single, temp.filePath("books/b.xlsx"),
                                                    temp.filePath("books/sub/../b.xlsx"), single},
                                                   &error);
    EXPECT_TRUE(error.isEmpty());
    const QString books = temp.filePath("books/");
    // Extensions match whatever their case (A.XLS, d.Xlsb) and hidden files are taken; sub is not
    // entered, and the folder Folder.xls, book.xlsx.bak, book.xltx and book.csv are passed over.
    EXPECT_EQ(workbooks,
              (QStringList{books + ".hidden.xlsx", books + "A.XLS", books + "b.xlsx", books + "c.xlsm",
                           books + "d.Xlsb", books + "e.xlam", single}));
}

class CommandLineRunTest : public CommandLineTest {
protected:
    // Output goes to <temp>/out; status and both captured streams are left for the test to check.
    int execute(const QStringList& names, ConversionFormat format = ConversionFormat::Png)
    {
        CommandLineRequest request;
        request.format = format;
        request.outputFolder = temp.filePath("out");
        for (const QString& name : names)
            request.workbooks.append("/books/" + name);
        std::FILE* outFile = std::tmpfile();
        std::FILE* errFile = std::tmpfile();
        const int status = ExecuteCommandLine(request, outFile, errFile);
        out = readAll(outFile);
        err = readAll(errFile);
        std::fclose(outFile);
        std::fclose(errFile);
        return status;
    }

    // Regular files only, sorted by name, so folders the run creates do not count.
    QStringList files() const { return QDir(temp.filePath("out")).entryList(QDir::Files, QDir::Name); }

    FakeExcel excel;
    QString out;
    QString err;
};

TEST_F(CommandLineRunTest, ExitStatusTellsWhetherEverythingWasWritten)
{
    excel.workbooks["/books/A.xls"].sheets.resize(2);
    EXPECT_EQ(execute({"A.xls"}), ExitAllWritten);
    // Pictures are named by the workbook's base name and the sheet's number from 1.
    EXPECT_EQ(files(), (QStringList{"A1.png", "A2.png"}));
    EXPECT_EQ(out, "Successed!\n");
    // Not a terminal: one progress line per worksheet, naming the workbook and its picture.
    const QString folder = temp.filePath("out");
    EXPECT_EQ(err, "A.xls: sheet 1 of 2 → " + folder + "/A1.png\nA.xls: sheet 2 of 2 → " + folder + "/A2.png\n");

    // A workbook that cannot be opened is reported and the next one is still converted.
    excel.workbooks["/books/Broken.xls"].openFails = true;
    excel.workbooks["/books/B.xls"].sheets.resize(1);
    excel.workbooks["/books/B.xls"].sheets[0].refuseCopy = true;
    excel.workbooks["/books/C.xls"].sheets.resize(1);
    // Broken.xls never opens, so only the two sheets of B and C are counted: B's refused copy
    // makes 1 of 2 not written, and Broken makes 1 workbook not converted.
    EXPECT_EQ(execute({"Broken.xls", "B.xls", "C.xls"}, ConversionFormat::Jpeg), ExitSomeNotWritten);
    EXPECT_TRUE(files().contains("C1.jpg"));
    EXPECT_FALSE(files().contains("B1.jpg"));
    EXPECT_EQ(out, "Finished with errors: 1 of 2 worksheets not written; 1 workbook not converted.\n");
    EXPECT_TRUE(err.contains("Error: Failed to open the Excel document.\n/books/Broken.xls\n"));
    EXPECT_TRUE(err.contains("Not written:\n/books/Broken.xls:\n    the workbook could not be opened: Cannot open"));
    EXPECT_TRUE(err.contains("/books/B.xls:\n    sheet 1: the sheet could not be copied: Copy refused"));

    excel.createFails = true;
    // When the server cannot be created, the status is ExitUsage and nothing is written to
    // standard output.
    EXPECT_EQ(execute({"A.xls"}), ExitUsage);
    EXPECT_TRUE(err.startsWith("Error: Failed to connect LibreOffice Calc. Please install LibreOffice Calc.\n"));
    EXPECT_TRUE(err.contains("soffice not found"));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(CommandLineRunTest, InterruptStopsAfterTheCurrentWorksheet)
{
    excel.workbooks["/books/A.xls"].sheets.resize(3);
    // Raises SIGINT synchronously during the first sheet's Copy; only A1.png exists afterwards, so
    // the current sheet is finished and the next is not begun.
    excel.onCall = [](const QString& entry) {
        if (entry == "Copy")
            std::raise(SIGINT);
    };
    EXPECT_EQ(execute({"A.xls"}), ExitSomeNotWritten);
    EXPECT_EQ(files(), QStringList{"A1.png"});
    EXPECT_EQ(out, "Stopped!\n");
    // The server is still told to quit when the run is stopped.
    EXPECT_EQ(excel.log.last(), "Quit");
    // The handler is gone with the run: the default action is back.
    struct sigaction current {};
    // With a null new action, sigaction only reads the handler now in place.
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

} // namespace
