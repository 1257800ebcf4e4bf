// The batch runner's options, shards, default job count and progress bar text.

#include "batch/CommandLine.h"
#include "batch/JobCount.h"
#include "batch/JobPool.h"
#include "batch/Progress.h"
#include "batch/Shard.h"
#include "convert/ParseDecimal.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace tabulo;

namespace {

class BatchOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pins the decimal separator to a point, so values such as '1.5' and '2.5' below are
        // judged the same whatever an earlier test left set.
        SetDecimalSeparator(u'.');
        ASSERT_TRUE(temp.isValid());
        // Five empty workbooks whose names sort a to e; the shard expectations rely on them being
        // listed in that order, position 0 being a.xlsx and position 4 e.xlsx.
        for (const char* name : {"a.xlsx", "b.xlsx", "c.xlsx", "d.xlsx", "e.xlsx"}) {
            QFile file(temp.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ::unsetenv("JOB_COMPLETION_INDEX");
    }
    // The --shards option reads JOB_COMPLETION_INDEX, so the variable is cleared before and after
    // each test to keep one test's value from reaching another.
    void TearDown() override { ::unsetenv("JOB_COMPLETION_INDEX"); }

    // Builds the arguments as the program would get them: its name, --to png, the options under
    // test, then the temporary folder as the only path, which the parser turns into the five
    // workbooks.
    std::optional<CommandLineRequest> parse(const QStringList& options, QString* error)
    {
        return ParseCommandLine(QStringList{"tabulo", "--to", "png"} + options + QStringList{temp.path()}, error);
    }

    QTemporaryDir temp;
};

TEST_F(BatchOptions, GoodValues)
{
    QString error;
    // 86400 is the largest accepted --timeout; shard 1/2 of the five workbooks keeps positions 1
    // and 3, b.xlsx and d.xlsx, while listSize still counts all five.
    auto request = parse({"--jobs", "3", "--shard", "1/2", "--report", "-", "--timeout", "86400"}, &error);
    ASSERT_TRUE(request) << error.toStdString();
    EXPECT_EQ(request->jobs, 3);
    EXPECT_EQ(request->callTimeoutSeconds, 86400);
    ASSERT_TRUE(request->shard);
    EXPECT_EQ(request->shard->index, 1);
    EXPECT_EQ(request->shard->count, 2);
    EXPECT_EQ(request->listSize, 5);
    EXPECT_EQ(request->workbooks, (QStringList{temp.filePath("b.xlsx"), temp.filePath("d.xlsx")}));
    EXPECT_EQ(request->reportFile, "-");

    // --shards takes its index from the environment a Kubernetes Indexed Job sets.
    ::setenv("JOB_COMPLETION_INDEX", "4", 1);
    // Shard 4 of 5 holds only position 4, e.xlsx; -j is the short form of --jobs.
    request = parse({"--shards", "5", "-j", "1", "--report", "r.json"}, &error);
    ASSERT_TRUE(request) << error.toStdString();
    EXPECT_EQ(request->jobs, 1);
    EXPECT_EQ(request->workbooks, QStringList{temp.filePath("e.xlsx")});
    // A report file name is made absolute, unlike '-' above, which is kept as written.
    EXPECT_TRUE(request->reportFile.endsWith("/r.json"));
    EXPECT_TRUE(request->reportFile.startsWith('/'));

    // A shard past the list's end is empty, not a usage error.
    request = parse({"--shard", "6/7"}, &error);
    ASSERT_TRUE(request) << error.toStdString();
    EXPECT_TRUE(request->workbooks.isEmpty());

    // Without --jobs: the machine's own count, never less than one.
    request = parse({}, &error);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->jobs, MachineJobCount());
    EXPECT_GE(request->jobs, 1);
    EXPECT_EQ(request->callTimeoutSeconds, 0) << "the server keeps its own";
}

