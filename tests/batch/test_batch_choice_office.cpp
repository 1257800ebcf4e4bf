// Choosing worksheets, cells, print ranges, hidden sheets, file names and passwords, end to
// end: the tabulo program and LibreOffice on small workbooks of our own
// (tests/fixtures/selection, whose README gives their sheets and sizes).

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Lets GoogleTest print QString values in failure messages as quoted text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString fixtures = QStringLiteral(TABULO_FIXTURES_DIR "/selection");

// The fixtures' pages have margins of 2 cm, 57 points, on every side: at 100 % a picture is
// its range's size in points, rounded, and 114 pixels more each way.
constexpr int kFrame = 2 * 57;

// A picture the run should write: its file name, its range's size in points, what the report
// says of it.
struct Expected {
    QString file;
    // Range width in points; the image is this plus kFrame pixels wide, so 168 points gives 282.
    int widthPoints;
    int heightPoints;
    // The worksheet's position in the workbook, counted from 1, kept even when earlier sheets are
    // skipped.
    int number;
    QString name;
    QString range;
    // Which print range of the sheet the picture shows, counted from 1; 0 means none, and then the
    // report must leave the key out.
    int printRange = 0;
};

// What one run leaves behind: exit code, standard error text, the parsed JSON report and the names
// of the written files.
struct Result {
    int exitCode = -1;
    QString err;
    QJsonObject report;
    QStringList files;
};

class BatchChoiceOffice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    // Runs tabulo once, converting to PNG with one job, into a folder and report named after the
    // case under the test's temporary folder, so runs in one test keep their files apart; options
    // come before the workbook paths.
    Result run(const QString& name, const QStringList& options, const QStringList& books,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        Result result;
        const QString folder = temp.filePath(name);
        const QString report = temp.filePath(name + ".json");
        QProcess tabulo;
        tabulo.setProcessEnvironment(environment);
        tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                     QStringList{"--to", "png", "--jobs", "1", "--output", folder, "--report", report} + options
                         + books);
        // Waits up to five minutes for the conversion.
        EXPECT_TRUE(tabulo.waitForFinished(300000)) << "tabulo did not finish";
        result.exitCode = tabulo.exitCode();
        result.err = QString::fromLocal8Bit(tabulo.readAllStandardError());
        // A missing report fails the test but leaves an empty object, so the later checks still
        // run and show what is absent.
        QFile file(report);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        result.report = QJsonDocument::fromJson(file.readAll()).object();
        // Hidden files are listed too, so a stray dot file still counts as unexpected output.
        result.files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return result;
    }

    // Every expected picture is written, at its range's size in its frame, and reported with
    // its worksheet, cells and print range; nothing else is written.
    void expectPictures(const QString& name, const Result& result, const std::vector<Expected>& expected)
    {
        SCOPED_TRACE(name.toStdString());
        QStringList files;
        for (const Expected& picture : expected)
            files.append(picture.file);
        files.sort();
        EXPECT_EQ(result.files, files) << result.err.toStdString();

        // Worksheets are flattened across workbooks in report order and compared position by
        // position, so expected pictures must follow the program's report order, while file names
        // are compared as sorted lists.
        QJsonArray reported;
        for (const QJsonValue book : result.report["workbooks"].toArray())
            for (const QJsonValue sheet : book.toObject()["worksheets"].toArray())
                reported.append(sheet);
        ASSERT_EQ(reported.size(), qsizetype(expected.size())) << result.err.toStdString();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Expected& picture = expected[i];
            SCOPED_TRACE(picture.file.toStdString());
            const QString path = temp.filePath(name) + "/" + picture.file;
            const QImage image(path);
            ASSERT_FALSE(image.isNull());
            // Each side gains kFrame: 57-point margins at 100 % add 57 pixels on every edge.
            EXPECT_EQ(image.width(), picture.widthPoints + kFrame);
            EXPECT_EQ(image.height(), picture.heightPoints + kFrame);
            const QJsonObject entry = reported[qsizetype(i)].toObject();
            EXPECT_EQ(entry["file"].toString(), path);
            EXPECT_TRUE(entry["written"].toBool());
            EXPECT_EQ(entry["width"].toInt(), image.width());
            EXPECT_EQ(entry["number"].toInt(), picture.number);
            EXPECT_EQ(entry["name"].toString(), picture.name);
            EXPECT_EQ(entry["range"].toString(), picture.range);
            EXPECT_EQ(entry["printRange"].toInt(), picture.printRange);
            // The printRange key is present exactly when a print range was chosen.
            EXPECT_EQ(entry.contains("printRange"), picture.printRange > 0);
        }
    }

    QTemporaryDir temp;
};

