// The sheet kinds a workbook file declares, read without the office.

#include "SheetKindsTestSupport.h"

#include "formats/SheetKinds.h"
#include "formats/SheetKindsFormats.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

// One expectation: a workbook's path and the names and kinds of its sheets, in the order the file
// lists them.
struct KindsCase {
    QString path;
    SheetList expected;
};

// One three-sheet workbook saved in four formats, so every format's reader must agree on the same
// list.
const SheetList dataChartSummary{{"Data", W}, {"Chart", C}, {"Summary", W}};

std::vector<KindsCase> kindsCases()
{
    // The cases cover macro and dialog sheets, chart sheets placed among or after worksheets,
    // hidden sheets, names outside ASCII and an add-in package.
    return {
        {fixture("data-chart-summary.xlsx"), dataChartSummary},
        {fixture("data-chart-summary.xlsm"), dataChartSummary},
        {fixture("data-chart-summary.xlsb"), dataChartSummary},
        {fixture("data-chart-summary.xls"), dataChartSummary},
        {corpus("BlankSheetTypes.xlsm"), {{"Sheet1", W}, {"Chart1", C}, {"Macro1", M}, {"Dialog1", D}}},
        {corpus("WithChartSheet.xlsx"),
         {{"Sheet1", W}, {"Sheet6", W}, {"Sheet5", W}, {"Sheet4", W}, {"Sheet3", W}, {"Sheet2", W}, {"Chart2", C}}},
        {corpus("57181.xlsm"),
         {{"CCSInfo", W},
          {"General", W},
          {"Detailed_report", W},
          {"Summary_report", W},
          {"Detailed_graph", C},
          {"Summary_graph", C},
          {"Tabelle1", W},
          {"Tabelle2", W},
          {"Tabelle3", W}}},
        {corpus("any_sheets.xlsb"), {{"Visible", W}, {"Hidden", W}, {"VeryHidden", W}, {"Chart", C}}},
        {corpus("44010-TwoCharts.xls"), {{"auto_1", W}, {"Graph1", C}, {"Graph2", C}}},
        // Hidden sheets are worksheets all the same.
        {corpus("sheet_visibility.xls"), {{"Visible", W}, {"Hidden", W}, {"VeryHidden", W}}},
        {corpus("Formate.xls"),
         {{QStringLiteral("Blätt1"), W}, {QStringLiteral("ÖÄÜ"), W}, {QStringLiteral("Blätt3"), W}, {"Formate", W}}},
        {corpus("com.aida-tour.www_SPO_files_maldives%20august%20october.xls"),
         {{QStringLiteral("СОДЕРЖАНИЕ"), W},
          {"DELUXE 01.08-31.10.11", W},
          {QStringLiteral("Международный авиаперелет"), W}}},
        {corpus("embedded-simple-2007.xlam"), {{"Tabelle1", W}, {"Tabelle2", W}, {"Tabelle3", W}}},
        {corpus("page_margins_2016.xlsb"),
         {{"Wide", W}, {"Narrow", W}, {"Normal", W}, {"Custom 1 Inch Centered", W}, {"1 Inch HF", W}}},
    };
}

TEST(SheetKinds, ReadsEachSheetsKindInOrder)
{
    for (const KindsCase& c : kindsCases()) {
        SCOPED_TRACE(c.path.toStdString());
        // ASSERT ends the test at the first missing file, so a missing fixture is reported as such
        // rather than as an empty list failing the comparison.
        ASSERT_TRUE(QFile::exists(c.path));
        const SheetList sheets = readSheetKindsFromFile(c.path);
        // EXPECT_EQ compares names, kinds and order together; describe prints the list that was
        // read, so a failure shows what came back.
        EXPECT_EQ(sheets, c.expected) << describe(sheets);
    }
}