TEST_F(BatchOptions, BadValuesAreUsageErrorsThatSayWhy)
{
    // Each case pairs options with a fragment the error must contain; an option's first case
    // usually pins the whole sentence, the others only the quoted value.
    struct Case {
        QStringList options;
        const char* says;
    };
    const Case cases[] = {
        {{"--jobs", "0"}, "--jobs takes a whole number from 1 to 64, not '0'"},
        {{"--jobs", "-2"}, "not '-2'"},
        {{"--jobs", "65"}, "not '65'"},
        {{"--jobs", "two"}, "not 'two'"},
        {{"--jobs", "1.5"}, "not '1.5'"},
        {{"--jobs", ""}, "not ''"},
        {{"--shard", "2/2"}, "shard index must be a whole number from 0 to 1, not '2/2'"},
        {{"--shard", "-1/2"}, "not '-1/2'"},
        {{"--shard", "0/0"}, "shard count must be a whole number of at least 1"},
        {{"--shard", "1"}, "A shard is written K/N"},
        {{"--shard", "1/2/3"}, "A shard is written K/N"},
        {{"--shard", "a/b"}, "shard"},
        {{"--shard", "0/2", "--shards", "2"}, "not both"},
        {{"--shards", "3"}, "JOB_COMPLETION_INDEX, which is not set"},
        {{"--report", ""}, "--report needs a file name"},
        {{"--timeout", "0"}, "--timeout takes a whole number of seconds from 1 to 86400, not '0'"},
        {{"--timeout", "86401"}, "not '86401'"},
        {{"--timeout", "2.5"}, "not '2.5'"},
        {{"--sheets", "0"}, "--sheets: worksheet numbers start at 1, not 0."},
        {{"--sheets", "4-2"}, "--sheets: the worksheets 4-2 go down: write 2-4."},
        {{"--sheets", "Summary,"}, "--sheets: the worksheet list 'Summary,' has an empty item."},
        {{"--range", "B2:A1"}, "--range: in 'B2:A1' the first cell must be above and left of the last, as in A1:B2."},
        {{"--range", "ZZZZ1"}, "--range: column ZZZZ is past the last column, XFD."},
        {{"--range", "Sheet1!A1"}, "names a sheet"},
        {{"--area", "all"}, "--area takes used or print, not 'all'."},
        {{"--range", "A1:B2", "--area", "print"}, "Give --range or --area print, not both"},
        {{"--hidden", "no"}, "--hidden takes include or skip, not 'no'."},
        {{"--name", "{book}/{n}"}, "--name: the name pattern '{book}/{n}' names a folder"},
        {{"--name", "{sheets}"}, "--name: the name pattern has {sheets}: use {book}, {n}, {sheet} and {part}."},
        {{"--password-file", "no such file"}, "--password-file: cannot read no such file"},
        {{"--password-env", "TABULO_TEST_UNSET_PASSWORD"},
         "--password-env: the environment variable TABULO_TEST_UNSET_PASSWORD is not set or empty."},
    };
    // Every case must both fail and say why; each expectation carries the options so a failing
    // case can be found in the output.
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(parse(c.options, &error)) << c.options.join(' ').toStdString();
        EXPECT_TRUE(error.contains(c.says)) << c.options.join(' ').toStdString() << ": " << error.toStdString();
    }
    ::setenv("JOB_COMPLETION_INDEX", "3", 1);
    QString error;
    // With the index taken from the environment, index 3 of 3 shards is out of range and is quoted
    // in K/N form as if given by --shard 3/3; a non-numeric index fails as well.
    EXPECT_FALSE(parse({"--shards", "3"}, &error));
    EXPECT_TRUE(error.contains("from 0 to 2, not '3/3'")) << error.toStdString();
    ::setenv("JOB_COMPLETION_INDEX", "x", 1);
    EXPECT_FALSE(parse({"--shards", "3"}, &error));
}