// The sixth worksheet's name holds <, >, |, quotes and an emoji; in file names the first four
// become underscores, as the one-range-everywhere case shows, and the emoji is kept.
const QString sixth = QString::fromUtf8("Q1 <draft> | \"v2\" 📈");

TEST_F(BatchChoiceOffice, OptionCombinationsGiveTheirPictures)
{
    struct Case {
        const char* name;
        QStringList options;
        QString book;
        std::vector<Expected> pictures;
    };
    // Sheets 2 and 4, Helper and Secret, are hidden, so skipping them leaves pictures 1, 3, 5 and
    // 6 numbered as in a full run; "report" in lower case still finds Report.
    const Case cases[] = {
        {"every-sheet",
         {},
         "chosen.xlsx",
         {{"chosen1.png", 168, 78, 1, "Summary", "A1:C4"},
          {"chosen2.png", 128, 26, 2, "Helper", "A1:B2"},
          {"chosen3.png", 144, 150, 3, "Data", "A1:D10"},
          {"chosen4.png", 64, 38, 4, "Secret", "A1:A3"},
          {"chosen5.png", 240, 168, 5, "Report", "A1:F12"},
          {"chosen6.png", 128, 26, 6, sixth, "A1:B2"}}},
        // Numbers keep a full run's names; a name in another case still finds its sheet.
        {"sheets-by-name-and-number",
         {"--sheets", "report,3"},
         "chosen.xlsx",
         {{"chosen3.png", 144, 150, 3, "Data", "A1:D10"}, {"chosen5.png", 240, 168, 5, "Report", "A1:F12"}}},
        {"hidden-skipped",
         {"--hidden", "skip"},
         "chosen.xls",
         {{"chosen1.png", 168, 78, 1, "Summary", "A1:C4"},
          {"chosen3.png", 144, 150, 3, "Data", "A1:D10"},
          {"chosen5.png", 240, 168, 5, "Report", "A1:F12"},
          {"chosen6.png", 128, 26, 6, sixth, "A1:B2"}}},
        // One print range keeps the sheet's name; two are numbered after it. Drawings change
        // nothing on sheets that have none.
        {"print-ranges-named-by-sheet",
         {"--area", "print", "--hidden", "skip", "--sheets", "1-5", "--name", "{book}-{sheet}", "--drawings"},
         "chosen.xlsx",
         {{"chosen-Summary.png", 168, 78, 1, "Summary", "A1:C4"},
          {"chosen-Data.png", 72, 60, 3, "Data", "B2:C5", 1},
          {"chosen-Report-1.png", 80, 42, 5, "Report", "A1:B3", 1},
          {"chosen-Report-2.png", 120, 112, 5, "Report", "D5:F12", 2}}},
        {"one-range-everywhere",
         {"--range", "B2:C3", "--sheets", "3,6", "--name", "{n} {sheet}"},
         "chosen.xlsx",
         {{"3 Data.png", 72, 30, 3, "Data", "B2:C3"},
          {QString::fromUtf8("6 Q1 _draft_ _ _v2_ 📈.png"), 128, 26, 6, sixth, "B2:C3"}}},
    };
    // Each case converts one workbook and must exit with 0.
    for (const Case& c : cases) {
        const Result result = run(c.name, c.options, {fixtures + "/" + c.book});
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err.toStdString();
        expectPictures(c.name, result, c.pictures);
    }
}

