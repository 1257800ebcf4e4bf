// Several offices at once, end to end: the tabulo program, LibreOffice and the corpus.

#include "OfficeProcesses.h"
#include "SmallTmpfs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <ostream>
#include <sys/stat.h>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString corpus = QStringLiteral(TABULO_CORPUS_DIR);

// Small workbooks, one that cannot be opened among them.
QStringList smallBooks()
{
    return {corpus + "/Book1.xlsx",  corpus + "/merge_cells.xlsx",       corpus + "/bad/plain_text.xlsx",
            corpus + "/Formate.xls", corpus + "/cell_style_simple.xlsx", corpus + "/sheet_visibility.xls"};
}

struct Result {
    int exitCode = -1;
    QString out, err;
    QString shownErr;                    // err with the output folder's name replaced
    std::map<QString, QByteArray> files; // name -> SHA-256
};

std::map<QString, QByteArray> digests(const QString& folder)
{
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        files[name] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    return files;
}

// The part of standard error a serial run and a parallel one share: everything but progress.
QString errorLines(const QString& err)
{
    QStringList kept;
    for (const QString& line : err.split('\n'))
        if (!line.contains(": sheet ") && !line.startsWith("QStandardPaths"))
            kept.append(line);
    return kept.join('\n');
}

class BatchOffice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        // A private temporary folder, to see what the offices leave behind.
        ASSERT_TRUE(QDir().mkpath(temp.filePath("tmp")));
        environment.insert("TMPDIR", temp.filePath("tmp"));
    }

    Result run(const QString& name, const QStringList& options, const QStringList& books)
    {
        Result result;
        const QString folder = temp.filePath(name);
        QProcess tabulo;
        tabulo.setProcessEnvironment(environment);
        tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                     QStringList{"--to", "png", "--scale", "40", "--output", folder} + options + books);
        EXPECT_TRUE(tabulo.waitForFinished(600000)) << "tabulo did not finish";
        EXPECT_EQ(tabulo.exitStatus(), QProcess::NormalExit);
        result.exitCode = tabulo.exitCode();
        result.out = QString::fromLocal8Bit(tabulo.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(tabulo.readAllStandardError());
        // Runs into different folders compare alike.
        result.shownErr = result.err;
        result.shownErr.replace(folder + "/", "OUT/");
        result.files = digests(folder);
        return result;
    }

    // Profile folders and workbook copies the offices made in the private TMPDIR.
    QStringList leftInTemp() const
    {
        QStringList left;
        for (const QString& name : QDir(temp.filePath("tmp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (name.startsWith("tabulo") || name.contains("profile"))
                left.append(name);
        return left;
    }

    QTemporaryDir temp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

TEST_F(BatchOffice, TwoJobsGiveWhatOneGivesAndTheReportTellsEverySheet)
{
    const Result serial = run("serial", {"--jobs", "1"}, smallBooks());
    const Result parallel = run("parallel", {"--jobs", "2", "--report", temp.filePath("report.json")}, smallBooks());

    EXPECT_EQ(serial.exitCode, 1) << serial.err.toStdString();
    EXPECT_EQ(parallel.exitCode, serial.exitCode);
    EXPECT_EQ(parallel.out, serial.out);
    EXPECT_EQ(serial.out, "Finished with errors: 0 of 11 worksheets not written; 1 workbook not converted.\n");
    EXPECT_EQ(errorLines(parallel.shownErr), errorLines(serial.shownErr));
    EXPECT_EQ(parallel.files, serial.files);
    EXPECT_EQ(parallel.files.size(), 11u);

    // Plain progress lines come in list order, each naming its picture in the output folder.
    QStringList sheetLines;
    for (const QString& line : parallel.err.split('\n'))
        if (line.contains(": sheet "))
            sheetLines.append(line);
    ASSERT_EQ(sheetLines.size(), 11);
    EXPECT_EQ(sheetLines[0], "Book1.xlsx: sheet 1 of 2 → " + temp.filePath("parallel") + "/Book11.png");
    EXPECT_TRUE(sheetLines[2].startsWith("merge_cells.xlsx: sheet 1 of 1"));
    EXPECT_TRUE(sheetLines[3].startsWith("Formate.xls: sheet 1 of 4"));
    EXPECT_TRUE(sheetLines[10].startsWith("sheet_visibility.xls: sheet 3 of 3"));

    QFile file(temp.filePath("report.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(report["exitStatus"].toInt(), 1);
    EXPECT_EQ(report["written"].toInt(), 11);
    const QJsonArray books = report["workbooks"].toArray();
    ASSERT_EQ(books.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(books[i].toObject()["path"].toString(), smallBooks()[i]);
    EXPECT_EQ(books[2].toObject()["state"].toString(), "not opened");
    EXPECT_TRUE(books[2].toObject()["worksheets"].toArray().isEmpty());
    const QJsonArray formate = books[3].toObject()["worksheets"].toArray();
    ASSERT_EQ(formate.size(), 4);
    for (const QJsonValue& value : formate) {
        const QJsonObject sheet = value.toObject();
        const QString path = sheet["file"].toString();
        EXPECT_TRUE(sheet["written"].toBool());
        QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(sheet["width"].toInt(), image.width());
        EXPECT_EQ(sheet["height"].toInt(), image.height());
        EXPECT_EQ(sheet["bytes"].toInteger(), QFileInfo(path).size());
    }
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').toStdString();
}

TEST_F(BatchOffice, ShardsTogetherWriteExactlyTheUnshardedRun)
{
    const QStringList books = {corpus + "/Book1.xlsx", corpus + "/merge_cells.xlsx", corpus + "/Formate.xls",
                               corpus + "/cell_style_simple.xlsx", corpus + "/RightToLeft.xlsx"};
    const Result whole = run("whole", {"--jobs", "1"}, books);
    ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    std::map<QString, QByteArray> together;
    for (int k = 0; k < 3; ++k) {
        const Result part = run(QStringLiteral("part%1").arg(k),
                                {"--jobs", "1", "--shard", QStringLiteral("%1/3").arg(k)}, books);
        EXPECT_EQ(part.exitCode, 0) << part.err.toStdString();
        for (const auto& [name, digest] : part.files)
            EXPECT_TRUE(together.emplace(name, digest).second) << name.toStdString() << " written by two shards";
    }
    EXPECT_EQ(together, whole.files);

    // A shard with no workbooks succeeds and says so.
    environment.insert("JOB_COMPLETION_INDEX", "7");
    const Result empty = run("empty", {"--shards", "8"}, books);
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "Shard 7/8 has no workbooks: the list holds 5.\n");
    EXPECT_TRUE(empty.files.empty());
}

// Two workbooks of one name in different folders: the later in the list wins the name,
// however the jobs finish, and the earlier's loss is reported as a serial run reports it.
TEST_F(BatchOffice, SameNameBehavesAsSerially)
{
    ASSERT_TRUE(QDir().mkpath(temp.filePath("a")) && QDir().mkpath(temp.filePath("b")));
    ASSERT_TRUE(QFile::copy(corpus + "/Formate.xls", temp.filePath("a/Same.xls")));
    ASSERT_TRUE(QFile::copy(corpus + "/merge_cells.xlsx", temp.filePath("b/Same.xlsx")));
    const QStringList books = {temp.filePath("a/Same.xls"), temp.filePath("b/Same.xlsx")};
    const Result serial = run("serial", {"--jobs", "1"}, books);
    const Result parallel = run("parallel", {"--jobs", "2"}, books);
    EXPECT_EQ(serial.exitCode, 1);
    EXPECT_EQ(parallel.exitCode, 1);
    EXPECT_EQ(parallel.out, serial.out);
    EXPECT_EQ(errorLines(parallel.shownErr), errorLines(serial.shownErr));
    EXPECT_TRUE(parallel.err.contains("    sheet 1: its file " + temp.filePath("parallel")
                                      + "/Same1.png was replaced by sheet 1 of " + temp.filePath("b/Same.xlsx")))
        << parallel.err.toStdString();
    EXPECT_EQ(parallel.files, serial.files);
    EXPECT_EQ(parallel.files.size(), 4u);
}

using tabulo::test::officeChildrenOf;
using tabulo::test::processGone;

TEST_F(BatchOffice, TerminateStopsEveryOfficeAndLeavesNoPartialFile)
{
    const QString folder = temp.filePath("pictures");
    QStringList books;
    for (const char* name : {"46535.xlsx", "53446.xls", "57181.xlsm", "45538_classic_Header.xls", "58896.xlsx"})
        books.append(corpus + "/" + name);
    QProcess tabulo;
    tabulo.setProcessEnvironment(environment);
    tabulo.setReadChannel(QProcess::StandardError);
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                 QStringList{"--to", "png", "--jobs", "2", "--output", folder} + books);
    ASSERT_TRUE(tabulo.waitForStarted());
    // Both offices running.
    std::vector<qint64> offices;
    for (int wait = 0; wait < 600 && offices.size() < 2; ++wait) {
        QThread::msleep(100);
        offices = officeChildrenOf(tabulo.processId());
    }
    ASSERT_EQ(offices.size(), 2u);
    QThread::msleep(1500);
    ::kill(pid_t(tabulo.processId()), SIGTERM);
    ASSERT_TRUE(tabulo.waitForFinished(300000));
    ASSERT_EQ(tabulo.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(tabulo.exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(tabulo.readAllStandardOutput()), "Stopped!\n");
    for (qint64 pid : offices) {
        for (int wait = 0; wait < 100 && !processGone(pid); ++wait)
            QThread::msleep(100);
        EXPECT_TRUE(processGone(pid)) << "soffice.bin " << pid << " is still running";
    }
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').toStdString();
    // Only whole pictures under their own names: no staging folder, every file decodes.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
        EXPECT_FALSE(QImage(folder + "/" + name).isNull()) << name.toStdString();
    }
}

// The office killed, or frozen past the call timeout, while it copies the worksheets of a
// workbook: a new one takes over, the worksheet it was copying is copied again, and the rest
// of the list is converted.
TEST_F(BatchOffice, AnOfficeLostMidWorkbookIsReplacedAndTheRunGoesOn)
{
    struct Case {
        const char* name;
        int signal;
        QStringList options;
        const char* why;
    };
    const Case cases[] = {
        {"killed", SIGKILL, {}, "LibreOffice ended unexpectedly"},
        {"frozen past the timeout",
         SIGSTOP,
         {"--timeout", "3"},
         "LibreOffice did not answer within 3 s and was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = temp.filePath(QStringLiteral("pictures-%1").arg(c.signal));
        const QStringList books{corpus + "/45538_classic_Header.xls", corpus + "/Book1.xlsx"};
        QProcess tabulo;
        tabulo.setProcessEnvironment(environment);
        tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                     QStringList{"--to", "png", "--jobs", "1", "--output", folder} + c.options + books);
        ASSERT_TRUE(tabulo.waitForStarted());
        // The first worksheet's picture has been written under its staging name: the office
        // is on the later ones of the seven, or already on the next workbook.
        const auto firstPictureStaged = [&] {
            QDirIterator it(folder, {"45538_classic_Header1.png"}, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            return it.hasNext();
        };
        for (int wait = 0; wait < 6000 && !firstPictureStaged(); ++wait)
            QThread::msleep(10);
        ASSERT_TRUE(firstPictureStaged());
        const std::vector<qint64> offices = officeChildrenOf(tabulo.processId());
        ASSERT_EQ(offices.size(), 1u);
        ::kill(pid_t(offices.front()), c.signal);

        ASSERT_TRUE(tabulo.waitForFinished(300000));
        const QString err = QString::fromLocal8Bit(tabulo.readAllStandardError());
        EXPECT_EQ(tabulo.exitCode(), 0) << err.toStdString();
        EXPECT_EQ(QString::fromLocal8Bit(tabulo.readAllStandardOutput()), "Successed!\n");
        // The office walks ahead of the pictures, so the loss may also come as it opens or
        // copies the next workbook.
        EXPECT_TRUE(err.contains(QRegularExpression(
            "Written, with a note:\n.*(45538_classic_Header.xls:\n    sheet [2-7]: the server ended while copying it"
            "|Book1.xlsx:\n    (sheet [12]: the server ended while copying it|the server ended while opening it)) "
            "\\(Cannot .*: "
            + QRegularExpression::escape(c.why) + "\\); a new one (copied|opened) it\n")))
            << err.toStdString();
        QStringList expected;
        for (int n = 1; n <= 7; ++n)
            expected.append(QStringLiteral("45538_classic_Header%1.png").arg(n));
        expected.append({"Book11.png", "Book12.png"});
        expected.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
        for (const QString& name : expected)
            EXPECT_FALSE(QImage(folder + "/" + name).isNull()) << name.toStdString();
        EXPECT_TRUE(processGone(offices.front()));
        EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').toStdString();
    }
}

// Names a shell makes awkward and files that are no workbooks: each workbook is converted
// under its own name, each non-workbook reported, and nothing hangs on a FIFO.
TEST_F(BatchOffice, OddPathsAndFilesThatAreNoWorkbooks)
{
    const QString in = temp.filePath("in");
    ASSERT_TRUE(QDir().mkpath(in + "/folder.xlsx"));
    ASSERT_TRUE(QFile::copy(corpus + "/Book1.xlsx", in + "/Q1 Zahlen – März.xlsx"));
    ASSERT_TRUE(QFile::copy(corpus + "/merge_cells.xlsx", in + "/-dash.xlsx"));
    ASSERT_TRUE(QFile::link(corpus + "/Formate.xls", in + "/link.xls"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(in + "/pipe.xlsx").constData(), 0600), 0);
    const QString folder = temp.filePath("out put ä");

    QProcess tabulo;
    tabulo.setProcessEnvironment(environment);
    tabulo.setWorkingDirectory(in);
    // After "--" a leading dash is a name; the first workbook is named twice.
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                 {"--to", "png", "--scale", "40", "--output", folder, "--", "Q1 Zahlen – März.xlsx", "-dash.xlsx",
                  "link.xls", "pipe.xlsx", "folder.xlsx", "./Q1 Zahlen – März.xlsx"});
    ASSERT_TRUE(tabulo.waitForFinished(300000));
    const QString err = QString::fromLocal8Bit(tabulo.readAllStandardError());
    EXPECT_EQ(tabulo.exitCode(), 1) << err.toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(tabulo.readAllStandardOutput()),
              "Finished with errors: 0 of 7 worksheets not written; 1 workbook not converted.\n");
    EXPECT_TRUE(err.contains("Not written:\n" + in + "/pipe.xlsx:\n    the workbook could not be opened: Cannot open "
                             + in + "/pipe.xlsx: it is not a regular file\n"))
        << err.toStdString();
    QStringList expected{"-dash1.png", "Q1 Zahlen – März1.png", "Q1 Zahlen – März2.png"};
    for (int n = 1; n <= 4; ++n)
        expected.append(QStringLiteral("link%1.png").arg(n));
    expected.sort();
    const QStringList written = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                       QDir::Name);
    EXPECT_EQ(written, expected);
    for (const QString& name : written)
        EXPECT_FALSE(QImage(folder + "/" + name).isNull()) << name.toStdString();
    // The symbolic link is still one, and its workbook untouched beside it.
    EXPECT_TRUE(QFileInfo(in + "/link.xls").isSymLink());
    EXPECT_EQ(QDir(in).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"-dash.xlsx", "Q1 Zahlen – März.xlsx", "folder.xlsx", "link.xls", "pipe.xlsx"}));
}