// What the choosing options give the run; without them, every worksheet's used range under
// today's names and no password.
TEST_F(BatchOptions, ChoosingOptionsReachTheRequest)
{
    QString error;
    auto request = parse({}, &error);
    ASSERT_TRUE(request) << error.toStdString();
    EXPECT_TRUE(request->choice.sheets.empty());
    EXPECT_FALSE(request->choice.range);
    EXPECT_EQ(request->choice.area, PictureArea::Used);
    EXPECT_FALSE(request->choice.skipHidden);
    EXPECT_EQ(request->choice.namePattern, "{book}{n}");
    EXPECT_TRUE(request->choice.passwords.isEmpty());

    // The file mixes a CRLF ending, a blank line, a trailing space and a last line without a
    // newline: the CR goes, the blank line is dropped, the space and the last line are kept.
    QFile passwords(temp.filePath("passwords"));
    ASSERT_TRUE(passwords.open(QIODevice::WriteOnly));
    passwords.write("first\r\n\nsecond with spaces \nthird");
    passwords.close();
    ::setenv("TABULO_TEST_PASSWORD", "from the environment", 1);
    // Values are read loosely: '$a$1:h30' takes lower case and absolute markers, and 'SKIP' is
    // accepted in capitals.
    request = parse({"--sheets", "Summary,2-3", "--range", "$a$1:h30", "--hidden", "SKIP", "--name", "{sheet}-{n}",
                     "--password-file", temp.filePath("passwords"), "--password-env", "TABULO_TEST_PASSWORD"},
                    &error);
    ::unsetenv("TABULO_TEST_PASSWORD");
    // The variable is removed before the first assertion, because a failing ASSERT returns at once
    // and would leave it set for later tests.
    ASSERT_TRUE(request) << error.toStdString();
    // A sheet named by text carries zeros for its numbers and a number span an empty name; each
    // pick keeps the text it came from.
    EXPECT_EQ(request->choice.sheets, (std::vector<SheetPick>{{"Summary", 0, 0, "Summary"}, {{}, 2, 3, "2-3"}}));
    // Zero-based: column A and row 1 give 0, column H gives 7 and row 30 gives 29.
    EXPECT_EQ(request->choice.range, (CellArea{0, 0, 7, 29}));
    EXPECT_TRUE(request->choice.skipHidden);
    EXPECT_EQ(request->choice.namePattern, "{sheet}-{n}");
    // The file's passwords come first, in file order, and the environment's is appended after
    // them.
    EXPECT_EQ(request->choice.passwords,
              (QStringList{"first", "second with spaces ", "third", "from the environment"}));

    request = parse({"--area", "print"}, &error);
    ASSERT_TRUE(request) << error.toStdString();
    EXPECT_EQ(request->choice.area, PictureArea::Print);

    QFile empty(temp.filePath("empty"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.write("\n\n");
    empty.close();
    // A file holding only empty lines is an error, not an empty password list.
    EXPECT_FALSE(parse({"--password-file", temp.filePath("empty")}, &error));
    EXPECT_TRUE(error.contains("holds no password")) << error.toStdString();
}

TEST_F(BatchOptions, HelpNamesEveryOption)
{
    const QString help = CommandLineHelp();
    for (const char* option : {"--to", "--scale", "--output", "--drawings", "--jobs", "--shard", "--shards", "--report",
                               "--timeout", "JOB_COMPLETION_INDEX", "--help", "--version", "--sheets", "--range",
                               "--area", "--hidden", "--name", "--password-file", "--password-env"})
        EXPECT_TRUE(help.contains(option)) << option;
}

// The help, the defaults and the bounds come from the settings table the window reads too.
TEST_F(BatchOptions, ScaleAndOutputFollowTheSettingsTable)
{
    const settings::DecimalSetting& scale = settings::kScalePercent;
    // simplified() folds line breaks and runs of spaces into single spaces, so a phrase wrapped
    // across help lines still matches.
    const QString help = CommandLineHelp().simplified();
    EXPECT_TRUE(help.contains(QStringLiteral("%1 to %2").arg(scale.minimum).arg(scale.commandLineMaximum)))
        << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("Default %1").arg(scale.startValue)));

    QString error;
    auto request = parse({}, &error);
    ASSERT_TRUE(request) << error.toStdString();
    // Defaults come from the same table: the scale's start value as text and the output setting's
    // start folder.
    EXPECT_EQ(request->scale, settings::StartText(scale));
    EXPECT_EQ(request->outputFolder, settings::StartFolder(settings::kOutputFolder));
    // The minimum, the window's maximum and the command line's maximum are all accepted; one below
    // the minimum or above the command-line maximum is refused with the range in the message.
    for (int value : {scale.minimum, scale.maximum, scale.commandLineMaximum})
        EXPECT_TRUE(parse({"--scale", QString::number(value)}, &error)) << value;
    for (int value : {scale.minimum - 1, scale.commandLineMaximum + 1}) {
        EXPECT_FALSE(parse({"--scale", QString::number(value)}, &error)) << value;
        EXPECT_TRUE(error.contains(QStringLiteral("%1 to %2").arg(scale.minimum).arg(scale.commandLineMaximum)))
            << error.toStdString();
    }
}

