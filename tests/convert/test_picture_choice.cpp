// Choosing what to picture: cell ranges in A1 notation, worksheet lists, name patterns, file
// names made from worksheet names, and the plan of a workbook's pictures.

#include "convert/PictureChoice.h"
#include "convert/PicturePlan.h"
#include "convert/SafeFileName.h"
#include "formats/CellArea.h"

#include <gtest/gtest.h>

#include <ostream>

// Lets gtest show a QString in failure messages as its text between double quotes rather than as a
// dump of the object's bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace tabulo;

namespace {

TEST(CellAreas, ReadAndWrittenInA1Notation)
{
    struct Case {
        const char* text;
        // Zero-based first column, first row, last column, last row: "Z1:AA1" gives {25, 0, 26,
        // 0}, and the last cell of a sheet, XFD1048576, gives {16383, 1048575, 16383, 1048575}.
        CellArea area;
        // The text CellAreaText writes back: dollar signs dropped, letters upper-cased, blanks
        // trimmed, and an area of one cell written as that cell alone, so "A1:A1" becomes "A1".
        const char* written;
    };
    const Case cases[] = {
        {"A1:H30", {0, 0, 7, 29}, "A1:H30"},
        {"$b$2:$c$5", {1, 1, 2, 4}, "B2:C5"},
        {" B2 ", {1, 1, 1, 1}, "B2"},
        {"Z1:AA1", {25, 0, 26, 0}, "Z1:AA1"},
        {"XFD1048576", {16383, 1048575, 16383, 1048575}, "XFD1048576"},
        {"A1:A1", {0, 0, 0, 0}, "A1"},
    };
    for (const Case& c : cases) {
        QString error;
        // A parsed text returns its area; a refused one returns nullopt with the reason in error.
        const std::optional<CellArea> area = ParseCellArea(QString::fromUtf8(c.text), &error);
        ASSERT_TRUE(area) << c.text << ": " << error.toStdString();
        EXPECT_EQ(*area, c.area) << c.text;
        EXPECT_EQ(CellAreaText(*area), QString::fromUtf8(c.written));
    }
}

TEST(CellAreas, RefusedWithTheirReason)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    // Each reason quotes the text as given, so a column or row too long for any integer, such as
    // ZZZZZZZZZZZZZZ or 99999999999, is still named whole in its range message; a sheet prefix, a
    // third cell, a leading digit, a letter outside A to Z and the empty text each have their own
    // wording.
    const Case cases[] = {
        {"B2:A1", "in 'B2:A1' the first cell must be above and left of the last, as in A1:B2"},
        {"A2:B1", "in 'A2:B1' the first cell must be above and left of the last, as in A1:B2"},
        {"ZZZZ1", "column ZZZZ is past the last column, XFD"},
        {"XFE1", "column XFE is past the last column, XFD"},
        {"ZZZZZZZZZZZZZZ1", "column ZZZZZZZZZZZZZZ is past the last column, XFD"},
        {"A0", "row 0 is outside rows 1 to 1048576"},
        {"A1048577", "row 1048577 is outside rows 1 to 1048576"},
        {"A99999999999", "row 99999999999 is outside rows 1 to 1048576"},
        {"Sheet1!A1:B2", "'Sheet1!A1:B2' names a sheet: give cells only, as A1:H30; the same cells are taken on "
                         "every chosen worksheet"},
        {"A1:B2:C3", "'A1:B2:C3' is not a range: two cells joined by ':', as A1:H30"},
        {"11", "'11' is not a cell: it must start with a column's letters"},
        {"A", "'A' is not a cell: a column's letters and a row's number, as B2"},
        {"A1x", "'A1x' is not a cell: a column's letters and a row's number, as B2"},
        {"ÄB1", "'ÄB1' is not a cell: it must start with a column's letters"},
        {"", "the range is empty"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(ParseCellArea(QString::fromUtf8(c.text), &error)) << c.text;
        EXPECT_EQ(error, QString::fromUtf8(c.reason)) << c.text;
    }
}

TEST(CellAreas, ListsAsTheOfficeGivesThem)
{
    // ParseCellAreaList takes the comma-separated list of print ranges and has no error output:
    // dollar signs are ignored and the areas keep their order.
    EXPECT_EQ(ParseCellAreaList("$A$1:$B$3,$D$5:$F$12"),
              (std::vector<CellArea>{{0, 0, 1, 2}, {3, 4, 5, 11}}));
    // A quoted sheet prefix is dropped even when the name inside the quotes holds '!', so only the
    // cell after it counts.
    EXPECT_EQ(ParseCellAreaList("'My!Sheet'!$C$3"), (std::vector<CellArea>{{2, 2, 2, 2}}));
    EXPECT_TRUE(ParseCellAreaList("").empty());
    // An item that is not a cell is left out while its neighbours are kept, just as an empty text
    // gives an empty list.
    EXPECT_EQ(ParseCellAreaList("$A$1,junk,$B$2"), (std::vector<CellArea>{{0, 0, 0, 0}, {1, 1, 1, 1}}));
}

TEST(SheetLists, NamesNumbersAndRanges)
{
    QString error;
    // The C++ literal holds Q1\, 2024 and a\\b: a backslash escapes a comma or a backslash, so the
    // items are Summary, 3, 5-7, "Q1, 2024" and "a\b", with blanks around each item trimmed.
    const auto picks = ParseSheetList("Summary, 3,5-7 ,Q1\\, 2024,a\\\\b", &error);
    ASSERT_TRUE(picks) << error.toStdString();
    // Each SheetPick is name, first number, last number and the item's text: a name carries 0 and
    // 0, a number or range an empty name, and "5-7 " is kept as "5-7".
    const std::vector<SheetPick> expected{{"Summary", 0, 0, "Summary"},
                                          {{}, 3, 3, "3"},
                                          {{}, 5, 7, "5-7"},
                                          {"Q1, 2024", 0, 0, "Q1, 2024"},
                                          {"a\\b", 0, 0, "a\\b"}};
    EXPECT_EQ(*picks, expected);

    struct Case {
        const char* text;
        const char* reason;
    };
    // Refusals come from the text alone, with no workbook at hand: 0 anywhere, a range that goes
    // down, a number past any workbook, an empty item (the empty list counts as one) and a
    // backslash before any other character.
    const Case refused[] = {
        {"0", "worksheet numbers start at 1, not 0"},
        {"2,0-3", "worksheet numbers start at 1, not 0"},
        {"5-3", "the worksheets 5-3 go down: write 3-5"},
        {"99999999999", "worksheet 99999999999 is past any workbook's last worksheet"},
        {"1,,2", "the worksheet list '1,,2' has an empty item"},
        {"", "the worksheet list '' has an empty item"},
        {"a\\b", "'\\' in a worksheet list comes before ',' or '\\' only"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(ParseSheetList(QString::fromUtf8(c.text), &error)) << c.text;
        EXPECT_EQ(error, QString::fromUtf8(c.reason)) << c.text;
    }
}

TEST(NamePatterns, KnownPlaceholdersAndNoFolders)
{
    QString error;
    // Any mix of {book}, {n}, {sheet} and {part} with plain text passes; a pattern need not hold
    // {book} or {n}.
    for (const char* good : {"{book}{n}", "{book}-{sheet}", "{sheet}_{part}", "picture {n}", "{book}.{n}"})
        EXPECT_TRUE(CheckNamePattern(QString::fromUtf8(good), &error)) << good << ": " << error.toStdString();
    struct Case {
        const char* pattern;
        const char* reason;
    };
    // Placeholders match case-sensitively, so {Book} is refused like {x}; a brace without its
    // partner is refused, and so is a '/', because a pattern names files only.
    const Case refused[] = {
        {"{book}{x}", "the name pattern has {x}: use {book}, {n}, {sheet} and {part}"},
        {"{Book}", "the name pattern has {Book}: use {book}, {n}, {sheet} and {part}"},
        {"{book", "the name pattern '{book' has a brace that opens or closes no placeholder"},
        {"n}", "the name pattern 'n}' has a brace that opens or closes no placeholder"},
        {"out/{n}", "the name pattern 'out/{n}' names a folder: it names the files alone, without '/'"},
        {"", "the name pattern is empty"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(CheckNamePattern(QString::fromUtf8(c.pattern), &error)) << c.pattern;
        EXPECT_EQ(error, QString::fromUtf8(c.reason)) << c.pattern;
    }
}

TEST(SafeFileNames, FitForLinuxWindowsAndMacOs)
{
    struct Case {
        const char* name;
        const char* safe;
    };
    const Case cases[] = {
        {"Summary", "Summary"},
        {"a/b: c 📈", "a_b_ c 📈"},
        {"Q1 <draft> | \"v2\" ?*\\", "Q1 _draft_ _ _v2_ ___"},
        {"tab\there\x7f", "tab_here_"},
        {"ends with dots..", "ends with dots__"},
        {"ends with space ", "ends with space_"},
        {"CON", "CON_"},
        {"con.txt", "con.txt_"},
        {"LPT9", "LPT9_"},
        {"COM10", "COM10"},
        {"Console", "Console"},
        {".", "_"},
        {"..", "__"},
        {"", "_"},
        {"Übersicht Ñandú 日本", "Übersicht Ñandú 日本"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeFileNamePart(QString::fromUtf8(c.name)), QString::fromUtf8(c.safe)) << c.name;
}

TEST(SafeFileNames, CutAtACharactersEndWithin200Bytes)
{
    // The cut falls within the letters, then within a run of emoji, which it must not split.
    QString name = QString(150, QChar(u'é'));
    for (int i = 0; i < 20; ++i)
        name += QString::fromUtf8("📈");
    const QString safe = SafeFileNamePart(name);
    // 150 letters of two bytes are 300: only 100 of them fit.
    EXPECT_EQ(safe, QString(100, QChar(u'é')));

    QString emoji;
    for (int i = 0; i < 60; ++i)
        emoji += QString::fromUtf8("📈");
    // Each 📈 is four bytes of UTF-8 and two QChars: "ab" plus 49 of them makes 198 bytes and a
    // 50th would make 202, past 200, so the cut keeps 49 and must not leave half a surrogate pair
    // at the end.
    const QString cut = SafeFileNamePart(QStringLiteral("ab") + emoji);
    EXPECT_EQ(cut.toUtf8().size(), 2 + 49 * 4);
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

// Six worksheets like a business workbook's: a hidden helper, print ranges on two sheets.
std::vector<WorksheetFacts> sixSheets()
{
    // Number, name, hidden flag and print ranges: Data's range is B2:C5, and Report's two ranges
    // are A1:B3 and D5:F12, the same areas as the office list read above.
    return {{1, "Summary", false, {}},
            {2, "Helper", true, {}},
            {3, "Data", false, {{1, 1, 2, 4}}},
            {4, "Secret", true, {}},
            {5, "Report", false, {{0, 0, 1, 2}, {3, 4, 5, 11}}},
            {6, "a/b: c 📈", false, {}}};
}

// The file names of a plan, in plan order.
QStringList files(const PicturePlan& plan)
{
    QStringList names;
    for (const PlannedPicture& picture : plan.pictures)
        names.append(picture.file);
    return names;
}

TEST(PicturePlans, ChoicesGiveTheirFiles)
{
    struct Case {
        const char* what;
        PictureChoice choice;
        QStringList files;
    };
    // Builds a default PictureChoice and applies one edit to it, so each case shows only what it
    // changes.
    const auto choice = [](auto&& change) {
        PictureChoice c;
        change(c);
        return c;
    };
    // Default names are the workbook's name without extension followed by the worksheet number;
    // with print ranges, "-k" is added only where a sheet has several, as Book5-1 and Book5-2,
    // while {part} writes the part number even for a single range (3.1) and leaves it empty for a
    // sheet without one (4.).
    const Case cases[] = {
        {"every worksheet", PictureChoice{}, {"Book1.png", "Book2.png", "Book3.png", "Book4.png", "Book5.png", "Book6.png"}},
        {"numbers keep their place", choice([](PictureChoice& c) { c.sheets = {{{}, 3, 3, "3"}}; }), {"Book3.png"}},
        {"names and a range, in worksheet order, once each",
         choice([](PictureChoice& c) { c.sheets = {{{}, 5, 6, "5-6"}, {"summary", 0, 0, "summary"}, {"Report", 0, 0, "Report"}}; }),
         {"Book1.png", "Book5.png", "Book6.png"}},
        {"hidden skipped, the others keep their numbers", choice([](PictureChoice& c) { c.skipHidden = true; }),
         {"Book1.png", "Book3.png", "Book5.png", "Book6.png"}},
        {"print ranges numbered after the sheet when there are several",
         choice([](PictureChoice& c) { c.area = PictureArea::Print; c.skipHidden = true; }),
         {"Book1.png", "Book3.png", "Book5-1.png", "Book5-2.png", "Book6.png"}},
        {"names from the sheet, made safe",
         choice([](PictureChoice& c) { c.namePattern = "{book} - {sheet}"; c.sheets = {{{}, 6, 6, "6"}}; }),
         {"Book - a_b_ c 📈.png"}},
        {"{part} where the pattern places it",
         choice([](PictureChoice& c) { c.area = PictureArea::Print; c.namePattern = "{n}.{part}"; c.sheets = {{{}, 3, 5, "3-5"}}; }),
         {"3.1.png", "4..png", "5.1.png", "5.2.png"}},
        {"a range replaces the print ranges",
         choice([](PictureChoice& c) { c.range = CellArea{0, 0, 7, 29}; c.area = PictureArea::Print; c.sheets = {{{}, 5, 5, "5"}}; }),
         {"Book5.png"}},
    };
    // In the third case "summary" finds Summary despite the case, and Report repeats sheet 5 from
    // the range: files come in worksheet order, one per sheet.
    for (const Case& c : cases) {
        // The workbook path only gives the names; no file is read, and the worksheets come from
        // sixSheets.
        const PicturePlan plan = PlanPictures(c.choice, sixSheets(), "/in/Book.xlsx", ConversionFormat::Png);
        EXPECT_EQ(files(plan), c.files) << c.what;
        EXPECT_TRUE(plan.problems.isEmpty()) << c.what << ": " << plan.problems.join("; ").toStdString();
        EXPECT_TRUE(plan.clash.isEmpty()) << c.what << ": " << plan.clash.toStdString();
    }
}

TEST(PicturePlans, EachPictureKnowsItsSheetCellsAndPart)
{
    PictureChoice choice;
    choice.area = PictureArea::Print;
    choice.sheets = {{"Report", 0, 0, "Report"}, {{}, 1, 1, "1"}};
    const PicturePlan plan = PlanPictures(choice, sixSheets(), "/in/Book.xlsx", ConversionFormat::Jpeg);
    // Fields are sheet number, sheet name, cells, part and file: Summary has no print ranges, so
    // it gets no cells and part 0, and Report comes after sheet 1 although the choice names it
    // first.
    const std::vector<PlannedPicture> expected{
        {1, "Summary", std::nullopt, 0, "Book1.jpg"},
        {5, "Report", CellArea{0, 0, 1, 2}, 1, "Book5-1.jpg"},
        {5, "Report", CellArea{3, 4, 5, 11}, 2, "Book5-2.jpg"},
    };
    EXPECT_EQ(plan.pictures, expected);
}

TEST(PicturePlans, WorksheetsNotThereAreLinesAndTheRestIsTaken)
{
    PictureChoice choice;
    choice.skipHidden = true;
    // Each item that finds nothing, or finds a hidden sheet while hidden ones are skipped, adds
    // one problem line in the choice's order; a range that runs past the end still takes the
    // sheets that exist, here 5 and 6.
    choice.sheets = {{"Totals", 0, 0, "Totals"}, {{}, 9, 9, "9"}, {{}, 5, 8, "5-8"}, {"Helper", 0, 0, "Helper"}};
    const PicturePlan plan = PlanPictures(choice, sixSheets(), "/in/Book.xlsx", ConversionFormat::Png);
    EXPECT_EQ(files(plan), (QStringList{"Book5.png", "Book6.png"}));
    EXPECT_EQ(plan.problems, (QStringList{"no worksheet is named \"Totals\"", "there is no worksheet 9: the workbook has 6",
                                          "worksheets 5-8 reach past the workbook's 6",
                                          "worksheet \"Helper\" is hidden, and hidden worksheets are skipped"}));
    EXPECT_TRUE(plan.clash.isEmpty());
}

TEST(PicturePlans, ADigitNameIsFoundWhenNoWorksheetHasThatNumber)
{
    const std::vector<WorksheetFacts> sheets{{1, "2024", false, {}}, {2, "1", false, {}}, {3, "Notes", false, {}}};
    PictureChoice choice;
    choice.sheets = {{{}, 2024, 2024, "2024"}};
    // No worksheet has the number 2024, so the pick falls back to the worksheet named "2024",
    // which is sheet 1.
    EXPECT_EQ(files(PlanPictures(choice, sheets, "/in/Years.xlsx", ConversionFormat::Png)), QStringList{"Years1.png"});
    // A number that is one: worksheet 1, not the worksheet named "1".
    choice.sheets = {{{}, 1, 1, "1"}};
    EXPECT_EQ(files(PlanPictures(choice, sheets, "/in/Years.xlsx", ConversionFormat::Png)), QStringList{"Years1.png"});
}

TEST(PicturePlans, NamesThatClashWriteNothing)
{
    struct Case {
        const char* pattern;
        std::vector<WorksheetFacts> sheets;
        const char* clash;
    };
    // Names are compared after SafeFileNamePart and without regard to case, so a/b and a:b, or
    // Sales and SALES, clash; the text names the first two sheets that meet and the later one's
    // file, and a pattern that leaves a sheet no name at all, as {part} without print ranges, is
    // refused in the same field.
    const Case cases[] = {
        {"{book}", sixSheets(), "sheet 1 and sheet 2 would both be written to Book.png; nothing was written"},
        {"{sheet}", {{1, "a/b", false, {}}, {2, "a:b", false, {}}},
         "sheet 1 and sheet 2 would both be written to a_b.png; nothing was written"},
        // Windows and macOS would take them for one file.
        {"{sheet}", {{1, "Sales", false, {}}, {2, "SALES", false, {}}},
         "sheet 1 and sheet 2 would both be written to SALES.png; nothing was written"},
        {"{part}", {{1, "Summary", false, {}}}, "the name pattern gives sheet 1 no name; nothing was written"},
    };
    for (const Case& c : cases) {
        PictureChoice choice;
        choice.namePattern = c.pattern;
        const PicturePlan plan = PlanPictures(choice, c.sheets, "/in/Book.xlsx", ConversionFormat::Png);
        EXPECT_EQ(plan.clash, QString::fromUtf8(c.clash)) << c.pattern;
    }
}

TEST(PicturePlans, EveryWorksheetIsTheWindowsNaming)
{
    // EveryWorksheet numbers sheets from 1 to the count and cuts the extension at the last dot of
    // the file name only, so a.b.xls gives a.b2.bmp and a name without a dot stays whole; these
    // pictures carry no sheet name, no cells and part 0.
    const std::vector<PlannedPicture> pictures = EveryWorksheet(2, "/in/a.b.xls", ConversionFormat::Bmp);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[1], (PlannedPicture{2, {}, std::nullopt, 0, "a.b2.bmp"}));
    EXPECT_EQ(EveryWorksheet(1, "/in/NoExtension", ConversionFormat::Png).front().file, "NoExtension1.png");
}

TEST(PictureLabelsTest, NameSheetsAsTheReportDoes)
{
    const PictureLabels none;
    // Without pictures a label is "sheet n" or "sheets n to m", and 0 and 0 give the reason alone.
    EXPECT_EQ(none.line(3, 3, "why"), "sheet 3: why");
    EXPECT_EQ(none.line(3, 5, "why"), "sheets 3 to 5: why");
    EXPECT_EQ(none.line(0, 0, "why"), "why");

    PictureChoice choice;
    choice.area = PictureArea::Print;
    choice.sheets = {{{}, 1, 1, "1"}, {{}, 3, 3, "3"}, {{}, 5, 6, "5-6"}};
    // Label indexes count the plan's pictures from 1, not worksheets: picture 2 is sheet 3's
    // single print range, labelled as such although its file carries no "-1".
    const PictureLabels labels(PlanPictures(choice, sixSheets(), "/in/Book.xlsx", ConversionFormat::Png).pictures);
    // Pictures: sheet 1, sheet 3 (print range 1), sheet 5 (print ranges 1 and 2), sheet 6.
    EXPECT_EQ(labels.one(1), "sheet 1");
    EXPECT_EQ(labels.one(2), "sheet 3 (print range 1)");
    EXPECT_EQ(labels.line(4, 4, "why"), "sheet 5 (print range 2): why");
    // Two labels are joined by "and"; more are joined by commas with "and" before the last.
    EXPECT_EQ(labels.span(1, 2), "sheet 1 and sheet 3 (print range 1)");
    EXPECT_EQ(labels.span(3, 5), "sheet 5 (print range 1), sheet 5 (print range 2) and sheet 6");

    PictureChoice gaps;
    gaps.sheets = {{{}, 1, 3, "1-3"}, {{}, 5, 5, "5"}};
    const PictureLabels some(PlanPictures(gaps, sixSheets(), "/in/Book.xlsx", ConversionFormat::Png).pictures);
    // Pictures of consecutive whole worksheets fold into "sheets 1 to 3"; pictures 2 to 4 are
    // sheets 2, 3 and 5, which are not consecutive, so they are listed one by one.
    EXPECT_EQ(some.span(1, 3), "sheets 1 to 3");
    EXPECT_EQ(some.span(2, 4), "sheet 2, sheet 3 and sheet 5");
}

} // namespace
