// The private copy the office opens instead of a user's package: links to outside made inert,
// calls that reach outside renamed or frozen, the VBA project left out, everything else as
// it was, and zip bombs refused while they inflate.

#include "formats/ByteReader.h"
#include "formats/PackageSanitizer.h"
#include "formats/ZipArchive.h"
#include "formats/ZipWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Gives GoogleTest a readable form of QString values in failed expectations, instead of the raw
// bytes of the object.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
// Byte arrays are cut to their first 400 bytes, with an ellipsis after them, so a mismatch on a
// multi-megabyte part does not flood the log.
inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.left(400).toStdString() << (bytes.size() > 400 ? "...\"" : "\"");
}

using namespace tabulo;

namespace {

// One entry of a test package; deflate chooses a deflated entry over a stored one, and only the
// cases that pass false get a stored one.
struct Part {
    QByteArray name;
    QByteArray bytes;
    bool deflate = true;
};

// Every test part starts with this declaration, so expected outputs built the same way compare
// byte for byte with the copy.
const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// A minimal content types part with a default for xml only; packageOf adds it where a case gives
// none, because a package without [Content_Types].xml is refused as not Office Open XML.
const QByteArray contentTypes = declaration + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";

// A package of the parts, with content types of its own after them unless it has some.
QByteArray packageOf(std::vector<Part> parts)
{
    // The name is compared lower-cased, so a case that gives its own content types part under any
    // casing keeps it and gets no second one.
    if (std::none_of(parts.begin(), parts.end(), [](const Part& p) { return p.name.toLower() == "[content_types].xml"; }))
        parts.push_back({"[Content_Types].xml", contentTypes});
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ZipWriter zip(&buffer);
    for (const Part& p : parts) {
        // Deflated parts go through the streaming begin, write and end calls, stored ones through
        // addBytes; a failure is reported, but the package is still returned, so the caller's
        // checks show what it led to.
        const bool added = p.deflate ? zip.beginDeflated(QString::fromUtf8(p.name)) && zip.writeDeflated(p.bytes) && zip.endDeflated()
                                     : zip.addBytes(QString::fromUtf8(p.name), p.bytes);
        EXPECT_TRUE(added) << zip.errorString().toStdString();
    }
    EXPECT_TRUE(zip.finish()) << zip.errorString().toStdString();
    return buffer.data();
}

// What sanitizePackage reported and the bytes it wrote, kept together so a test can check both.
struct Sanitized {
    PackageSanitizing result;
    QByteArray copy;
};

Sanitized sanitize(const QByteArray& package, const PackageLimits& limits = {})
{
    // A local copy, because QBuffer wraps a non-const QByteArray even when it is opened read-only.
    QByteArray input = package;
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    Sanitized s;
    // The default limits apply unless a case passes its own, and the output bytes are taken
    // whatever the result says.
    s.result = sanitizePackage(in, out, limits);
    s.copy = out.data();
    return s;
}

// The names in an archive's directory, in order, read here rather than by the code under test.
QStringList namesIn(const QByteArray& archive)
{
    QStringList names;
    const ByteReader bytes(archive);
    // The end-of-central-directory record is found by its signature, scanning backward from the
    // last offset where its 22-byte fixed part can start.
    qint64 end = -1;
    for (qint64 at = qint64(bytes.size()) - 22; at >= 0 && end < 0; --at)
        if (bytes.u32(at) == 0x06054b50)
            end = at;
    // Bytes with no such record give an empty list rather than a failed read; a truncated
    // directory instead makes a read throw ByteRangeError, which fails the calling test.
    if (end < 0)
        return names;
    // Offset 16 of that record holds where the central directory starts, and offset 10 holds the
    // total number of entries.
    qint64 at = bytes.u32(end + 16);
    for (int i = 0; i < bytes.u16(end + 10); ++i) {
        // Each directory entry has a 46-byte fixed part; offsets 28, 30 and 32 hold the lengths of
        // the name, the extra field and the comment, which together give the next entry's start.
        const quint16 length = bytes.u16(at + 28);
        names << QString::fromUtf8(bytes.sub(at + 46, length).view());
        at += 46 + length + bytes.u16(at + 30) + bytes.u16(at + 32);
    }
    return names;
}

const QByteArray mainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Wraps rows in a worksheet in the main namespace; after goes between sheetData and the closing
// tag, where conditional formats and extension lists sit.
QByteArray sheet(const QByteArray& rows, const QByteArray& after = {})
{
    return declaration + "<worksheet xmlns=\"" + mainNs + "\"><sheetData>" + rows + "</sheetData>" + after + "</worksheet>";
}

// One part through the sanitizer, and what the copy holds of it.
QByteArray filtered(const QByteArray& name, const QByteArray& xml, PackageSanitizing* result = nullptr)
{
    // Sanitizes a package of this one part plus the default content types, then reads the part
    // back by its name from the copy.
    const Sanitized s = sanitize(packageOf({{name, xml}}));
    // The refusal is dereferenced only inside the failure message, which GoogleTest evaluates only
    // when ok() is false.
    EXPECT_TRUE(s.result.ok()) << describePackageRefusal(*s.result.refusal).toStdString();
    if (result)
        *result = s.result;
    const auto part = ZipArchive(s.copy).read(QString::fromUtf8(name));
    EXPECT_TRUE(part);
    // A missing part gives an empty array after a failed expectation, so the caller's comparison
    // still runs.
    return part.value_or(QByteArray());
}

TEST(BlockOutsideCalls, RenamesEveryCallThatCanReachOutsideAndNothingElse)
{
    struct Case {
        const char* formula;
        const char* expected;
        int calls;
    };
    // The cases show the rule: TABULO.BLOCKED. goes right before the function name, after any
    // prefix such as _xlfn., and the name is upper-cased; white space before the parenthesis,
    // including CR, LF, tab and a UTF-8 non-breaking space, still makes a call, while longer
    // names, sheet names, text in quotes and names already blocked stay as they are.
    const Case cases[] = {
        {"_xlfn.WEBSERVICE(\"http://h/a\")", "_xlfn.TABULO.BLOCKED.WEBSERVICE(\"http://h/a\")", 1},
        {"WEBSERVICE (A1)", "TABULO.BLOCKED.WEBSERVICE (A1)", 1},
        {"webservice(A1)", "TABULO.BLOCKED.WEBSERVICE(A1)", 1},
        {"_xlfn.FILTERXML(_xlfn.WEBSERVICE(A1),\"//a\")",
         "_xlfn.TABULO.BLOCKED.FILTERXML(_xlfn.TABULO.BLOCKED.WEBSERVICE(A1),\"//a\")", 2},
        {"_xlfn._xlws.WEBSERVICE(A1)", "_xlfn._xlws.TABULO.BLOCKED.WEBSERVICE(A1)", 1},
        {"com.sun.star.sheet.addin.Web.Indirect(A1)", "com.sun.star.sheet.addin.Web.TABULO.BLOCKED.INDIRECT(A1)", 1},
        {"INDIRECT(\"'file:///etc/passwd'#$Sheet1.A1\")", "TABULO.BLOCKED.INDIRECT(\"'file:///etc/passwd'#$Sheet1.A1\")", 1},
        {"SUM(1,Dde(\"soffice\";\"x\";\"A1\"))", "SUM(1,TABULO.BLOCKED.DDE(\"soffice\";\"x\";\"A1\"))", 1},
        {"1+INDIRECT\r\n\t(B$2)", "1+TABULO.BLOCKED.INDIRECT\r\n\t(B$2)", 1},
        {"-indirect\xC2\xA0(A1)", "-TABULO.BLOCKED.INDIRECT\xC2\xA0(A1)", 1},
        {"IF(A1,\"x\",INDIRECT(B1))&INDIRECT(B2)", "IF(A1,\"x\",TABULO.BLOCKED.INDIRECT(B1))&TABULO.BLOCKED.INDIRECT(B2)", 2},
        // Names that merely contain one of the words, or the word without a call.
        {"MYWEBSERVICE(A1)", "MYWEBSERVICE(A1)", 0},
        {"WEBSERVICES(A1)+_DDE(1)+DDE2(1)+INDIRECT.EXT(1)", "WEBSERVICES(A1)+_DDE(1)+DDE2(1)+INDIRECT.EXT(1)", 0},
        {"'INDIRECT'!A1+INDIRECT!B2", "'INDIRECT'!A1+INDIRECT!B2", 0},
        {"A1&\"WEBSERVICE\"", "A1&\"WEBSERVICE\"", 0},
        {"HYPERLINK(\"http://h\",\"x\")", "HYPERLINK(\"http://h\",\"x\")", 0},
        // A copy sanitized again stays as it is.
        {"_xlfn.TABULO.BLOCKED.WEBSERVICE(A1)", "_xlfn.TABULO.BLOCKED.WEBSERVICE(A1)", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        // The count starts at -1, so a call that never sets it fails even the cases that expect 0.
        int calls = -1;
        EXPECT_EQ(blockOutsideCalls(QByteArrayView(c.formula), &calls), QByteArray(c.expected));
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(PackageSanitizer, FormulasReachingOutsideAreFrozenOrMadeErrorsWhereverTheyAre)
{
    struct Case {
        const char* what;
        QByteArray name;
        QByteArray in;
        QByteArray out;
        int formulas;
        int frozen;
    };
    // The call is XML-escaped here as it sits in a part, but the renamed form has plain quotes,
    // since the expected element text is written back unescaped; the defined name in an attribute
    // keeps &quot;.
    const QByteArray ws = "_xlfn.WEBSERVICE(&quot;http://h/x&quot;)";
    const QByteArray blocked = "_xlfn.TABULO.BLOCKED.WEBSERVICE(\"http://h/x\")";
    // formulas counts the formulas rewritten, and frozen counts the cells whose formula was
    // dropped for the stored result; without a result, or for a shared formula's first cell whose
    // ref covers other cells, the renamed formula stays, so the office computes an unknown
    // function.
    const Case cases[] = {
        {"a stored text result stays, without its formula", "xl/worksheets/sheet1.xml",
         sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><f>" + ws + "</f><v>STORED</v></c><c r=\"B1\"><v>2</v></c></row>"),
         sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>STORED</v></c><c r=\"B1\"><v>2</v></c></row>"), 1, 1},
        {"no stored result: an unknown function", "xl/worksheets/sheet1.xml",
         sheet("<row r=\"1\"><c r=\"A1\"><f>" + ws + "</f></c></row>"),
         sheet("<row r=\"1\"><c r=\"A1\"><f>" + blocked + "</f></c></row>"), 1, 0},
        {"a shared formula's first cell keeps its renamed formula", "xl/worksheets/sheet1.xml",
         sheet("<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">INDIRECT(B1)</f><v>1</v></c></row>"),
         sheet("<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">TABULO.BLOCKED.INDIRECT(B1)</f><v>1</v></c></row>"), 1, 0},
        {"references, CDATA and comments are read as the office reads them", "xl/worksheets/sheet1.xml",
         sheet("<row r=\"1\"><c r=\"A1\"><f>&#87;EBSERVICE(A2)</f></c><c r=\"B1\"><f><![CDATA[DDE(\"a\";\"b\";\"c\")]]></f></c>"
               "<c r=\"C1\"><f>WEB<!-- split -->SERVICE(A2)<?pi x?></f></c></row>"),
         sheet("<row r=\"1\"><c r=\"A1\"><f>TABULO.BLOCKED.WEBSERVICE(A2)</f></c><c r=\"B1\"><f>TABULO.BLOCKED.DDE(\"a\";\"b\";\"c\")</f></c>"
               "<c r=\"C1\"><f>TABULO.BLOCKED.WEBSERVICE(A2)</f></c></row>"), 3, 0},
        {"prefixed elements of validations and conditional formats", "xl/worksheets/sheet1.xml",
         sheet("", "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" priority=\"1\"><formula>INDIRECT(\"A\"&amp;ROW())&gt;1</formula></cfRule></conditionalFormatting>"
                   "<extLst><ext><x14:dataValidations xmlns:x14=\"x14\" xmlns:xm=\"xm\"><x14:dataValidation><x14:formula1>\n<xm:f>INDIRECT(A1)</xm:f>\n</x14:formula1></x14:dataValidation></x14:dataValidations></ext></extLst>"),
         sheet("", "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" priority=\"1\"><formula>TABULO.BLOCKED.INDIRECT(\"A\"&amp;ROW())&gt;1</formula></cfRule></conditionalFormatting>"
                   "<extLst><ext><x14:dataValidations xmlns:x14=\"x14\" xmlns:xm=\"xm\"><x14:dataValidation><x14:formula1>\n<xm:f>TABULO.BLOCKED.INDIRECT(A1)</xm:f>\n</x14:formula1></x14:dataValidation></x14:dataValidations></ext></extLst>"), 2, 0},
        {"defined names, in text and in an external book's attribute", "xl/workbook.xml",
         declaration + "<workbook><definedNames><definedName name=\"a\">_xlfn.FILTERXML(WEBSERVICE(Sheet1!$A$1),\"//x\")</definedName>"
                       "<definedName name=\"b\" refersTo=\"=INDIRECT(&quot;x&quot;)\"/></definedNames></workbook>",
         declaration + "<workbook><definedNames><definedName name=\"a\">_xlfn.TABULO.BLOCKED.FILTERXML(TABULO.BLOCKED.WEBSERVICE(Sheet1!$A$1),\"//x\")</definedName>"
                       "<definedName name=\"b\" refersTo=\"=TABULO.BLOCKED.INDIRECT(&quot;x&quot;)\"/></definedNames></workbook>", 2, 0},
        {"a chart's series", "xl/charts/chart1.xml",
         declaration + "<c:chartSpace xmlns:c=\"c\"><c:ser><c:val><c:numRef><c:f>INDIRECT(\"Sheet1!A1:A3\")</c:f><c:numCache/></c:numRef></c:val></c:ser></c:chartSpace>",
         declaration + "<c:chartSpace xmlns:c=\"c\"><c:ser><c:val><c:numRef><c:f>TABULO.BLOCKED.INDIRECT(\"Sheet1!A1:A3\")</c:f><c:numCache/></c:numRef></c:val></c:ser></c:chartSpace>", 1, 0},
        {"markup after more white space than the sniffed start", "xl/worksheets/sheet2.xml",
         QByteArray(3000, ' ') + "<worksheet><sheetData><row><c><f>INDIRECT(A1)</f></c></row></sheetData></worksheet>",
         QByteArray(3000, ' ') + "<worksheet><sheetData><row><c><f>TABULO.BLOCKED.INDIRECT(A1)</f></c></row></sheetData></worksheet>", 1, 0},
        {"a document type is dropped, and its entities with it", "xl/sharedStrings.xml",
         declaration + "<!DOCTYPE sst [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY g \"]>\">]><sst><si><t>&e;</t></si></sst>",
         declaration + "<sst><si><t>&e;</t></si></sst>", 0, 0},
    };
    // The cases cover formulas in cells, conditional formats, prefixed validation elements,
    // defined names, charts, a part whose markup starts after 3000 spaces, and a doctype whose
    // entities are dropped, leaving &e; undefined. Character references, CDATA, comments and
    // processing instructions are resolved before matching.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackageSanitizing result;
        EXPECT_EQ(filtered(c.name, c.in, &result), c.out);
        EXPECT_EQ(result.formulas, c.formulas);
        EXPECT_EQ(result.frozenCells, c.frozen);
    }
}

TEST(PackageSanitizer, TextOutsideFormulaElementsIsCopiedWithItsOwnBytes)
{
    const QByteArray strings = declaration + "<sst xmlns=\"" + mainNs + "\"><si><t>=WEBSERVICE(\"http://h/x\")</t></si>"
                               "<si><t>INDIRECT(A1)</t></si></sst>";
    const QByteArray cells = sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>=INDIRECT(A2)</t></is></c>"
                                   "<c r=\"B1\"><f>SUM(A2:A3)</f><v>3</v></c></row>");
    // The sheet is stored, not deflated, so untouched entries of both kinds are covered.
    const QByteArray package = packageOf({{"xl/sharedStrings.xml", strings}, {"xl/worksheets/sheet1.xml", cells, false}});
    const Sanitized s = sanitize(package);
    ASSERT_TRUE(s.result.ok());
    const ZipArchive copy(s.copy);
    EXPECT_EQ(copy.read("xl/sharedStrings.xml"), strings);
    EXPECT_EQ(copy.read("xl/worksheets/sheet1.xml"), cells);
    // Formula-like text in shared strings and inline strings is plain text: nothing is rewritten
    // or counted, and the copy must equal the package byte for byte.
    EXPECT_EQ(s.result.formulas, 0);
    // Parts that need no change keep their compressed bytes: the copy is the same archive.
    EXPECT_EQ(s.copy, package);
}

TEST(PackageSanitizer, EveryExternalTargetBecomesInertAndKeepsItsIdAndType)
{
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    struct Link {
        const char* id;
        const char* type;
        const char* target;
        const char* mode;
        const char* expected;
    };
    // Every target marked External becomes #, whatever its scheme or quote style. rId7 has no mode
    // but names a file: scheme, so it is cut too. The relative drawing target stays, and rId9's #
    // stays #.
    const Link links[] = {
        {"rId1", "image", "http://127.0.0.1:9/picture.png", " TargetMode=\"External\"", "#"},
        {"rId2", "image", "file:///tmp/canary/picture.png", " TargetMode=\"External\"", "#"},
        {"rId3", "externalLinkPath", "../other.xlsx", " TargetMode=\"External\"", "#"},
        {"rId4", "oleObject", "\\\\server\\share\\book.xlsx", " TargetMode='External'", "#"},
        {"rId5", "hyperlink", "vnd.sun.star.script:Standard.Module1.Attack?language=Basic&amp;location=application",
         " TargetMode=\"External\"", "#"},
        {"rId6", "hyperlink", "https://example.org/", " TargetMode=\"External\"", "#"},
        // Internal by its mode, yet naming a scheme: the office must not be trusted with it.
        {"rId7", "image", "file:///etc/passwd", "", "#"},
        {"rId8", "drawing", "../drawings/drawing1.xml", "", "../drawings/drawing1.xml"},
        {"rId9", "hyperlink", "#", " TargetMode=\"External\"", "#"},
    };
    // The relationships are built from the table so that each one's expected attributes can be
    // checked in order.
    QByteArray rels = declaration + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const Link& l : links)
        rels += QByteArray("<Relationship Id=\"") + l.id + "\" Type=\"" + rel + l.type + "\" Target=\"" + l.target + "\"" + l.mode + "/>";
    rels += "</Relationships>";

    PackageSanitizing result;
    const QByteArray copy = filtered("xl/worksheets/_rels/sheet1.xml.rels", rels, &result);
    static const QRegularExpression relationship(QStringLiteral("<Relationship ([^>]*)/>"));
    // Matches come in document order, so the loop also requires the relationships to keep their
    // order, and the check after it requires that none was added.
    auto it = relationship.globalMatch(QString::fromUtf8(copy));
    for (const Link& l : links) {
        SCOPED_TRACE(l.id);
        ASSERT_TRUE(it.hasNext());
        const QString attributes = it.next().captured(1);
        EXPECT_TRUE(attributes.contains(QStringLiteral("Id=\"%1\"").arg(QLatin1String(l.id))));
        EXPECT_TRUE(attributes.contains(QStringLiteral("Type=\"%1%2\"").arg(QString::fromUtf8(rel), QLatin1String(l.type))));
        EXPECT_TRUE(attributes.contains(QStringLiteral("Target=\"%1\"").arg(QLatin1String(l.expected)))) << attributes.toStdString();
        // The mode is trimmed of its leading space and looked for as written, in either quote
        // style; the empty mode of the internal links matches any text.
        EXPECT_TRUE(attributes.contains(QLatin1String(l.mode).trimmed()));
    }
    EXPECT_FALSE(it.hasNext());
    // rId1 to rId4 and rId7 are counted as external links and the two hyperlinks with real targets
    // as hyperlinks; rId9, already #, counts in neither.
    EXPECT_EQ(result.externalLinks, 5);
    EXPECT_EQ(result.hyperlinks, 2);
}

TEST(PackageSanitizer, DdeLinksAndDataConnectionsLoseWhatTheyWouldFetch)
{
    const QByteArray dde = declaration + "<externalLink xmlns=\"" + mainNs + "\"><ddeLink ddeService=\"soffice\" ddeTopic=\"file:///tmp/c/dde.ods\">"
                           "<ddeItems><ddeItem name=\"A1\"><values><value><val>33</val></value></values></ddeItem></ddeItems></ddeLink></externalLink>";
    const QByteArray connections = declaration + "<connections xmlns=\"" + mainNs + "\"><connection id=\"1\" name=\"q\" type=\"4\" refreshOnLoad=\"1\">"
                                   "<webPr sourceData=\"1\" url=\"http://127.0.0.1:9/query\"/></connection>"
                                   "<connection id=\"2\" name=\"t\" type=\"6\"><textPr sourceFile=\"C:\\data.csv\"/></connection></connections>";
    PackageSanitizing result;
    // Only the DDE service and topic are emptied; the cached item and its value 33 stay in the
    // copy.
    EXPECT_EQ(filtered("xl/externalLinks/externalLink1.xml", dde, &result),
              QByteArray(dde).replace("soffice", "").replace("file:///tmp/c/dde.ods", ""));
    EXPECT_EQ(result.externalLinks, 1);
    EXPECT_EQ(filtered("xl/connections.xml", connections, &result),
              QByteArray(connections).replace("http://127.0.0.1:9/query", "").replace("C:\\data.csv", ""));
    // filtered overwrites result on each call, so this 2 counts the connections part alone: the
    // web query's url and the text import's source file.
    EXPECT_EQ(result.externalLinks, 2);
}

TEST(PackageSanitizer, TheVbaProjectIsLeftOutWithItsRelationshipsAndContentTypes)
{
    const QByteArray types = declaration + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                             "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>"
                             "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/>"
                             "<Override PartName=\"/xl/vbaProjectSignature.bin\" ContentType=\"application/vnd.ms-office.vbaProjectSignature\"/>"
                             "<Override PartName=\"/xl/hidden.dat\" ContentType=\"application/octet-stream\"/>"
                             "<Override PartName=\"/xl/printerSettings/printerSettings1.bin\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/>"
                             "</Types>";
    const QByteArray pkgRels = "http://schemas.openxmlformats.org/package/2006/relationships";
    const QByteArray workbookRels = declaration + "<Relationships xmlns=\"" + pkgRels + "\">"
                                    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                    "<Relationship Id=\"rId2\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" Target=\"vbaProject.bin\"/>"
                                    "<Relationship Id=\"rId3\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" Target=\"/xl/hidden.dat\"/>"
                                    "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/printerSettings\" Target=\"printerSettings/printerSettings1.bin\"/>"
                                    "</Relationships>";
    const QByteArray vbaRels = declaration + "<Relationships xmlns=\"" + pkgRels + "\"><Relationship Id=\"rId1\" "
                               "Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProjectSignature\" Target=\"vbaProjectSignature.bin\"/></Relationships>";
    const QByteArray cells = sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    const std::vector<Part> parts = {
        {"[Content_Types].xml", types},
        {"xl/workbook.xml", declaration + "<workbook/>"},
        {"xl/_rels/workbook.xml.rels", workbookRels},
        {"xl/worksheets/sheet1.xml", cells},
        {"xl/vbaProject.bin", QByteArray("\xD0\xCF\x11\xE0 macros", 10)},
        {"xl/_rels/vbaProject.bin.rels", vbaRels},
        {"xl/vbaProjectSignature.bin", "signature"},
        {"xl/hidden.dat", "a project under another name"},
        {"xl/printerSettings/printerSettings1.bin", "printer"},
        {"customUI/vbaData.xml", declaration + "<wne:vbaSuppData/>"},
        // A part whose content type, by its extension's default, is a VBA project's.
        {"xl/macros.bin", "another project"},
    };
    // sanitize is given every part at once, with the content types supplied here, so packageOf
    // adds no default one.
    const Sanitized s = sanitize(packageOf(parts));
    ASSERT_TRUE(s.result.ok()) << describePackageRefusal(*s.result.refusal).toStdString();
    // Six parts go: vbaProject.bin and its .rels, the signature, hidden.dat because a vbaProject
    // relationship names it, customUI/vbaData.xml, and macros.bin, whose type comes from the bin
    // default. printerSettings1.bin is also .bin but keeps its own override, so it stays.
    EXPECT_EQ(s.result.macroParts, 6);
    EXPECT_EQ(namesIn(s.copy), QStringList({"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                            "xl/worksheets/sheet1.xml", "xl/printerSettings/printerSettings1.bin"}));
    const ZipArchive copy(s.copy);
    EXPECT_EQ(copy.read("xl/worksheets/sheet1.xml"), cells);
    const QByteArray keptRels = copy.read("xl/_rels/workbook.xml.rels").value_or(QByteArray());
    EXPECT_TRUE(keptRels.contains("Id=\"rId1\"") && keptRels.contains("Id=\"rId4\"")) << keptRels.toStdString();
    // Both vbaProject relationships are removed, the one to vbaProject.bin and the one to
    // /xl/hidden.dat, while rId1 and rId4 stay.
    EXPECT_FALSE(keptRels.contains("vbaProject")) << keptRels.toStdString();

    // Every part left has a content type, and none is declared for a part that is gone.
    const QString keptTypes = QString::fromUtf8(copy.read("[Content_Types].xml").value_or(QByteArray()));
    static const QRegularExpression override(QStringLiteral("<Override PartName=\"/([^\"]+)\""));
    static const QRegularExpression byDefault(QStringLiteral("<Default Extension=\"([^\"]+)\""));
    QStringList overridden, defaults;
    for (auto it = override.globalMatch(keptTypes); it.hasNext();)
        overridden << it.next().captured(1);
    for (auto it = byDefault.globalMatch(keptTypes); it.hasNext();)
        defaults << it.next().captured(1);
    // Only the overrides of kept parts remain; those of the signature and of hidden.dat go with
    // their parts.
    EXPECT_EQ(overridden, QStringList({"xl/workbook.xml", "xl/printerSettings/printerSettings1.bin"}));
    // A kept part passes with its own override or with a default for the text after its last dot,
    // as sheet1.xml does by the xml default.
    for (const QString& name : namesIn(s.copy))
        EXPECT_TRUE(overridden.contains(name) || defaults.contains(name.section(QLatin1Char('.'), -1))) << name.toStdString();
}

// A package of one part of `size` bytes, made a chunk at a time so that it is never held
// whole; `chunk` gives the bytes from each offset.
QByteArray streamedPackage(const char* name, qint64 size, const std::function<QByteArray(qint64)>& chunk,
                           const std::vector<Part>& more = {})
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ZipWriter zip(&buffer);
    EXPECT_TRUE(zip.beginDeflated(QString::fromUtf8(name)));
    for (qint64 at = 0; at < size;) {
        // Each chunk is cut to what is left of size, so the last may be partial and the entry
        // inflates to exactly size bytes.
        const QByteArray bytes = chunk(at).left(size - at);
        EXPECT_TRUE(zip.writeDeflated(bytes));
        at += bytes.size();
    }
    EXPECT_TRUE(zip.endDeflated());
    // The content types and any extra parts are stored with addBytes after the streamed part, so
    // the big part is the archive's first entry.
    EXPECT_TRUE(zip.addBytes("[Content_Types].xml", contentTypes));
    for (const Part& p : more)
        EXPECT_TRUE(zip.addBytes(QString::fromUtf8(p.name), p.bytes));
    EXPECT_TRUE(zip.finish()) << zip.errorString().toStdString();
    return buffer.data();
}

TEST(PackageSanitizer, BombsAreRefusedWhileTheyInflateWithTheLimitNamed)
{
    const QByteArray zeros(1 << 20, '\0');
    // 200 MiB of zeros, deflated in 1 MiB chunks; the packed package must stay under 1 MiB, far
    // past the default ratio of 100 named in the expected message.
    const QByteArray bomb = streamedPackage("xl/worksheets/sheet1.xml", qint64(200) << 20, [&](qint64) { return zeros; });
    ASSERT_LT(bomb.size(), 1 << 20);
    // A part a little under the ratio, repeated: each passes, together they do not.
    QByteArray varied;
    // About 300 KiB of comma-separated numbers, compressible enough to pass the ratio on its own.
    // Six copies make about 1.8 MiB: three come to about 0.9 MiB and four to about 1.2 MiB, so
    // under a 1 MiB limit the fourth, xl/part3.csv, is the part named.
    for (int i = 0; varied.size() < 300 * 1024; ++i)
        varied += QByteArray::number(qint64(i) * 2654435761u % 1000003) + ',';
    std::vector<Part> many;
    for (int i = 0; i < 6; ++i)
        many.push_back({"xl/part" + QByteArray::number(i) + ".csv", varied});
    QByteArray sum = "0";
    // One formula of about 1.4 MiB, over the 1 MiB formula limit used below and under the 2 MiB
    // one used later.
    for (qint64 i = 0; sum.size() < 1400 * 1024; ++i)
        sum += '+' + QByteArray::number(i * 2654435761u % 1000003);
    const QByteArray longFormula = sheet("<row r=\"1\"><c r=\"A1\"><f>" + sum + "</f></c></row>");

    struct Case {
        const char* what;
        QByteArray package;
        PackageLimits limits;
        PackageRefusalReason reason;
        const char* part;
        const char* message;
    };
    PackageLimits few;
    // The six parts plus the added content types make seven entries, over five; that refusal names
    // no part, so its part is empty.
    few.maxEntries = 5;
    PackageLimits small;
    small.maxUnpackedBytes = 1 << 20;
    PackageLimits shortFormulas;
    shortFormulas.maxFormulaBytes = 1 << 20;
    const Case cases[] = {
        {"one part of 200 MB of zeros", bomb, {}, PackageRefusalReason::TooCompressed, "xl/worksheets/sheet1.xml",
         "its part xl/worksheets/sheet1.xml unpacks to more than 100 times its packed size (the limit set by --max-zip-ratio)"},
        {"more parts than allowed", packageOf(many), few, PackageRefusalReason::TooManyEntries, "",
         "it holds more than 5 parts (the limit set by --max-zip-entries)"},
        {"more bytes than allowed, in all", packageOf(many), small, PackageRefusalReason::TooLarge, "xl/part3.csv",
         "its parts unpack to more than 1 MiB (the limit set by --max-unpacked)"},
        {"a formula longer than allowed", packageOf({{"xl/worksheets/sheet1.xml", longFormula}}), shortFormulas,
         PackageRefusalReason::FormulaTooLong, "xl/worksheets/sheet1.xml",
         "its part xl/worksheets/sheet1.xml holds a formula or element longer than 1 MiB (the limit set by --max-formula)"},
    };
    // The option names only shape the message, each limit being named as the given option.
    const PackageLimitNames names{"--max-zip-entries", "--max-unpacked", "--max-zip-ratio", "--max-formula"};
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file route is used so that a refused copy can be checked for: the input file is
        // rewritten, and the copy path is reused for each case.
        QFile package(temp.filePath("package.xlsx"));
        ASSERT_TRUE(package.open(QIODevice::WriteOnly));
        package.write(c.package);
        package.close();
        const QString copy = temp.filePath("copy.xlsx");
        const PackageSanitizing result = sanitizePackageFile(package.fileName(), copy, c.limits);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.refusal->reason, c.reason);
        EXPECT_EQ(result.refusal->part, QString::fromUtf8(c.part));
        EXPECT_EQ(describePackageRefusal(*result.refusal, names), QString::fromUtf8(c.message));
        EXPECT_FALSE(QFile::exists(copy)) << "a refused copy is not left behind";
    }
    // Without option names the limits are told as the program's own.
    const PackageSanitizing refused = sanitize(bomb).result;
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(describePackageRefusal(*refused.refusal),
              "its part xl/worksheets/sheet1.xml unpacks to more than 100 times its packed size");
    // Within the bounds the same parts pass.
    EXPECT_TRUE(sanitize(packageOf(many)).result.ok());
    PackageLimits roomy;
    roomy.maxFormulaBytes = 2 << 20;
    EXPECT_TRUE(sanitize(packageOf({{"xl/worksheets/sheet1.xml", longFormula}}), roomy).result.ok());
}

TEST(PackageSanitizer, DamagedAndUnreadablePackagesAreRefusedWithTheirCause)
{
    const QByteArray good = packageOf({{"xl/a.xml", declaration + "<a>" + QByteArray("text ").repeated(100) + "</a>", false}});
    QByteArray badChecksum = good;
    // The 30-byte local header and the 8-byte name put the stored text just ahead, and flipping a
    // bit 60 bytes into it changes content that the checksum rejects, as the expected message
    // says.
    badChecksum[30 + 8 + 60] = char(badChecksum[30 + 8 + 60] ^ 1);
    QByteArray lyingSize = good;
    const qsizetype directory = lyingSize.indexOf("PK\x01\x02");
    // Offset 24 of a central directory entry holds the uncompressed size; raising it by one makes
    // the entry claim a byte it lacks, reported as cut short.
    lyingSize[directory + 24] = char(lyingSize[directory + 24] + 1);
    // UTF-16 is shown by its byte order mark and UTF-7 by its declaration; both are refused as
    // unsupported rather than read.
    const QByteArray utf16 = packageOf({{"xl/worksheets/sheet1.xml", QByteArray("\xFF\xFE<\0w\0/\0>\0", 10)}});
    const QByteArray utf7 = packageOf({{"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><w/>"}});
    // Names that differ only in case are the same part, and the message names the second one as
    // written.
    const QByteArray twice = packageOf({{"xl/a.xml", "<a/>"}, {"XL/A.xml", "<a/>"}});
    // A valid zip without [Content_Types].xml, refused as unsupported rather than damaged.
    QBuffer odf;
    odf.open(QIODevice::ReadWrite);
    ZipWriter odfZip(&odf);
    odfZip.addBytes("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
    odfZip.addBytes("content.xml", "<office:document-content/>");
    odfZip.finish();
    const QByteArray opendocument = odf.data();
    struct Case {
        const char* what;
        QByteArray package;
        PackageRefusalReason reason;
        const char* message;
    };
    const Case cases[] = {
        {"not a zip", "just text", PackageRefusalReason::Damaged, "it is not a zip package"},
        {"a changed byte", badChecksum, PackageRefusalReason::Damaged, "it is damaged: its part xl/a.xml fails its checksum"},
        {"a size that lies", lyingSize, PackageRefusalReason::Damaged, "it is damaged: its part xl/a.xml is cut short"},
        {"UTF-16 markup", utf16, PackageRefusalReason::Unsupported,
         "its part xl/worksheets/sheet1.xml is written in UTF-16 or UTF-32, which this program does not read"},
        {"UTF-7 markup", utf7, PackageRefusalReason::Unsupported,
         "its part xl/worksheets/sheet1.xml is written in UTF-7, which this program does not read"},
        {"a part twice", twice, PackageRefusalReason::Damaged, "it is damaged: it holds the part XL/A.xml twice"},
        {"an OpenDocument file", opendocument, PackageRefusalReason::Unsupported,
         "it is not an Office Open XML package (it has no [Content_Types].xml)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PackageSanitizing result = sanitize(c.package).result;
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.refusal->reason, c.reason);
        EXPECT_EQ(describePackageRefusal(*result.refusal), QString::fromUtf8(c.message));
    }
    // The untampered original passes, so each refusal above comes from its one change.
    EXPECT_TRUE(sanitize(good).result.ok());
}

// VmHWM in /proc/self/status is the process's peak resident size in kB; the function gives -1 when
// the file or the line is absent.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

TEST(PackageSanitizer, ALargePartStreamsThroughInBoundedMemory)
{
    // 50 MB of rows, one formula in the middle to rewrite, so that the part is filtered
    // and deflated anew rather than copied as it was packed. Under AddressSanitizer, whose
    // quarantine makes the memory bound unmeasurable (below) and whose checks made the
    // 50 MB take over four minutes, 8 MB: the streaming is the same past a few chunks.
#if !defined(__SANITIZE_ADDRESS__)
    const qint64 size = qint64(50) << 20;
#else
    const qint64 size = qint64(8) << 20;
#endif
    const QByteArray rows = [] {
        QByteArray r;
        for (int i = 0; r.size() < 64 * 1024; ++i)
            r += "<row r=\"" + QByteArray::number(i) + "\"><c r=\"A" + QByteArray::number(i) + "\" s=\"1\"><v>" + QByteArray::number(i * 7) + "</v></c></row>";
        return r;
    }();
    // Half the size, rounded down to whole copies of rows; since every chunk after the head is one
    // rows block, the offset head size plus middle is reached exactly, and the call goes there.
    const qint64 middle = (size / 2 / rows.size()) * rows.size();
    const QByteArray head = declaration + "<worksheet><sheetData>";
    const QByteArray call = "<row r=\"0\"><c r=\"B1\"><f>INDIRECT(B2)</f></c></row>";
    // The chunk is a pure function of the offset, so the same sequence can be replayed below to
    // compute the expected checksum and size.
    const auto original = [&](qint64 at) { return at == 0 ? head : at == qint64(head.size()) + middle ? call : rows; };
    const QByteArray package = streamedPackage("xl/worksheets/sheet1.xml", size, original);

    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs resets the peak resident size, so the peak read after sanitizing
    // reflects that run; where this fails, the memory bound is not checked.
    const bool measured = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const qint64 before = peakResidentKiB();
    const Sanitized s = sanitize(package);
    const qint64 peak = peakResidentKiB();
    ASSERT_TRUE(s.result.ok()) << describePackageRefusal(*s.result.refusal).toStdString();
    EXPECT_EQ(s.result.formulas, 1);
    // AddressSanitizer keeps freed memory in quarantine, so its resident peak says nothing
    // of what the sanitizer holds.
#if !defined(__SANITIZE_ADDRESS__)
    if (measured && before > 0) {
        // The peak may grow by less than 48 MiB, less than the 50 MiB part alone, so neither the
        // inflated part nor its filtered copy can have been held whole.
        EXPECT_LT(peak - before, 48 * 1024) << "the part, its copy and the archives are about 50 MB each";
    }
#else
    (void)measured;
    (void)before;
    (void)peak;
#endif

    // The copy's part, inflated a chunk at a time, against the original with its call renamed.
    const QByteArray renamed = "<row r=\"0\"><c r=\"B1\"><f>TABULO.BLOCKED.INDIRECT(B2)</f></c></row>";
    // The expected CRC and size come from replaying the chunks with the one call swapped for its
    // renamed form, again never holding the part whole.
    uLong expectedCrc = crc32_z(0, nullptr, 0);
    qint64 expectedSize = 0;
    for (qint64 at = 0; at < size;) {
        QByteArray bytes = original(at).left(size - at);
        at += bytes.size();
        // The call arrives as a whole chunk because the chunk before it ends exactly where it
        // starts.
        if (bytes == call)
            bytes = renamed;
        expectedCrc = crc32_z(expectedCrc, reinterpret_cast<const Bytef*>(bytes.constData()), std::size_t(bytes.size()));
        expectedSize += bytes.size();
    }
    const ByteReader copy(s.copy);
    // In the first local header, offset 8 holds the method, 14 the CRC, 18 the compressed size, 22
    // the uncompressed size, and 26 and 28 the name and extra field lengths.
    ASSERT_EQ(copy.u32(0), 0x04034b50u);
    EXPECT_EQ(copy.u16(8), 8) << "deflated";
    EXPECT_EQ(copy.u32(14), quint32(expectedCrc));
    EXPECT_EQ(qint64(copy.u32(22)), expectedSize);
    // The recorded checksum is the one of the bytes the entry really inflates to.
    const QString name = QStringLiteral("xl/worksheets/sheet1.xml");
    const auto start = ZipArchive(s.copy).readStart(name, 4096);
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->startsWith(head));
    z_stream stream{};
    // Negative window bits select raw deflate, without a zlib header, which is how zip entries
    // store it.
    ASSERT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    const qint64 data = 30 + copy.u16(26) + copy.u16(28);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.copy.constData() + data));
    stream.avail_in = uInt(copy.u32(18));
    QByteArray out(1 << 20, Qt::Uninitialized);
    uLong crc = crc32_z(0, nullptr, 0);
    int status = Z_OK;
    // Inflates into one reused 1 MiB buffer, folding each output into the CRC until the stream
    // ends or errors, so the check never holds the part whole.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(out.constData()), std::size_t(out.size() - stream.avail_out));
    }
    EXPECT_EQ(status, Z_STREAM_END);
    EXPECT_EQ(qint64(stream.total_out), expectedSize);
    EXPECT_EQ(crc, expectedCrc);
    inflateEnd(&stream);
}