// Every workbook of the corpus that the office opens: as many sheets as it finds there.
TEST(SheetKinds, CountsTheSheetsTheOfficeFindsInTheWholeCorpus)
{
    QFile manifest(corpus("MANIFEST.tsv"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    // Splitting on newlines leaves an empty last entry when the manifest ends with one; the
    // field-count check below skips it.
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    int checked = 0;
    // Row zero is the header, so reading starts at one.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        // Only rows whose fourth field starts with "ok" are checked; the fifth field holds the
        // sheet count the office found.
        if (fields.size() < 5 || !fields[3].startsWith("ok"))
            continue;
        SCOPED_TRACE(fields[0].toStdString());
        // Only the count is compared here, not kinds or names; a count field that does not parse
        // reads as zero.
        EXPECT_EQ(readSheetKindsFromFile(corpus(fields[0].constData())).size(), fields[4].toULongLong());
        ++checked;
    }
    // Keeps the test from passing with nothing checked when the manifest is empty or its layout
    // changes.
    EXPECT_GT(checked, 20);
}

TEST(SheetKinds, FilesThatDoNotTellGiveNothing)
{
    // Text, random bytes, a non-workbook, a truncated package and an encrypted workbook must each
    // give an empty list, never a partial one.
    const char* broken[] = {"plain_text.xlsx", "random_bytes.xlsb", "not_a_workbook.xlsm", "truncated_merge_cells.xlsx",
                            "password_2002_128_strong.xls"};
    for (const char* name : broken) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(readSheetKindsFromFile(corpus((std::string("bad/") + name).c_str())).empty());
    }
    // A missing file gives the same empty list as an unreadable one.
    EXPECT_TRUE(readSheetKindsFromFile(fixture("no-such-file.xlsx")).empty());
    EXPECT_TRUE(readSheetKinds(QByteArrayView()).empty());
    // Each of the two signatures alone, with nothing after it, must also give nothing.
    EXPECT_TRUE(readSheetKinds("PK\x03\x04").empty());
    EXPECT_TRUE(readSheetKinds("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1").empty());
}

// Damage anywhere in the file: every read stays inside the bytes, and the result is
// either nothing or a list as long as the intact file's (a byte flipped inside a name, say).
TEST(SheetKinds, DamagedFilesNeverReadPastTheirBytes)
{
    const char* files[] = {"data-chart-summary.xlsx", "data-chart-summary.xlsb", "data-chart-summary.xls"};
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const QByteArray whole = fileBytes(fixture(name));
        ASSERT_FALSE(whole.isEmpty());
        // Cut short at every length up to the header, then in steps through the rest.
        for (qsizetype length = 0; length < whole.size(); length += length < 600 ? 1 : 97) {
            // Lengths run 0, 1, … 599 one at a time, then 600, 697, 794 and on in steps of 97; the
            // whole length is never tried.
            const SheetList sheets = readSheetKinds(whole.left(length));
            // Each cut of this three-sheet workbook must give either nothing or all three sheets.
            EXPECT_TRUE(sheets.empty() || sheets.size() == 3) << "cut at " << length;
        }
        for (int round = 0; round < 1500; ++round) {
            QByteArray damaged = whole;
            // bounded(8) yields 0 to 7, so each round writes one to eight random bytes at random
            // offsets; a write may leave the old value in place.
            const int flips = 1 + random.bounded(8);
            for (int i = 0; i < flips; ++i)
                damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
            const SheetList sheets = readSheetKinds(damaged);
            // Damage may shorten the list but must never produce more than the three sheets the
            // file holds.
            EXPECT_LE(sheets.size(), 3u) << "round " << round;
        }
    }
    // The buffer is refilled every round; afterwards only its first bytes are overwritten with a
    // signature.
    QByteArray garbage(8192, Qt::Uninitialized);
    for (int round = 0; round < 200; ++round) {
        for (char& c : garbage)
            c = char(random.bounded(256));
        for (const char* magic : {"PK\x03\x04", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"}) {
            // Replacing exactly as many bytes as the signature holds keeps the size at 8192; the
            // longer second signature overwrites the first.
            garbage.replace(0, qsizetype(strlen(magic)), magic);
            // Random bytes behind a valid signature must never yield sheets.
            EXPECT_TRUE(readSheetKinds(garbage).empty());
        }
    }
}

