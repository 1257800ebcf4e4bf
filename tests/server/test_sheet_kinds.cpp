// The sheet kinds a workbook file declares, read without the office.

#include "server/CompoundFile.h"
#include "server/SheetKinds.h"
#include "server/ZipArchive.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace tabulo;

namespace {

// One-letter aliases keep the expected sheet lists in the case tables short enough to read at a
// glance.
constexpr auto W = SheetKind::Worksheet;
constexpr auto C = SheetKind::Chart;
constexpr auto M = SheetKind::Macro;
constexpr auto D = SheetKind::Dialog;

// Turns a kind into a word for failure messages; the switch covers every named kind, and the
// trailing "?" is reached only for a value outside them.
const char* kindName(SheetKind kind)
{
    switch (kind) {
    case SheetKind::Worksheet: return "worksheet";
    case SheetKind::Chart: return "chart";
    case SheetKind::Macro: return "macro";
    case SheetKind::Dialog: return "dialog";
    }
    return "?";
}

// Builds the "name:kind " text that is printed beside a failed comparison, so the actual list can
// be read without a debugger.
std::string describe(const SheetList& sheets)
{
    std::string text;
    for (const SheetEntry& s : sheets)
        text += s.name.toStdString() + ":" + kindName(s.kind) + " ";
    return text;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// TABULO_FIXTURES_DIR is a string literal joined to the subfolder at compile time; only the file
// name is added at run time.
QString fixture(const char* name)
{
    return QStringLiteral(TABULO_FIXTURES_DIR "/sheet-kinds/") + QLatin1String(name);
}

// Corpus names go through UTF-8 because some contain characters outside Latin-1 or percent signs
// that are part of the real file name.
QString corpus(const char* name)
{
    return QStringLiteral(TABULO_CORPUS_DIR "/") + QString::fromUtf8(name);
}

struct KindsCase {
    QString path;
    SheetList expected;
};

// The same three-sheet workbook saved in four formats must give one identical list, so the readers
// for each format are held to the same answer.
const SheetList dataChartSummary { { "Data", W }, { "Chart", C }, { "Summary", W } };

std::vector<KindsCase> kindsCases()
{
    return {
        { fixture("data-chart-summary.xlsx"), dataChartSummary },
        { fixture("data-chart-summary.xlsm"), dataChartSummary },
        { fixture("data-chart-summary.xlsb"), dataChartSummary },
        { fixture("data-chart-summary.xls"), dataChartSummary },
        { corpus("BlankSheetTypes.xlsm"), { { "Sheet1", W }, { "Chart1", C }, { "Macro1", M }, { "Dialog1", D } } },
        { corpus("WithChartSheet.xlsx"),
            { { "Sheet1", W }, { "Sheet6", W }, { "Sheet5", W }, { "Sheet4", W }, { "Sheet3", W }, { "Sheet2", W },
                { "Chart2", C } } },
        { corpus("57181.xlsm"),
            { { "CCSInfo", W }, { "General", W }, { "Detailed_report", W }, { "Summary_report", W },
                { "Detailed_graph", C }, { "Summary_graph", C }, { "Tabelle1", W }, { "Tabelle2", W },
                { "Tabelle3", W } } },
        { corpus("any_sheets.xlsb"), { { "Visible", W }, { "Hidden", W }, { "VeryHidden", W }, { "Chart", C } } },
        { corpus("44010-TwoCharts.xls"), { { "auto_1", W }, { "Graph1", C }, { "Graph2", C } } },
        // Hidden sheets are worksheets all the same.
        { corpus("sheet_visibility.xls"), { { "Visible", W }, { "Hidden", W }, { "VeryHidden", W } } },
        { corpus("Formate.xls"),
            { { QStringLiteral("Blätt1"), W }, { QStringLiteral("ÖÄÜ"), W }, { QStringLiteral("Blätt3"), W },
                { "Formate", W } } },
        { corpus("com.aida-tour.www_SPO_files_maldives%20august%20october.xls"),
            { { QStringLiteral("СОДЕРЖАНИЕ"), W }, { "DELUXE 01.08-31.10.11", W },
                { QStringLiteral("Международный авиаперелет"), W } } },
        { corpus("embedded-simple-2007.xlam"), { { "Tabelle1", W }, { "Tabelle2", W }, { "Tabelle3", W } } },
        { corpus("page_margins_2016.xlsb"),
            { { "Wide", W }, { "Narrow", W }, { "Normal", W }, { "Custom 1 Inch Centered", W }, { "1 Inch HF", W } } },
    };
}

TEST(SheetKinds, ReadsEachSheetsKindInOrder)
{
    for (const KindsCase& c : kindsCases()) {
        SCOPED_TRACE(c.path.toStdString());
        // Asserting existence first keeps a missing file from passing as an unreadable one, since
        // an unreadable file gives an empty list.
        ASSERT_TRUE(QFile::exists(c.path));
        const SheetList sheets = readSheetKindsFromFile(c.path);
        EXPECT_EQ(sheets, c.expected) << describe(sheets);
    }
}

// Every workbook of the corpus that the office opens: as many sheets as it finds there.
TEST(SheetKinds, CountsTheSheetsTheOfficeFindsInTheWholeCorpus)
{
    QFile manifest(corpus("MANIFEST.tsv"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    int checked = 0;
    // Starting at 1 skips the manifest's header row; the empty piece after the final newline has a
    // single field and is skipped below.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        // Only rows with at least five fields and an office status beginning "ok" are checked;
        // field 4 holds the sheet count the office reported.
        if (fields.size() < 5 || !fields[3].startsWith("ok"))
            continue;
        SCOPED_TRACE(fields[0].toStdString());
        EXPECT_EQ(readSheetKindsFromFile(corpus(fields[0].constData())).size(), fields[4].toULongLong());
        ++checked;
    }
    // More than twenty rows must be checked, so a manifest whose rows are all skipped cannot pass
    // by checking nothing.
    EXPECT_GT(checked, 20);
}

TEST(SheetKinds, FilesThatDoNotTellGiveNothing)
{
    const char* broken[] = { "plain_text.xlsx", "random_bytes.xlsb", "not_a_workbook.xlsm",
        "truncated_merge_cells.xlsx", "password_2002_128_strong.xls" };
    for (const char* name : broken) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(readSheetKindsFromFile(corpus((std::string("bad/") + name).c_str())).empty());
    }
    // A missing file, an empty buffer and a bare signature with nothing after it must all give an
    // empty list rather than fail.
    EXPECT_TRUE(readSheetKindsFromFile(fixture("no-such-file.xlsx")).empty());
    EXPECT_TRUE(readSheetKinds(QByteArrayView()).empty());
    EXPECT_TRUE(readSheetKinds("PK\x03\x04").empty());
    EXPECT_TRUE(readSheetKinds("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1").empty());
}

// Damage anywhere in the file: every read stays inside the bytes, and the result is
// either nothing or a list as long as the intact file's (a byte flipped inside a name, say).
TEST(SheetKinds, DamagedFilesNeverReadPastTheirBytes)
{
    const char* files[] = { "data-chart-summary.xlsx", "data-chart-summary.xlsb", "data-chart-summary.xls" };
    // A fixed seed makes every round repeat the same damage, so a failing round number can be
    // reproduced.
    QRandomGenerator random(20240611);
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const QByteArray whole = fileBytes(fixture(name));
        ASSERT_FALSE(whole.isEmpty());
        // Cut short at every length up to the header, then in steps through the rest.
        for (qsizetype length = 0; length < whole.size(); length += length < 600 ? 1 : 97) {
            // Every length up to 600 is tried one by one, then every 97th. A cut file may still
            // give the full list of three, because the sheet names can lie before the cut.
            const SheetList sheets = readSheetKinds(whole.left(length));
            EXPECT_TRUE(sheets.empty() || sheets.size() == 3) << "cut at " << length;
        }
        for (int round = 0; round < 1500; ++round) {
            QByteArray damaged = whole;
            const int flips = 1 + random.bounded(8);
            for (int i = 0; i < flips; ++i)
                damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
            const SheetList sheets = readSheetKinds(damaged);
            // Random bytes may rename or drop sheets, but the result is never longer than the
            // intact file's three.
            EXPECT_LE(sheets.size(), 3u) << "round " << round;
        }
    }
    // The buffer is refilled with random bytes each round, and then each signature in turn
    // overwrites its first bytes, so only the body that follows is garbage.
    QByteArray garbage(8192, Qt::Uninitialized);
    for (int round = 0; round < 200; ++round) {
        for (char& c : garbage)
            c = char(random.bounded(256));
        for (const char* magic : { "PK\x03\x04", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" }) {
            garbage.replace(0, qsizetype(strlen(magic)), magic);
            EXPECT_TRUE(readSheetKinds(garbage).empty());
        }
    }
}

TEST(SheetKinds, OnlyWorksheetsMapToTheOfficesSheets)
{
    // In the first case the worksheets "Data" and "Summary" stand at positions 0 and 2, hence {0,
    // 2} when the office also counts five sheets.
    const SheetList mixed { { "Data", W }, { "Chart", C }, { "Summary", W }, { "Macro", M }, { "Dialog", D } };
    struct Case {
        const char* what;
        SheetList file;
        int officeSheets;
        std::vector<int> expected;
    };
    // When the file gives no list, or its length differs from the office's count (6 or 4 against
    // 5), every office index is kept; with zero office sheets nothing is.
    const Case cases[] = {
        { "kinds known", mixed, 5, { 0, 2 } },
        { "all worksheets", { { "A", W }, { "B", W } }, 2, { 0, 1 } },
        { "no worksheet at all", { { "Chart", C } }, 1, {} },
        { "file unreadable", {}, 3, { 0, 1, 2 } },
        { "office has more sheets", mixed, 6, { 0, 1, 2, 3, 4, 5 } },
        { "office has fewer sheets", mixed, 4, { 0, 1, 2, 3 } },
        { "office has none", mixed, 0, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(worksheetIndices(c.file, c.officeSheets), c.expected) << c.what;
}

// A small archive written here, so that each entry's bytes and sizes are known.
QByteArray zipOf(const std::vector<std::pair<QByteArray, QByteArray>>& entries, bool deflate)
{
    QByteArray archive, directory;
    // Both helpers write little-endian; u32 writes the low half first, then the high half.
    const auto u16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto u32 = [&](QByteArray& b, quint32 v) { u16(b, quint16(v & 0xFFFF)); u16(b, quint16(v >> 16)); };
    for (const auto& [name, content] : entries) {
        QByteArray data = content;
        if (deflate) {
            // qCompress puts a 4-byte length before a zlib stream; taking off 4 + 2 bytes here and
            // the last 4 below leaves the raw deflate data that the archive format stores.
            data = qCompress(content).mid(4 + 2); // zlib header off
            data.chop(4);                          // Adler-32 off
        }
        // The checksum is taken over the uncompressed content, as the format requires, whether or
        // not the entry is deflated.
        const quint32 crc = crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size()));
        // This offset of the local header is written into the central-directory entry's last
        // field, so the reader can find the entry from the directory.
        const quint32 offset = quint32(archive.size());
        // Local header: version 20, no flags, method 8 (deflate) or 0 (stored), and a zero time
        // and date written as one 32-bit word.
        u32(archive, 0x04034b50); u16(archive, 20); u16(archive, 0); u16(archive, deflate ? 8 : 0);
        u32(archive, 0); u32(archive, crc); u32(archive, quint32(data.size())); u32(archive, quint32(content.size()));
        u16(archive, quint16(name.size())); u16(archive, 0);
        archive += name + data;
        // Central-directory entry, which repeats the local header's method, checksum and sizes and
        // adds zero comment, disk and attribute fields.
        u32(directory, 0x02014b50); u16(directory, 20); u16(directory, 20); u16(directory, 0);
        u16(directory, deflate ? 8 : 0); u32(directory, 0); u32(directory, crc); u32(directory, quint32(data.size()));
        u32(directory, quint32(content.size())); u16(directory, quint16(name.size())); u16(directory, 0);
        u16(directory, 0); u16(directory, 0); u16(directory, 0); u32(directory, 0); u32(directory, offset);
        directory += name;
    }
    // The directory starts where the entry data ends; the end record below gives its size and this
    // offset.
    const quint32 start = quint32(archive.size());
    archive += directory;
    // End record: disk numbers 0, the same entry count for this disk and in total, and no comment.
    u32(archive, 0x06054b50); u16(archive, 0); u16(archive, 0);
    u16(archive, quint16(entries.size())); u16(archive, quint16(entries.size()));
    u32(archive, quint32(directory.size())); u32(archive, start); u16(archive, 0);
    return archive;
}

TEST(ZipArchive, ReadsStoredAndDeflatedEntriesAndRefusesBadOnes)
{
    const QByteArray text = QByteArray("<worksheet>").repeated(400);
    for (bool deflate : { false, true }) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const QByteArray bytes = zipOf({ { "xl/A.xml", text }, { "empty", {} } }, deflate);
        const ZipArchive zip(bytes);
        ASSERT_TRUE(zip.isValid());
        EXPECT_EQ(zip.read(QStringLiteral("XL/a.XML")), text) << "names compare without case";
        // An empty entry reads as a present, empty array; only a missing name gives the false
        // result checked two lines below.
        EXPECT_EQ(zip.read(QStringLiteral("empty")), QByteArray());
        // Eleven is the length of "<worksheet>", so only the first repetition comes back.
        EXPECT_EQ(zip.readStart(QStringLiteral("xl/A.xml"), 11), QByteArray("<worksheet>"));
        EXPECT_FALSE(zip.read(QStringLiteral("missing")));

        // A changed byte of content fails the checksum (stored) or the inflation (deflated).
        QByteArray changed = bytes;
        // The 30-byte fixed local header plus the 8-byte name "xl/A.xml" puts the content at
        // offset 38, so +5 changes its sixth byte.
        changed[30 + 8 + 5] = char(changed[30 + 8 + 5] ^ 0x20);
        EXPECT_FALSE(ZipArchive(changed).read(QStringLiteral("xl/A.xml")));
    }
    // An entry that declares a smaller size than it inflates to, or a size past the cap.
    QByteArray lying = zipOf({ { "a", text } }, true);
    // Offset 24 inside a central-directory entry is the uncompressed size; 4400 bytes of text has
    // a low byte of 0x30, so lowering it by one does not borrow.
    const qsizetype sizeField = lying.indexOf("PK\x01\x02") + 24;
    lying[sizeField] = char(lying[sizeField] - 1);
    EXPECT_FALSE(ZipArchive(lying).read(QStringLiteral("a")));
    QByteArray huge = zipOf({ { "a", text } }, true);
    // Setting the top byte of that size to 0x7F declares about two gigabytes.
    huge[sizeField + 3] = char(0x7F);
    EXPECT_FALSE(ZipArchive(huge).read(QStringLiteral("a")));
}

TEST(CompoundFile, ReadsTheWorkbookStreamOfRealFiles)
{
    for (const char* name : { "44010-TwoCharts.xls", "53446.xls", "sheet_visibility.xls" }) {
        SCOPED_TRACE(name);
        const QByteArray bytes = fileBytes(corpus(name));
        const CompoundFile file(bytes);
        // Each real file must parse as a compound file and give its workbook stream, while an
        // unknown name gives a false result.
        ASSERT_TRUE(file.isValid());
        const auto stream = file.stream(QStringLiteral("WORKBOOK"));
        ASSERT_TRUE(stream);
        // A BIFF8 stream opens with the globals' BOF record.
        EXPECT_TRUE(stream->startsWith(QByteArray("\x09\x08\x10\x00\x00\x06\x05\x00", 8)));
        EXPECT_FALSE(file.stream(QStringLiteral("NoSuchStream")));
    }
    // Small streams live in the mini stream.
    const QByteArray bytes = fileBytes(corpus("44010-TwoCharts.xls"));
    const auto summary = CompoundFile(bytes).stream(QStringLiteral("\x05SummaryInformation"));
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->startsWith(QByteArray("\xFE\xFF", 2)));
}

} // namespace