TEST(ZipWriterStreaming, DeflatedAndCopiedEntriesReadBack)
{
    QByteArray text;
    // About 3 MiB of repetitive cell tags, written in 100000-byte slices so the deflater gets many
    // separate writes.
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
        text += "<c r=\"A" + QByteArray::number(i) + "\"/>";
    QBuffer first;
    first.open(QIODevice::ReadWrite);
    ZipWriter zip(&first);
    ASSERT_TRUE(zip.beginDeflated("deflated.xml"));
    for (qsizetype at = 0; at < text.size(); at += 100000)
        ASSERT_TRUE(zip.writeDeflated(QByteArrayView(text).sliced(at, std::min<qsizetype>(100000, text.size() - at))));
    // While a deflated entry is open, addBytes fails, and the open entry can still be ended
    // normally.
    EXPECT_FALSE(zip.addBytes("between", "x")) << "no entry starts while one is open";
    ASSERT_TRUE(zip.endDeflated());
    ASSERT_TRUE(zip.addBytes("stored.txt", "stored"));
    // An entry begun and ended with no writes must read back as empty.
    ASSERT_TRUE(zip.beginDeflated("empty"));
    ASSERT_TRUE(zip.endDeflated());
    ASSERT_TRUE(zip.finish()) << zip.errorString().toStdString();
    EXPECT_FALSE(zip.addBytes("late", "x")) << "a finished archive takes no more entries";
    const ZipArchive archive(first.data());
    ASSERT_TRUE(archive.isValid());
    EXPECT_EQ(archive.read("deflated.xml"), text);
    EXPECT_EQ(archive.read("stored.txt"), QByteArray("stored"));
    EXPECT_EQ(archive.read("empty"), QByteArray());
    // The repetitive text must deflate to under a quarter of its size, which shows it was really
    // compressed.
    EXPECT_LT(first.size(), text.size() / 4);

    // Each entry's compressed bytes copied into another archive, as they were.
    const ByteReader bytes(first.data());
    QBuffer second;
    second.open(QIODevice::ReadWrite);
    ZipWriter copy(&second);
    qint64 at = 0;
    // Walks the three local headers in order: the data starts after the 30-byte header, the name
    // and the extra field, and the next header is taken to follow the compressed data directly.
    for (int i = 0; i < 3; ++i) {
        const qint64 nameLength = bytes.u16(at + 26);
        const qint64 data = at + 30 + nameLength + bytes.u16(at + 28);
        // Compressed takes the method, the CRC and the uncompressed size from the local header,
        // and the compressed bytes are passed unchanged as the view.
        const ZipWriter::Compressed entry{bytes.u16(at + 8), bytes.u32(at + 14), bytes.u32(at + 22)};
        const QString name = QString::fromUtf8(bytes.sub(at + 30, nameLength).view());
        ASSERT_TRUE(copy.addCompressed("copy/" + name, entry, bytes.sub(data, bytes.u32(at + 18)).view())) << copy.errorString().toStdString();
        at = data + bytes.u32(at + 18);
    }
    // A stored entry's bytes must be its size.
    EXPECT_FALSE(copy.addCompressed("short", ZipWriter::Compressed{0, 0, 10}, "abc"));
    ASSERT_TRUE(copy.finish()) << copy.errorString().toStdString();
    const ZipArchive copied(second.data());
    EXPECT_EQ(copied.read("copy/deflated.xml"), text);
    EXPECT_EQ(copied.read("copy/stored.txt"), QByteArray("stored"));
    EXPECT_EQ(copied.read("copy/empty"), QByteArray());
}