// An output folder that runs out of space, one nobody may write to, and one whose parents
// do not exist yet: a clear reason for every picture not written, no "Successed!" unless
// all were, and no half-written or staged file left behind.
TEST_F(BatchOffice, OutputFoldersThatCannotTakeEveryPicture)
{
    tabulo::test::SmallTmpfs full("size=64k");
    tabulo::test::SmallTmpfs readOnly("size=64k", MS_RDONLY);
    if (!full.available() || !readOnly.available())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs the right to mount)";
    struct Case {
        const char* name;
        QString folder;
        int exitCode;
        QString reason; // in every line of a picture not written
        bool someWritten;
    };
    const Case cases[] = {
        {"full", full.path("pictures"), 1, "No space left on device", true},
        {"read-only", readOnly.path("."), 1, "Read-only file system", false},
        {"missing parents", temp.filePath("a/b/c"), 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess tabulo;
        tabulo.setProcessEnvironment(environment);
        tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                     {"--to", "png", "--scale", "60", "--output", c.folder, corpus + "/45538_classic_Header.xls"});
        ASSERT_TRUE(tabulo.waitForFinished(300000));
        const QString out = QString::fromLocal8Bit(tabulo.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(tabulo.readAllStandardError());
        EXPECT_EQ(tabulo.exitCode(), c.exitCode) << err.toStdString();
        const QStringList left = QDir(c.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                          QDir::Name);
        for (const QString& name : left) {
            // Each file whole, none staged.
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
            EXPECT_FALSE(QImage(c.folder + "/" + name).isNull()) << name.toStdString();
        }
        EXPECT_EQ(!left.isEmpty(), c.someWritten) << left.join(' ').toStdString();
        if (c.exitCode == 0) {
            EXPECT_EQ(out, "Successed!\n");
            EXPECT_EQ(left.size(), 7);
            continue;
        }
        EXPECT_TRUE(out.startsWith("Finished with errors: ")) << out.toStdString();
        EXPECT_EQ(out.split(' ').value(3).toInt(), 7 - left.size()) << out.toStdString();
        const QStringList notWritten = err.split('\n').filter(" not written: ");
        EXPECT_EQ(notWritten.size(), 7 - left.size()) << err.toStdString();
        EXPECT_TRUE(err.contains(c.reason)) << err.toStdString();
    }
}