TEST(Shards, TheShardsOfAListPartitionItInOrder)
{
    // The sizes include an empty list and the counts exceed some sizes, so some parts must be
    // empty.
    for (int size : {0, 1, 2, 7, 30}) {
        QStringList list;
        for (int i = 0; i < size; ++i)
            list.append(QString::number(i));
        for (int count : {1, 2, 3, 8, 31}) {
            QStringList all;
            for (int index = 0; index < count; ++index) {
                // Worked example: 7 items in 3 shards give {0,3,6}, {1,4} and {2,5}, so item k of
                // shard i is position i + k*count.
                const QStringList part = SelectShard(list, Shard{index, count});
                // Each part keeps the list's order and holds only its own positions.
                for (qsizetype k = 0; k < part.size(); ++k)
                    EXPECT_EQ(part[k].toInt(), index + k * count);
                // Parts differ in size by one at most.
                EXPECT_LE(part.size(), (size + count - 1) / count);
                // The bounds are the ceiling and floor of size/count: 30 items in 31 shards give
                // parts of 1 or 0.
                EXPECT_GE(part.size(), size / count);
                all += part;
            }
            // Equal totals plus equal sets, over items that are all distinct, mean every item
            // lands in exactly one part.
            EXPECT_EQ(all.size(), list.size()) << size << " in " << count;
            EXPECT_EQ(QSet<QString>(all.begin(), all.end()), QSet<QString>(list.begin(), list.end()));
        }
    }
}