TEST(SheetKinds, OnlyWorksheetsMapToTheOfficesSheets)
{
    const SheetList mixed{{"Data", W}, {"Chart", C}, {"Summary", W}, {"Macro", M}, {"Dialog", D}};
    struct Case {
        const char* what;
        SheetList file;
        int officeSheets;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"kinds known", mixed, 5, {0, 2}},
        {"all worksheets", {{"A", W}, {"B", W}}, 2, {0, 1}},
        {"no worksheet at all", {{"Chart", C}}, 1, {}},
        {"file unreadable", {}, 3, {0, 1, 2}},
        {"office has more sheets", mixed, 6, {0, 1, 2, 3, 4, 5}},
        {"office has fewer sheets", mixed, 4, {0, 1, 2, 3}},
        {"office has none", mixed, 0, {}},
    };
    // When the file's list is as long as the office's count, only worksheet positions are kept
    // (mixed with 5 gives 0 and 2). When the list is empty or its length differs, every index from
    // 0 to the count minus one comes back. A count of zero gives none.
    for (const Case& c : cases)
        EXPECT_EQ(worksheetIndices(c.file, c.officeSheets), c.expected) << c.what;
}

// A package of a workbook part, its relationships and sheet parts, written here so that
// each case changes one thing.
struct PackageSheet {
    // Written as the sheet's name attribute in the workbook part.
    const char* name;
    const char* type;   // the relationship's type URI
    const char* target; // as the relationship gives it
    const char* part;   // where the part is stored, empty for none
    const char* root;   // the part's root element
};