// Filtered lists, in every way a workbook filters one, and conditional formats: every worksheet
// is written, from the copy once filtered rows are hidden by hand, and a filtered list's
// picture is as tall as the rows it shows. The one whose workbook totals the rows its filter
// leaves is printed, and the report says so.
TEST_F(BatchOffice, FilteredListsAreWrittenShowingTheRowsLeft)
{
    const QString fixtures = QStringLiteral(TABULO_FIXTURES_DIR "/filters");
    const Result result = run("filters", {"--jobs", "1", "--report", temp.filePath("filters.json")},
                              {fixtures + "/filters.xlsx", fixtures + "/conditional.xlsx", fixtures + "/totals.xlsx"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.files.size(), 19u);

    QFile file(temp.filePath("filters.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray books = QJsonDocument::fromJson(file.readAll()).object()["workbooks"].toArray();
    ASSERT_EQ(books.size(), 3);
    std::map<int, int> heights; // filters.xlsx's worksheets by number
    for (const QJsonValue& book : books)
        for (const QJsonValue& value : book.toObject()["worksheets"].toArray()) {
            const QJsonObject sheet = value.toObject();
            SCOPED_TRACE(sheet["file"].toString().toStdString());
            const bool totals = sheet["file"].toString().endsWith("/totals1.png");
            EXPECT_TRUE(sheet["written"].toBool());
            EXPECT_EQ(sheet["printed"].toBool(), totals);
            EXPECT_EQ(sheet.contains("note"), totals);
            if (book.toObject()["path"].toString().endsWith("/filters.xlsx"))
                heights[sheet["number"].toInt()] = sheet["height"].toInt();
        }
    // Values and ByHand show the same 15 of the 30 rows that Unhidden and Plain show.
    ASSERT_EQ(heights.size(), 9u);
    EXPECT_EQ(heights[1], heights[7]);
    EXPECT_EQ(heights[6], heights[8]);
    EXPECT_LT(heights[1], heights[8]);
    // The top 5 is the shortest of all.
    for (const auto& [number, height] : heights) {
        if (number != 4) {
            EXPECT_LT(heights[4], height) << number;
        }
    }
    EXPECT_TRUE(result.err.contains("totals.xlsx:\n    sheet 1: drawn from the office's print of it"))
        << result.err.toStdString();
}

} // namespace