TEST_F(BatchChoiceOffice, WhatCannotBeChosenIsReportedForItsWorkbook)
{
    // A name no worksheet has: the rest is written, and the workbook's line says which.
    Result result = run("unknown-name", {"--sheets", "Totals,Summary,9"}, {fixtures + "/chosen.xlsx"});
    // An unknown name or number still lets the other chosen sheets be written, but the run exits
    // 1; the workbook stays "converted" and its reason joins the problems with "; ", while
    // standard error puts each on its own indented line.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.files, QStringList{"chosen1.png"});
    EXPECT_TRUE(result.err.contains("    no worksheet is named \"Totals\"\n    there is no worksheet 9: the workbook has 6\n"))
        << result.err.toStdString();
    QJsonObject book = result.report["workbooks"].toArray()[0].toObject();
    EXPECT_EQ(book["state"].toString(), "converted");
    EXPECT_EQ(book["reason"].toString(),
              "no worksheet is named \"Totals\"; there is no worksheet 9: the workbook has 6");

    // Two pictures of one name: nothing of the workbook is written.
    result = run("clash", {"--name", "{book}"}, {fixtures + "/chosen.xlsx"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.files.isEmpty()) << result.files.join(' ').toStdString();
    const QString clash = "sheet 1 and sheet 2 would both be written to chosen.png; nothing was written";
    EXPECT_TRUE(result.err.contains(clash)) << result.err.toStdString();
    book = result.report["workbooks"].toArray()[0].toObject();
    EXPECT_EQ(book["reason"].toString(), clash);
    const QJsonArray sheets = book["worksheets"].toArray();
    ASSERT_EQ(sheets.size(), 6);
    for (const QJsonValue sheet : sheets) {
        EXPECT_FALSE(sheet.toObject()["written"].toBool());
        EXPECT_EQ(sheet.toObject()["reason"].toString(), clash);
    }
    EXPECT_EQ(result.report["notWritten"].toInt(), 6);
}

TEST_F(BatchChoiceOffice, EncryptedWorkbooksOpenWithTheirPasswordOnly)
{
    // The right password is on the second line, so the program must go on past the first.
    QFile passwords(temp.filePath("passwords"));
    ASSERT_TRUE(passwords.open(QIODevice::WriteOnly));
    passwords.write("not this one\ntabulo-secret\n");
    passwords.close();
    QProcessEnvironment withPassword = QProcessEnvironment::systemEnvironment();
    withPassword.insert("TABULO_TEST_PASSWORD", "tabulo-secret");
    QProcessEnvironment wrong = QProcessEnvironment::systemEnvironment();
    wrong.insert("TABULO_TEST_PASSWORD", "wrong");

    const std::vector<Expected> both{{"encrypted1.png", 128, 26, 1, "One", "A1:B2"},
                                     {"encrypted2.png", 192, 38, 2, "Two", "A1:C3"}};
    // AES from the file's second line; RC4 from the environment.
    Result result = run("aes", {"--password-file", temp.filePath("passwords")}, {fixtures + "/encrypted.xlsx"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    expectPictures("aes", result, both);
    result = run("rc4", {"--password-env", "TABULO_TEST_PASSWORD"}, {fixtures + "/encrypted.xls"}, withPassword);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    expectPictures("rc4", result, both);

    struct Case {
        const char* name;
        QStringList options;
        QProcessEnvironment environment;
        QString reason;
    };
    const Case refused[] = {
        {"wrong", {"--password-env", "TABULO_TEST_PASSWORD"}, wrong,
         "the workbook is encrypted and none of the passwords opens it"},
        {"none", {}, QProcessEnvironment::systemEnvironment(), "the workbook is encrypted and no password was given"},
    };
    // Each refused run takes both encrypted workbooks at once; neither opens, nothing is written,
    // and the reason appears once per workbook on standard error.
    for (const Case& c : refused) {
        result = run(c.name, c.options, {fixtures + "/encrypted.xlsx", fixtures + "/encrypted.xls"}, c.environment);
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_TRUE(result.files.isEmpty()) << c.name;
        const QJsonArray books = result.report["workbooks"].toArray();
        ASSERT_EQ(books.size(), 2) << c.name;
        for (const QJsonValue book : books) {
            EXPECT_EQ(book.toObject()["state"].toString(), "not opened") << c.name;
            EXPECT_EQ(book.toObject()["reason"].toString(), c.reason) << c.name;
        }
        EXPECT_EQ(result.err.count(c.reason), 2) << result.err.toStdString();
    }
}

} // namespace