TEST(TakingOrder, SeveralJobsTakeTheLargestWorkbooksFirst)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QStringList list;
    // Sizes by position; equal sizes keep the list's order, a file gone meanwhile counts as 0.
    const int sizes[] = {10, 300, 0, 300, 5000, 10};
    for (int i = 0; i < 6; ++i) {
        list.append(temp.filePath(QStringLiteral("%1.xlsx").arg(i)));
        QFile file(list.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(sizes[i], 'x')), sizes[i]);
    }
    list.append(temp.filePath("gone.xlsx"));
    // With one job the list order stands.
    EXPECT_EQ(TakingOrder(list, 1), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // With two jobs: 5000 first, the two 300s in list order (1 before 3), the two 10s (0 before
    // 5), then the empty file 2 and the missing file 6, which ties with it at 0 but comes later in
    // the list.
    EXPECT_EQ(TakingOrder(list, 2), (std::vector<int>{4, 1, 3, 0, 5, 2, 6}));
    EXPECT_TRUE(TakingOrder({}, 4).empty());

    // Only the next few are compared: a large workbook far down the list waits for its turn
    // to come near, and the first of the list is never taken after many later ones.
    QStringList longList;
    for (int i = 0; i < 20; ++i) {
        longList.append(temp.filePath(QStringLiteral("long%1.xlsx").arg(i)));
        QFile file(longList.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sizes rise by one from 1000 and only the last is far larger, so it is the one a size
        // order would want to pull forward.
        ASSERT_TRUE(file.resize(i == 19 ? 100000 : 1000 + i));
    }
    const std::vector<int> order = TakingOrder(longList, 2);
    ASSERT_EQ(order.size(), 20u);
    const auto placeOf = [&](int position) { return std::find(order.begin(), order.end(), position) - order.begin(); };
    // With two jobs the window is twice the per-job constant; no position may be taken more than
    // that many places after its own.
    const int window = 2 * kTakingWindowPerJob;
    // The large one goes before smaller ones that came before it in the list.
    EXPECT_LT(placeOf(19), placeOf(18));
    EXPECT_LT(placeOf(19), 19);
    for (int position = 0; position < 20; ++position)
        EXPECT_LE(placeOf(position), position + window) << position;
}

TEST(JobCount, OnePerCoreAsFarAsMemoryGoes)
{
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    struct Case {
        int cores;
        std::optional<std::uint64_t> memory;
        int jobs;
    } const cases[] = {
        {2, 24 * GiB, 2},     {8, 3 * GiB + GiB / 2, 3}, {8, GiB / 2, 1},       {4, 0, 1},
        {4, std::nullopt, 4}, {0, 8 * GiB, 1},           {-1, std::nullopt, 1}, {500, 1000 * GiB, MaxJobs},
    };
    // Worked cases: 2 cores with 24 GiB stay at 2; 8 cores with 3.5 GiB get 3, memory capping
    // them; half a GiB or none still gives 1; unknown memory leaves the core count; zero or
    // negative cores give 1; 500 cores with ample memory stop at MaxJobs.
    for (const Case& c : cases)
        EXPECT_EQ(DefaultJobCount(c.cores, c.memory), c.jobs) << c.cores << " cores";
    // AvailableMemory reads the live machine, so only its presence and a positive value can be
    // checked.
    const auto memory = AvailableMemory();
    ASSERT_TRUE(memory) << "/proc/meminfo has no MemAvailable";
    EXPECT_GT(*memory, 0u);
}

// Arguments as these cases use them: worksheets done, worksheets known in opened workbooks,
// workbooks opened, workbooks in all, seconds elapsed, bar width; known worksheets are scaled by
// all workbooks over opened ones, so 10 in 2 of 4 gives 20.
TEST(ProgressBar, ShowsDoneOfTotalRateAndTimeLeft)
{
    // 10 of 40 in 5 s: 2 per second, 15 s left; the bar a quarter full.
    EXPECT_EQ(Progress::barText(10, 40, 4, 4, 5.0, 8), "[##------] 10/40 worksheets, 2.0/s, 0:15 left");
    // Two of four workbooks opened with 10 worksheets: the others are guessed alike.
    EXPECT_EQ(Progress::barText(5, 10, 2, 4, 5.0, 4), "[#---] 5/20 worksheets, 1.0/s, 0:15 left");
    // Nothing done yet: no rate, no guess at the time.
    EXPECT_EQ(Progress::barText(0, 0, 0, 3, 0.0, 4), "[----] 0/0 worksheets");
    // Done: no time left shown.
    EXPECT_EQ(Progress::barText(4, 4, 1, 1, 2.0, 4), "[####] 4/4 worksheets, 2.0/s");
    // 7200 seconds left at 1 per second are written with hours as 2:00:00, and a half-done run
    // fills two of four marks.
    EXPECT_EQ(Progress::barText(7200, 14400, 1, 1, 7200.0, 4), "[##--] 7200/14400 worksheets, 1.0/s, 2:00:00 left");
}

} // namespace