// Builds a package whose workbook lists each sheet with r:id rIdN and sheetId N, counting from
// one. Each sheet gets a matching relationship in the workbook's relationship part. A root
// relationship points to the workbook, and a part is stored only for sheets that name one.
QByteArray
packageOf(const std::vector<PackageSheet>& sheets, const char* workbookPart = "xl/workbook.xml",
          const char* relationshipNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
          const char* missingId = nullptr)
{
    const QByteArray workbook(workbookPart);
    // The folder is everything up to the last slash: "book/main.xml" gives "book/", and a name
    // with no slash gives an empty folder because lastIndexOf returns -1.
    const QByteArray folder = workbook.left(workbook.lastIndexOf('/') + 1);
    QByteArray list, relationships;
    int id = 0;
    std::vector<std::pair<QByteArray, QByteArray>> entries;
    for (const PackageSheet& s : sheets) {
        const QByteArray rid = "rId" + QByteArray::number(++id);
        list += QByteArray("<sheet name=\"") + s.name + "\" sheetId=\"" + QByteArray::number(id) + "\" r:id=\""
            + (missingId && id == 1 ? QByteArray(missingId) : rid) + "\"/>";
        relationships += "<Relationship Id=\"" + rid + "\" Type=\"" + s.type + "\" Target=\"" + s.target + "\"/>";
        // An empty part string leaves the target unstored, so only the relationship type can tell
        // the sheet's kind.
        if (*s.part)
            entries.push_back({s.part,
                               QByteArray("<?xml version=\"1.0\"?><x:") + s.root
                                   + " xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>"});
    }
    const QByteArray rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    entries.push_back(
        {"_rels/.rels",
         rels
             + "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
               "officeDocument\" Target=\""
             + workbook + "\"/></Relationships>"});
    entries.push_back(
        {workbook,
         QByteArray("<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"")
             + relationshipNamespace + "\"><sheets>" + list + "</sheets></workbook>"});
    entries.push_back(
        {folder + "_rels/" + workbook.mid(folder.size()) + ".rels", rels + relationships + "</Relationships>"});
    return zipOf(entries, true);
}

// Used by literal concatenation with a suffix, as in TRANSITIONAL "worksheet".
#define TRANSITIONAL "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"

TEST(SheetKinds, PackagesTellKindsByRelationshipAndByPart)
{
    const PackageSheet sheet{"Sheet", TRANSITIONAL "worksheet", "worksheets/s.xml", "xl/worksheets/s.xml", "worksheet"};
    const PackageSheet chart{"Chart", TRANSITIONAL "chartsheet", "chartsheets/c.xml", "xl/chartsheets/c.xml",
                             "chartsheet"};
    struct Case {
        const char* what;
        QByteArray package;
        SheetList expected;
    };
    // A worksheet relationship whose part has a dialogsheet or macrosheet root reads as that kind.
    // Without a stored part, the relationship type decides. "/xl/d.xml" resolves from the package
    // root, and "../other/./m.xml" resolves from xl/ to other/m.xml. One unknown type or one
    // dangling r:id empties the whole list.
    const Case cases[] = {
        {"a dialog sheet behind a worksheet relationship",
         packageOf(
             {sheet,
              {"Dialog", TRANSITIONAL "worksheet", "dialogsheets/d.xml", "xl/dialogsheets/d.xml", "dialogsheet"}}),
         {{"Sheet", W}, {"Dialog", D}}},
        {"macro sheets, international ones too",
         packageOf(
             {{"M1", "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet", "m/1.xml", "", ""},
              {"M2", "http://schemas.microsoft.com/office/2006/relationships/xlIntlMacrosheet", "m/2.xml", "", ""}}),
         {{"M1", M}, {"M2", M}}},
        {"strict package",
         packageOf({{"Sheet", "http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet", "worksheets/s.xml",
                     "xl/worksheets/s.xml", "worksheet"},
                    {"Chart", "http://purl.oclc.org/ooxml/officeDocument/relationships/chartsheet", "c.xml", "", ""}},
                   "xl/workbook.xml", "http://purl.oclc.org/ooxml/officeDocument/relationships"),
         {{"Sheet", W}, {"Chart", C}}},
        {"absolute and climbing targets",
         packageOf({{"Dialog", TRANSITIONAL "worksheet", "/xl/d.xml", "xl/d.xml", "dialogsheet"},
                    {"Macro", TRANSITIONAL "worksheet", "../other/./m.xml", "other/m.xml", "macrosheet"}}),
         {{"Dialog", D}, {"Macro", M}}},
        {"a workbook part of another name", packageOf({sheet, chart}, "book/main.xml"), {{"Sheet", W}, {"Chart", C}}},
        {"a worksheet whose part is missing",
         packageOf({{"Sheet", TRANSITIONAL "worksheet", "s.xml", "", ""}}),
         {{"Sheet", W}}},
        {"a relationship type not known here",
         packageOf({sheet, {"Odd", TRANSITIONAL "oddsheet", "o.xml", "", ""}}),
         {}},
        {"a sheet without its relationship", packageOf({sheet, chart}, "xl/workbook.xml", TRANSITIONAL, "rId9"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SheetList sheets = readSheetKinds(c.package);
        EXPECT_EQ(sheets, c.expected) << describe(sheets);
    }
}

// Workbook streams written here: the globals' sheet records, then each sheet's records.
QByteArray record(quint16 type, const QByteArray& body)
{
    // A four-byte header, the type and then the body length as little-endian 16-bit values, comes
    // before the body; the length cast holds bodies only up to 65535 bytes.
    QByteArray r(4, '\0');
    qToLittleEndian<quint16>(type, r.data());
    qToLittleEndian<quint16>(quint16(body.size()), r.data() + 2);
    return r + body;
}

QByteArray bof(quint16 version, quint16 substream)
{
    // The version and substream type fill the first four bytes of the 16-byte body; the rest stays
    // zero.
    QByteArray body(16, '\0');
    qToLittleEndian<quint16>(version, body.data());
    qToLittleEndian<quint16>(substream, body.data() + 2);
    return record(0x0809, body);
}

// The kinds used below: 0 for cell sheets, 1 macro, 2 chart, 6 module, and 3 as one the reader
// does not know.
struct BiffSheet {
    QString name;
    quint8 type;          // the sheet record's kind
    QByteArray substream; // the sheet's records after its BOF
};

QByteArray workbookStream(const std::vector<BiffSheet>& sheets, bool biff8 = true, const QByteArray& beforeSheets = {})
{
    const auto boundSheet = [&](quint32 position, const BiffSheet& s) {
        // The body holds the sheet's BOF position in four bytes, a zero byte, the kind byte, then
        // the name's length in characters as a single byte.
        QByteArray body(6, '\0');
        qToLittleEndian<quint32>(position, body.data());
        body[5] = char(s.type);
        body += char(s.name.size());
        if (!biff8) {
            body += s.name.toLatin1();
        } else if (s.name.toLatin1() == s.name.toUtf8()) {
            body += char(0) + s.name.toLatin1();
        } else {
            body += char(1);
            for (QChar ch : s.name)
                body += char(ch.unicode() & 0xFF) + QByteArray(1, char(ch.unicode() >> 8));
        }
        return record(0x0085, body);
    };
    // The same version goes into the globals' BOF and every sheet's BOF.
    const quint16 version = biff8 ? 0x0600 : 0x0500;
    const auto globals = [&](const std::vector<quint32>& positions) {
        // beforeSheets lands between the globals' BOF and the first sheet record, which is where
        // the encrypted case puts its record.
        QByteArray g = bof(version, 0x0005) + beforeSheets;
        for (std::size_t i = 0; i < sheets.size(); ++i)
            g += boundSheet(positions[i], sheets[i]);
        return g + record(0x000A, {});
    };
    std::vector<quint32> positions(sheets.size(), 0);
    QByteArray rest;
    // The first pass uses zero positions only to measure the globals; each position is a fixed
    // four-byte field, so the second pass has the same size.
    const qsizetype globalsSize = globals(positions).size();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Each sheet's BOF offset is the size of the globals plus every substream before it.
        positions[i] = quint32(globalsSize + rest.size());
        // Chart-kind sheets get substream 0x0020 in their BOF and all others 0x0010; each
        // substream ends with the same empty 0x000A record as the globals.
        rest += bof(version, sheets[i].type == 2 ? 0x0020 : 0x0010) + sheets[i].substream + record(0x000A, {});
    }
    // Rebuilt with the real positions, so each sheet record points at its own BOF.
    return globals(positions) + rest;
}

TEST(SheetKinds, WorkbookStreamsTellKindsBySheetRecordAndOptions)
{
    const QByteArray options = record(0x0081, QByteArray("\x01\x04", 2));
    // Differs from options only by bit 0x10 of the first byte; on a kind-0 sheet that bit alone
    // makes it a dialog.
    const QByteArray dialogOptions = record(0x0081, QByteArray("\x11\x04", 2));
    // Another record comes before the options, so the reader must find them past other records,
    // not only right after the BOF.
    const QByteArray cells = record(0x0225, QByteArray(4, '\0')) + options;
    struct Case {
        const char* what;
        QByteArray stream;
        SheetList expected;
    };
    // A kind-6 sheet is dropped from the result, and a kind-0 sheet with no options reads as a
    // worksheet. An unknown kind, an encryption record ahead of the sheets, or a stream that does
    // not open with a BOF empties the whole list. The cut at 16 + 4 + 10 keeps the 20-byte BOF
    // record and 10 of the 17 bytes of the "Cells" sheet record.
    const Case cases[] = {
        {"every kind, with a module that is no sheet",
         workbookStream({{"Cells", 0, cells},
                         {"Dialog", 0, dialogOptions},
                         {"Macro", 1, options},
                         {"Chart", 2, {}},
                         {"Module", 6, {}},
                         {QStringLiteral("Ωmega"), 0, {}}}),
         {{"Cells", W}, {"Dialog", D}, {"Macro", M}, {"Chart", C}, {QStringLiteral("Ωmega"), W}}},
        {"Excel 5", workbookStream({{"Eins", 0, options}, {"Chart", 2, {}}}, false), {{"Eins", W}, {"Chart", C}}},
        {"a sheet kind not known here", workbookStream({{"Cells", 0, {}}, {"Odd", 3, {}}}), {}},
        {"encrypted", workbookStream({{"Cells", 0, {}}}, true, record(0x002F, QByteArray(6, '\0'))), {}},
        {"globals cut short", workbookStream({{"Cells", 0, {}}}).left(16 + 4 + 10), {}},
        {"no globals first", record(0x0085, QByteArray(8, '\0')), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream is passed bare, without any container around it.
        const SheetList sheets = workbookStreamSheetKinds(c.stream);
        EXPECT_EQ(sheets, c.expected) << describe(sheets);
    }
}

} // namespace