TEST(PackageSanitizer, CorpusWorkbooksKeepEveryPartButTheirMacros)
{
    const QDir corpus(QStringLiteral(TABULO_CORPUS_DIR));
    // Every package-based workbook in the corpus directory set at build time is sanitized, .xlsb
    // included; the count and the one known macro workbook stop an empty or wrong directory from
    // passing.
    const QStringList files = corpus.entryList({"*.xlsx", "*.xlsm", "*.xlsb", "*.xlam"}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 10);
    ASSERT_TRUE(files.contains("57181.xlsm"));
    // Matches a part in any folder whose file name starts with vbaProject or is vbaData.xml, in
    // any case.
    static const QRegularExpression macroPart(QStringLiteral("(^|/)(vbaProject[^/]*|vbaData\\.xml)$"),
                                              QRegularExpression::CaseInsensitiveOption);
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString copyPath = temp.filePath("copy");
        const PackageSanitizing result = sanitizePackageFile(corpus.filePath(file), copyPath);
        ASSERT_TRUE(result.ok()) << describePackageRefusal(*result.refusal).toStdString();
        QFile original(corpus.filePath(file)), copyFile(copyPath);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copyFile.open(QIODevice::ReadOnly));
        const QByteArray originalBytes = original.readAll(), copyBytes = copyFile.readAll();
        const ZipArchive before(originalBytes), after(copyBytes);
        ASSERT_TRUE(after.isValid());
        int macros = 0;
        // Names come from the original's directory: each macro part must be gone, and every other
        // part must be present and, unless allowed to change, identical once inflated.
        for (const QString& name : namesIn(originalBytes)) {
            SCOPED_TRACE(name.toStdString());
            if (macroPart.match(name).hasMatch()) {
                ++macros;
                EXPECT_FALSE(after.contains(name));
                continue;
            }
            ASSERT_TRUE(after.contains(name));
            const auto was = before.read(name);
            const auto is = after.read(name);
            ASSERT_TRUE(was && is);
            // The corpus reaches nothing outside: only the relationships and content types
            // of a project left out, and links cut, may differ.
            const bool mayChange = (macros > 0 || result.macroParts > 0) && (name.endsWith(".rels") || name == "[Content_Types].xml");
            const bool linksCut = result.externalLinks + result.hyperlinks > 0 && name.endsWith(".rels");
            if (!mayChange && !linksCut) {
                EXPECT_EQ(*is, *was);
            }
        }
        EXPECT_EQ(result.macroParts, macros);
        // The corpus holds no formula that reaches outside, and the binary-workbook flag follows
        // the .xlsb extension.
        EXPECT_EQ(result.formulas, 0);
        EXPECT_EQ(result.binaryWorkbook, file.endsWith(".xlsb"));
        if (file == "57181.xlsm") {
            EXPECT_GE(macros, 1);
            // value_or supplies text that holds the word, so a missing part fails these checks
            // instead of passing them.
            EXPECT_FALSE(after.read("xl/_rels/workbook.xml.rels").value_or("vbaProject").contains("vbaProject"));
            EXPECT_FALSE(after.read("[Content_Types].xml").value_or("vbaProject.bin").contains("/xl/vbaProject.bin"));
        }
    }
}

} // namespace
