// What kind of file a workbook really is, told from its bytes, and whether its name may be
// opened as such and with which of the office's filters.

#include "SheetKindsTestSupport.h"

#include "formats/WorkbookKind.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

using namespace tabulo;
using namespace tabulo::test;

namespace {

using Kind = WorkbookKind;

// Spells each kind as its enumerator so a failed expectation prints names, not numbers. "?" comes
// back only for a value that none of the cases lists.
const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Unknown: return "Unknown";
    case Kind::Empty: return "Empty";
    case Kind::OfficeWorkbook: return "OfficeWorkbook";
    case Kind::OfficeMacroWorkbook: return "OfficeMacroWorkbook";
    case Kind::OfficeTemplate: return "OfficeTemplate";
    case Kind::OfficeMacroTemplate: return "OfficeMacroTemplate";
    case Kind::OfficeAddIn: return "OfficeAddIn";
    case Kind::OfficeBinaryWorkbook: return "OfficeBinaryWorkbook";
    case Kind::EncryptedPackage: return "EncryptedPackage";
    case Kind::BiffWorkbook: return "BiffWorkbook";
    case Kind::BiffBook: return "BiffBook";
    case Kind::BiffStream: return "BiffStream";
    case Kind::OpenDocumentSpreadsheet: return "OpenDocumentSpreadsheet";
    case Kind::OpenDocument: return "OpenDocument";
    case Kind::FlatOpenDocument: return "FlatOpenDocument";
    case Kind::OtherPackage: return "OtherPackage";
    case Kind::OtherCompoundFile: return "OtherCompoundFile";
    case Kind::DamagedPackage: return "DamagedPackage";
    case Kind::DamagedCompoundFile: return "DamagedCompoundFile";
    case Kind::Html: return "Html";
    case Kind::Rtf: return "Rtf";
    case Kind::Svg: return "Svg";
    case Kind::Xml: return "Xml";
    case Kind::Text: return "Text";
    }
    return "?";
}

// Compares kinds through their names, so gtest's failure message shows both kinds readably.
#define KIND_EQ(actual, expected) EXPECT_STREQ(kindName(actual), kindName(expected))

// The relationship types that mark a package's main part: the transitional form and the strict
// form. The media types after them sort a main part into the workbook kinds, with a
// word-processing main type and a worksheet part type as ones that name no workbook.
const char* const transitionalOffice
    = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
const char* const strictOffice = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
const char* const sheetMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
const char* const macroMain = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
const char* const templateMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
const char* const macroTemplateMain = "application/vnd.ms-excel.template.macroEnabled.main+xml";
const char* const addInMain = "application/vnd.ms-excel.addin.macroEnabled.main+xml";
const char* const binaryMain = "application/vnd.ms-excel.sheet.binary.macroEnabled.main";
const char* const documentMain = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
const char* const worksheetPart = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// The core-properties relationship comes first and the one under test second, so the main part is
// not simply the first relationship listed. type and target are pasted in without escaping and
// must hold no quote or markup.
QByteArray rootRelationships(const char* type, const char* target)
{
    return QByteArray("<?xml version=\"1.0\"?><Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
                      "metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                      "<Relationship Id=\"rId1\" Type=\"")
        + type + "\" Target=\"" + target + "\"/></Relationships>";
}

// Content types of Override parts (name, type) and Default extensions (extension, type).
QByteArray contentTypes(const std::vector<std::pair<const char*, const char*>>& overrides,
                        const std::vector<std::pair<const char*, const char*>>& defaults = {},
                        const QByteArray& padding = {})
{
    // The Default for the xml extension always comes first. Any defaults passed in follow it, so a
    // bin default in a case types parts that no Override names.
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>");
    for (const auto& [extension, type] : defaults)
        xml += QByteArray("<Default Extension=\"") + extension + "\" ContentType=\"" + type + "\"/>";
    // Padding sits between the defaults and the overrides, so it pushes every Override further
    // into the XML. The 16-byte comment repeated 80 * 1024 times is 1,310,720 bytes, past the
    // 1,048,576 of a MiB, while its left 64 * 1024 bytes stay well inside.
    xml += padding;
    for (const auto& [part, type] : overrides)
        xml += QByteArray("<Override PartName=\"") + part + "\" ContentType=\"" + type + "\"/>";
    return xml + "</Types>";
}

// A package of content types and root relationships, with its main part if it has a name.
QByteArray package(const QByteArray& types, const QByteArray& relationships, const char* mainPart = "xl/workbook.xml")
{
    // The content types are always the first entry. The damaged-inflation case relies on that to
    // find the first data byte of this entry.
    std::vector<std::pair<QByteArray, QByteArray>> entries{{"[Content_Types].xml", types}};
    if (!relationships.isEmpty())
        entries.push_back({"_rels/.rels", relationships});
    if (*mainPart)
        entries.push_back({mainPart, "<workbook/>"});
    return zipOf(entries, true);
}

// The usual workbook package: the given main type on xl/workbook.xml, a worksheet override that is
// no main type, and a transitional relationship to the main part.
QByteArray workbookPackage(const char* mainType)
{
    return package(contentTypes({{"/xl/workbook.xml", mainType}, {"/xl/worksheets/sheet1.xml", worksheetPart}}),
                   rootRelationships(transitionalOffice, "xl/workbook.xml"));
}

// A version 3 compound file of one sector of its table, one of its directory, and these
// streams, each empty, or the first one claiming sectors past the file's end: only the
// directory tells the kinds.
QByteArray compoundFileOf(const std::vector<QString>& streams, quint32 firstStreamSize = 0)
{
    // The three chain markers of the allocation table. tableSector marks a sector that holds the
    // table itself; endOfChain ends a chain; freeSector marks an unused sector or a missing
    // directory link.
    constexpr quint32 freeSector = 0xFFFFFFFF, endOfChain = 0xFFFFFFFE, tableSector = 0xFFFFFFFD;
    // Three 512-byte sectors, in order: the header, the allocation table at offset 512, and the
    // directory at offset 1024.
    QByteArray file(512 * 3, '\0');
    char* header = file.data();
    // The compound file signature. The signature with nothing after it is told as a damaged
    // compound file in the cases below.
    memcpy(header, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The version and layout fields of a version 3 file, whose sectors are 512 bytes, as the
    // offsets used here assume.
    qToLittleEndian<quint16>(0x003E, header + 24);
    qToLittleEndian<quint16>(3, header + 26);
    qToLittleEndian<quint16>(0xFFFE, header + 28);
    qToLittleEndian<quint16>(9, header + 30);
    qToLittleEndian<quint16>(6, header + 32);
    qToLittleEndian<quint32>(1, header + 44);    // sectors of the table
    qToLittleEndian<quint32>(1, header + 48);    // the directory's first sector
    qToLittleEndian<quint32>(4096, header + 56); // streams below this size are in the mini stream
    // The other two chains the header can point to are empty, so the directory is the only
    // structure read beyond the table.
    qToLittleEndian<quint32>(endOfChain, header + 60);
    qToLittleEndian<quint32>(endOfChain, header + 68);
    // The first slot of the header's list of table sectors names sector 0. The other 108 of its
    // 109 slots are marked free.
    qToLittleEndian<quint32>(0, header + 76);
    for (int i = 1; i < 109; ++i)
        qToLittleEndian<quint32>(freeSector, header + 76 + 4 * i);
    char* table = file.data() + 512;
    // 128 four-byte entries fill the 512-byte table. Sector 0 is marked as table, sector 1 (the
    // directory) is a one-sector chain, and every other sector is free.
    for (int i = 0; i < 128; ++i)
        qToLittleEndian<quint32>(i == 0 ? tableSector : i == 1 ? endOfChain : freeSector, table + 4 * i);
    // The root, then the streams, each the right sibling of the one before.
    char* directory = file.data() + 1024;
    const auto entry = [&](int index, const QString& name, quint8 type, quint32 child, quint32 right,
                           quint32 size = 0) {
        // Directory entries are 128 bytes each, so four fit the one directory sector.
        char* at = directory + 128 * index;
        // The name is written as little-endian UTF-16. Its length field counts bytes including a
        // terminator: "Workbook" has 8 characters, giving 2 * (8 + 1) = 18.
        for (qsizetype i = 0; i < name.size(); ++i)
            qToLittleEndian<quint16>(name.at(i).unicode(), at + 2 * i);
        qToLittleEndian<quint16>(quint16(2 * (name.size() + 1)), at + 64);
        // The type byte is 5 for the root and 2 for a stream, as the calls below pass it. The left
        // sibling is always free, so the streams form a chain of right siblings.
        at[66] = char(type);
        at[67] = 1;
        qToLittleEndian<quint32>(freeSector, at + 68);
        qToLittleEndian<quint32>(right, at + 72);
        qToLittleEndian<quint32>(child, at + 76);
        // A non-empty stream starts at sector 7. A three-sector file has only sectors 0 to 2, so
        // its sectors lie past the end and only its directory entry can be read.
        qToLittleEndian<quint32>(size == 0 ? endOfChain : 7, at + 116);
        qToLittleEndian<quint32>(size, at + 120);
    };
    // The root plus at most three streams fill the four entries of the single directory sector.
    Q_ASSERT(streams.size() <= 3);
    // The root's child is the first stream at index 1. With no streams it points nowhere, which
    // gives the empty compound file case.
    entry(0, QStringLiteral("Root Entry"), 5, streams.empty() ? freeSector : 1, freeSector);
    for (std::size_t i = 0; i < streams.size(); ++i)
        entry(int(i) + 1, streams[i], 2, freeSector, i + 1 < streams.size() ? quint32(i) + 2 : freeSector,
              i == 0 ? firstStreamSize : 0);
    return file;
}

QByteArray utf16(const QString& text, bool bigEndian)
{
    // A byte-order mark first, FE FF for big-endian and FF FE for little-endian, so a reader can
    // tell the order.
    QByteArray bytes(bigEndian ? "\xFE\xFF" : "\xFF\xFE");
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
        // Each UTF-16 unit becomes two bytes in the chosen order. "Ä" (0xC4) gives C4 00
        // little-endian and 00 C4 big-endian.
        bytes += bigEndian ? QByteArray(1, high) + low : QByteArray(1, low) + high;
    }
    return bytes;
}

// A BIFF-style record: a little-endian 16-bit type, a 16-bit body length, then the body.
// record(0x0409, six zero bytes) is 10 bytes long, so left(8) cuts into its body.
QByteArray record(quint16 type, const QByteArray& body)
{
    QByteArray r(4, '\0');
    qToLittleEndian<quint16>(type, r.data());
    qToLittleEndian<quint16>(quint16(body.size()), r.data() + 2);
    return r + body;
}

QByteArray randomBytes(int size, quint32 seed)
{
    // Seeded, so the same bytes are drawn on each run and a failing case can be replayed.
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

struct BytesCase {
    const char* what;
    QByteArray bytes;
    Kind expected;
};

TEST(WorkbookKind, OfficePackagesByTheirMainPart)
{
    // The main override beyond the first MiB of content types is not read.
    const QByteArray padding = QByteArray("<!-- padding -->").repeated(80 * 1024);
    // The two bytes after the zip's 30-byte fixed local header and the entry's name begin the
    // first entry's data. That entry is the content types, since package lists them first.
    QByteArray unreadableTypes = package(contentTypes({{"/xl/workbook.xml", sheetMain}}),
                                         rootRelationships(transitionalOffice, "xl/workbook.xml"));
    // A deflated block of the reserved type: the inflation fails at its first byte.
    unreadableTypes[30 + int(strlen("[Content_Types].xml"))] = char(0xFF);
    // Each case is labelled by its what text, and the loop below checks the kind told from its
    // bytes.
    const BytesCase cases[] = {
        {"workbook", workbookPackage(sheetMain), Kind::OfficeWorkbook},
        {"macro workbook", workbookPackage(macroMain), Kind::OfficeMacroWorkbook},
        {"template", workbookPackage(templateMain), Kind::OfficeTemplate},
        {"macro template", workbookPackage(macroTemplateMain), Kind::OfficeMacroTemplate},
        {"add-in", workbookPackage(addInMain), Kind::OfficeAddIn},
        {"binary workbook",
         package(contentTypes({{"/xl/workbook.bin", binaryMain}}, {{"bin", "application/vnd.ms-excel.sheetBinary"}}),
                 rootRelationships(transitionalOffice, "xl/workbook.bin"), "xl/workbook.bin"),
         Kind::OfficeBinaryWorkbook},
        {"main part typed by its extension's default",
         package(contentTypes({}, {{"bin", binaryMain}}), rootRelationships(transitionalOffice, "xl/workbook.bin"),
                 "xl/workbook.bin"),
         Kind::OfficeBinaryWorkbook},
        {"strict package, main part elsewhere, absolute target",
         package(contentTypes({{"/book/Main.xml", macroMain}, {"/xl/other.xml", sheetMain}}),
                 rootRelationships(strictOffice, "/book/main.xml"), "book/main.xml"),
         Kind::OfficeMacroWorkbook},
        {"target through ./",
         package(contentTypes({{"/xl/workbook.xml", templateMain}}),
                 rootRelationships(transitionalOffice, "./xl/workbook.xml")),
         Kind::OfficeTemplate},
        {"media type in another case, with a parameter",
         workbookPackage("Application/Vnd.MS-Excel.Sheet.MacroEnabled.Main+XML; charset=UTF-8"),
         Kind::OfficeMacroWorkbook},
        {"no relationships: any part of a workbook's type",
         package(contentTypes({{"/xl/worksheets/sheet1.xml", worksheetPart}, {"/xl/workbook.xml", addInMain}}), {}),
         Kind::OfficeAddIn},
        {"a document whose package also lists a workbook's type",
         package(contentTypes({{"/word/document.xml", documentMain}, {"/word/embedded.xml", sheetMain}}),
                 rootRelationships(transitionalOffice, "word/document.xml"), "word/document.xml"),
         Kind::OtherPackage},
        {"main part without a type",
         package(contentTypes({{"/xl/styles.xml", worksheetPart}}),
                 rootRelationships(transitionalOffice, "xl/workbook.xml")),
         Kind::OtherPackage},
        {"content types that are no XML", package("<Types><Override PartName=", {}), Kind::OtherPackage},
        {"main override within the first MiB",
         package(contentTypes({{"/xl/workbook.xml", macroMain}}, {}, padding.left(64 * 1024)), {}),
         Kind::OfficeMacroWorkbook},
        {"main override past the first MiB", package(contentTypes({{"/xl/workbook.xml", macroMain}}, {}, padding), {}),
         Kind::OtherPackage},
        {"content types that cannot be inflated", unreadableTypes, Kind::DamagedPackage},
        {"a plain zip", zipOf({{"readme.txt", "hello"}, {"data/values.csv", "a,b\n1,2\n"}}, false), Kind::OtherPackage},
        {"OpenDocument spreadsheet",
         zipOf({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}}, false),
         Kind::OpenDocumentSpreadsheet},
        {"OpenDocument text by its manifest alone",
         zipOf({{"META-INF/manifest.xml",
                 "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                 "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                 "<manifest:file-entry manifest:full-path=\"/\" "
                 "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/></manifest:manifest>"}},
               true),
         Kind::OpenDocument},
        {"another kind of zip with a mimetype", zipOf({{"mimetype", "application/epub+zip"}}, false),
         Kind::OtherPackage},
        {"zip signature alone", QByteArray("PK\x03\x04", 4), Kind::DamagedPackage},
        {"zip cut before its directory", workbookPackage(sheetMain).chopped(30), Kind::DamagedPackage},
    };
    for (const BytesCase& c : cases) {
        // SCOPED_TRACE adds the case's label to any failure inside this iteration.
        SCOPED_TRACE(c.what);
        KIND_EQ(workbookKindOf(c.bytes), c.expected);
    }
}

TEST(WorkbookKind, CompoundFilesByTheirStreams)
{
    // Streams are told by their directory entries alone. Every stream here is empty, or the first
    // one is placed past the file's end.
    const BytesCase cases[] = {
        {"Excel 97 on", compoundFileOf({"\x05SummaryInformation", "Workbook"}), Kind::BiffWorkbook},
        {"Excel 5 and 95", compoundFileOf({"Book"}), Kind::BiffBook},
        {"a workbook stream past the file's end: listed is enough", compoundFileOf({"Workbook"}, 100000),
         Kind::BiffWorkbook},
        {"both: the newer stream counts", compoundFileOf({"Book", "WORKBOOK"}), Kind::BiffWorkbook},
        {"encrypted package", compoundFileOf({"EncryptionInfo", "EncryptedPackage"}), Kind::EncryptedPackage},
        {"encrypted package without its information", compoundFileOf({"EncryptedPackage"}), Kind::OtherCompoundFile},
        {"a Word document", compoundFileOf({"WordDocument", "1Table"}), Kind::OtherCompoundFile},
        {"nothing in it", compoundFileOf({}), Kind::OtherCompoundFile},
        {"cut inside its directory", compoundFileOf({"Workbook"}).left(1100), Kind::DamagedCompoundFile},
        {"signature alone", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), Kind::DamagedCompoundFile},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        KIND_EQ(workbookKindOf(c.bytes), c.expected);
    }
}

TEST(WorkbookKind, BareStreamsTextAndMarkupByTheirFirstBytes)
{
    const QByteArray xmlDeclaration("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const QByteArray flat = xmlDeclaration
        + "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
          "office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">";
    // Excel's 2003 XML spreadsheet is still expected as plain Xml below, not as a workbook kind of
    // its own.
    const QByteArray excel2003 = xmlDeclaration
        + "<?mso-application progid=\"Excel.Sheet\"?>\n<Workbook "
          "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
          "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"Sheet1\">";
    // 40 copies of "a,b\n" make 160 bytes. The byte at index 5, the second line's comma, becomes
    // one control character.
    QByteArray controls = QByteArray("a,b\n").repeated(40);
    controls[5] = '\x01';
    const BytesCase cases[] = {
        {"nothing", QByteArray(), Kind::Empty},
        {"Excel 2", record(0x0009, QByteArray("\x02\x00\x10\x00", 4)) + record(0x000A, {}), Kind::BiffStream},
        {"Excel 3", record(0x0209, QByteArray(6, '\0')), Kind::BiffStream},
        {"Excel 4", record(0x0409, QByteArray(6, '\0')), Kind::BiffStream},
        {"a bare Excel 97 stream", record(0x0809, QByteArray(16, '\0')), Kind::BiffStream},
        {"BOF record cut short", record(0x0409, QByteArray(6, '\0')).left(8), Kind::Unknown},
        {"BOF record too small", record(0x0409, QByteArray(2, '\0')), Kind::Unknown},
        {"BOF record too large", record(0x0809, QByteArray(20, '\0')), Kind::Unknown},
        {"random bytes", randomBytes(4096, 7), Kind::Unknown},
        {"one NUL in much text", QByteArray("Name,Count\n").repeated(20) + '\0', Kind::Unknown},
        {"comma-separated", "Name,Count\nApples,3\n", Kind::Text},
        {"tab-separated in an 8-bit code page", "Stra\337e\tM\374ller\r\n", Kind::Text},
        {"UTF-8 with its mark", "\357\273\277a;b\n", Kind::Text},
        {"UTF-16 with its mark", utf16(QStringLiteral("Name\tCount\r\nÄpfel\t3\r\n"), false), Kind::Text},
        {"a control character in a hundred", controls, Kind::Text},
        {"more control characters", controls.left(60), Kind::Unknown},
        {"starts with < but is no markup", "<5 years,12\n5-10 years,7\n", Kind::Text},
        {"RTF", "{\\rtf1\\ansi\\deff0 {\\fonttbl}}", Kind::Rtf},
        {"RTF after a mark and blank lines", "\xEF\xBB\xBF\r\n  {\\rtf1}", Kind::Rtf},
        {"HTML by its doctype", "<!DOCTYPE html>\n<html><body><table>", Kind::Html},
        {"HTML by its first tag, in capitals", "  <HTML>\n<BODY>", Kind::Html},
        {"an HTML table alone", "<table border=1><tr><td>1</td></tr></table>", Kind::Html},
        {"XHTML",
         xmlDeclaration
             + "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\">"
               "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>",
         Kind::Html},
        {"an element whose name only starts like HTML's", "<header-row>1</header-row>", Kind::Xml},
        {"flat OpenDocument", flat, Kind::FlatOpenDocument},
        {"flat OpenDocument content alone",
         "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">",
         Kind::FlatOpenDocument},
        {"flat OpenDocument in UTF-16", utf16(QString::fromUtf8(flat), true), Kind::FlatOpenDocument},
        {"SVG after a comment", xmlDeclaration + "<!-- drawn -->\n<svg xmlns=\"http://www.w3.org/2000/svg\">",
         Kind::Svg},
        {"Excel's XML spreadsheet", excel2003, Kind::Xml},
        {"other XML", xmlDeclaration + "<catalog><book/></catalog>", Kind::Xml},
        {"XML with an undeclared prefix", xmlDeclaration + "<x:root>", Kind::Xml},
        {"a prefix of another namespace named office", "<office:document xmlns:office=\"urn:example\">", Kind::Xml},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        KIND_EQ(workbookKindOf(c.bytes), c.expected);
    }
}

// filter is set only for a name the kind is accepted under, and refusal only for a refused one. A
// null field is compared as an empty string.
struct NameCase {
    const char* name;
    Kind kind;
    const char* filter;  // when accepted
    const char* refusal; // when refused
};

TEST(WorkbookKind, NamesTakeTheirOwnKindsWithTheirFilters)
{
    // Filter names as the check returns them. The filter follows the bytes' kind, not the suffix,
    // so book.xlsx holding a macro workbook gets the VBA filter.
    const char* const xml = "Calc MS Excel 2007 XML";
    const char* const vba = "Calc MS Excel 2007 VBA XML";
    const NameCase cases[] = {
        {"book.xlsx", Kind::OfficeWorkbook, xml, nullptr},
        {"BOOK.XLSX", Kind::OfficeMacroWorkbook, vba, nullptr},
        {"book.xlsx", Kind::OfficeTemplate, xml, nullptr},
        {"book.xlsx", Kind::OfficeMacroTemplate, vba, nullptr},
        {"book.xlsx", Kind::EncryptedPackage, xml, nullptr},
        {"book.xlsm", Kind::OfficeWorkbook, xml, nullptr},
        {"book.xlsm", Kind::OfficeMacroWorkbook, vba, nullptr},
        {"book.xlsm", Kind::OfficeAddIn, vba, nullptr},
        {"book.Xltx", Kind::OfficeTemplate, xml, nullptr},
        {"book.xltm", Kind::OfficeMacroTemplate, vba, nullptr},
        {"tools.xlam", Kind::OfficeAddIn, vba, nullptr},
        {"tools.xlam", Kind::EncryptedPackage, xml, nullptr},
        {"book.xlsb", Kind::OfficeBinaryWorkbook, "Calc MS Excel 2007 Binary", nullptr},
        {"book.xlsb", Kind::EncryptedPackage, xml, nullptr},
        {"old.xls", Kind::BiffWorkbook, "MS Excel 97", nullptr},
        {"old.XLS", Kind::BiffBook, "MS Excel 95", nullptr},
        {"a.b.xls", Kind::BiffStream, "MS Excel 4.0", nullptr},

        {"book.xlsx", Kind::OfficeBinaryWorkbook, nullptr, "is an .xlsb workbook, not an .xlsx workbook"},
        {"book.xlsx", Kind::BiffWorkbook, nullptr, "is an .xls workbook, not an .xlsx workbook"},
        {"book.xlsx", Kind::OfficeAddIn, nullptr, "is an .xlam add-in, not an .xlsx workbook"},
        {"Book.XLSX", Kind::OpenDocumentSpreadsheet, nullptr, "is an OpenDocument spreadsheet, not an .xlsx workbook"},
        {"Letter.xlsx", Kind::OpenDocument, nullptr, "is an OpenDocument file, not an .xlsx workbook"},
        {"book.xlsx", Kind::Text, nullptr, "is a text file, not an .xlsx workbook"},
        {"book.xlsm", Kind::OtherPackage, nullptr, "is a zip archive that holds no workbook, not an .xlsm workbook"},
        {"book.xlsb", Kind::OfficeWorkbook, nullptr, "is an .xlsx workbook, not an .xlsb workbook"},
        {"tools.xlam", Kind::OfficeMacroWorkbook, nullptr, "is an .xlsm workbook, not an .xlam add-in"},
        {"book.xltx", Kind::OfficeAddIn, nullptr, "is an .xlam add-in, not an .xltx template"},
        {"old.xls", Kind::FlatOpenDocument, nullptr, "is a flat OpenDocument file, not an .xls workbook"},
        {"old.xls", Kind::OfficeWorkbook, nullptr, "is an .xlsx workbook, not an .xls workbook"},
        {"old.xls", Kind::EncryptedPackage, nullptr, "is an encrypted office document, not an .xls workbook"},
        {"old.xls", Kind::OtherCompoundFile, nullptr,
         "is a compound file that holds no workbook, not an .xls workbook"},
        {"old.xls", Kind::Html, nullptr, "is an HTML page, not an .xls workbook"},
        {"old.xls", Kind::Rtf, nullptr, "is an RTF document, not an .xls workbook"},
        {"old.xls", Kind::Svg, nullptr, "is an SVG drawing, not an .xls workbook"},
        {"old.xls", Kind::Xml, nullptr, "is an XML document, not an .xls workbook"},
        {"old.xls", Kind::DamagedCompoundFile, nullptr,
         "is a damaged compound file (its directory cannot be read), not an .xls workbook"},
        {"book.xlsx", Kind::DamagedPackage, nullptr,
         "is a damaged zip archive (its directory cannot be read), not an .xlsx workbook"},
        {"book.xlsx", Kind::Empty, nullptr, "is empty"},
        {"book.xlsb", Kind::Unknown, nullptr, "is not a workbook (its bytes are of no kind Tabulo reads)"},

        // Names of no workbook at all: the file's own kind says what it should be named.
        {"values.csv", Kind::Text, nullptr, "is a text file, not a workbook"},
        {"book.xlsx.bak", Kind::OfficeWorkbook, nullptr, "is an .xlsx workbook, but its name does not end in .xlsx"},
        {"book", Kind::BiffBook, nullptr, "is an .xls workbook, but its name does not end in .xls"},
        {"locked.zip", Kind::EncryptedPackage, nullptr,
         "is an encrypted office document, but its name does not end in .xlsx, .xlsm, .xlsb or .xlam"},
        {"sheet.ods", Kind::OpenDocument, nullptr, "is an OpenDocument file, not a workbook"},
        {"book.xlsx ", Kind::OfficeWorkbook, nullptr, "is an .xlsx workbook, but its name does not end in .xlsx"},
    };
    for (const NameCase& c : cases) {
        // The trace names both the file name and the kind, because one name appears with many
        // kinds.
        SCOPED_TRACE(std::string(c.name) + " as " + kindName(c.kind));
        // The check takes a name and a kind, not bytes, so any kind can be paired with any name
        // here.
        const WorkbookKindCheck check = checkWorkbookKind(QString::fromUtf8(c.name), c.kind);
        KIND_EQ(check.kind, c.kind);
        // A case is accepted exactly when it gives a filter.
        EXPECT_EQ(check.accepted, c.filter != nullptr);
        EXPECT_EQ(check.filterName, QString::fromUtf8(c.filter ? c.filter : ""));
        EXPECT_EQ(check.refusal, QString::fromUtf8(c.refusal ? c.refusal : ""));
    }
}

struct CorpusRow {
    QString file;
    bool opens = false;
};

std::vector<CorpusRow> manifestRows(const QString& folder)
{
    // A missing manifest yields no rows. The corpus test then checks nothing and fails on its
    // count.
    QFile manifest(folder + "/MANIFEST.tsv");
    if (!manifest.open(QIODevice::ReadOnly))
        return {};
    std::vector<CorpusRow> rows;
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() >= 4)
            rows.push_back({QString::fromUtf8(fields[0]), fields[3].startsWith("ok")});
    }
    return rows;
}

// Every workbook of the corpus that the office opens is taken under its own name, with the
// filter of its suffix, read from the file as from its bytes in memory.
TEST(WorkbookKind, TakesEveryWorkbookOfTheCorpus)
{
    // Maps a lower-cased suffix to the filter expected for it, so an upper-case OLD.XLS finds its
    // entry.
    const std::map<QString, QString> filterBySuffix{
        {"xls", "MS Excel 97"},
        {"xlsx", "Calc MS Excel 2007 XML"},
        {"xlsm", "Calc MS Excel 2007 VBA XML"},
        {"xlam", "Calc MS Excel 2007 VBA XML"},
        {"xlsb", "Calc MS Excel 2007 Binary"},
    };
    // The corpus folder is set by the build.
    const QString folder = QStringLiteral(TABULO_CORPUS_DIR);
    const std::vector<CorpusRow> rows = manifestRows(folder);
    int checked = 0;
    for (const CorpusRow& row : rows) {
        // Rows the office fails to open belong to the next test.
        if (!row.opens)
            continue;
        SCOPED_TRACE(row.file.toStdString());
        const QString path = folder + "/" + row.file;
        const Kind kind = workbookKindOfFile(path);
        // Reading the file and reading its bytes in memory must tell the same kind.
        KIND_EQ(workbookKindOf(fileBytes(path)), kind);
        const WorkbookKindCheck check = checkWorkbookKind(row.file, kind);
        EXPECT_TRUE(check.accepted) << check.refusal.toStdString();
        const auto filter = filterBySuffix.find(QFileInfo(row.file).suffix().toLower());
        // A corpus workbook with a suffix not in the map stops the test, since no filter can be
        // compared.
        ASSERT_NE(filter, filterBySuffix.end());
        EXPECT_EQ(check.filterName, filter->second);
        ++checked;
    }
    // Needs more than 20 openable workbooks, so an absent or nearly empty corpus does not pass
    // silently.
    EXPECT_GT(checked, 20);
    // The add-in of the corpus is one by its content, not only by its name.
    KIND_EQ(workbookKindOfFile(folder + "/embedded-simple-2007.xlam"), Kind::OfficeAddIn);
}

TEST(WorkbookKind, TellsTheCorpusFilesThatDoNotOpen)
{
    struct Case {
        const char* file;
        Kind kind;
        bool accepted;
    };
    const Case cases[] = {
        {"plain_text.xlsx", Kind::Text, false},
        {"not_a_workbook.xlsm", Kind::OtherPackage, false},
        {"random_bytes.xlsb", Kind::Unknown, false},
        {"truncated_merge_cells.xlsx", Kind::DamagedPackage, false},
        // Encrypted: they open with their password.
        {"protected_passtika.xlsx", Kind::EncryptedPackage, true},
        {"password_2002_128_strong.xls", Kind::BiffWorkbook, true},
        // A sound workbook, though the office's import crashes on it.
        {"SampleSparklines.xlsx", Kind::OfficeWorkbook, true},
    };
    // The corpus files that do not open live in the bad subfolder, with their own manifest.
    const QString folder = QStringLiteral(TABULO_CORPUS_DIR "/bad");
    // Each file listed in that manifest must be among the cases below, so a newly added bad file
    // cannot go unchecked.
    for (const CorpusRow& row : manifestRows(folder))
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return row.file == c.file; }))
            << row.file.toStdString() << " is not told here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Kind kind = workbookKindOfFile(folder + "/" + c.file);
        KIND_EQ(kind, c.kind);
        // Whether the name is accepted for the told kind. For the encrypted files and the crashing
        // sparkline file that is expected to be true.
        EXPECT_EQ(checkWorkbookKind(c.file, kind).accepted, c.accepted);
    }
    // The fixtures written by the office, encrypted or not.
    const QString fixtures = QStringLiteral(TABULO_FIXTURES_DIR);
    // The fixture files' kinds must match what each name says, with encrypted .xlsx files told as
    // encrypted packages and encrypted .xls files still as BIFF workbooks.
    const std::pair<const char*, Kind> written[] = {
        {"/selection/encrypted.xlsx", Kind::EncryptedPackage},
        {"/selection/encrypted.xls", Kind::BiffWorkbook},
        {"/sheet-kinds/data-chart-summary.xlsx", Kind::OfficeWorkbook},
        {"/sheet-kinds/data-chart-summary.xlsm", Kind::OfficeMacroWorkbook},
        {"/sheet-kinds/data-chart-summary.xlsb", Kind::OfficeBinaryWorkbook},
        {"/sheet-kinds/data-chart-summary.xls", Kind::BiffWorkbook},
    };
    for (const auto& [file, kind] : written) {
        SCOPED_TRACE(file);
        KIND_EQ(workbookKindOfFile(fixtures + file), kind);
    }
}

TEST(WorkbookKind, FilesThatAreNoRegularFileOrAreEmpty)
{
    // Everything is made in a temporary directory, which is removed with temp.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A FIFO named like a workbook is not waited on for a writer.
    const QString fifo = temp.filePath("pipe.xlsx");
    // mkfifo is POSIX. The FIFO has no writer, so a reader that opened it and waited would hang
    // this test instead of returning Unknown.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    KIND_EQ(workbookKindOfFile(fifo), Kind::Unknown);
    // The directory itself and a missing file are both Unknown rather than Empty.
    KIND_EQ(workbookKindOfFile(temp.path()), Kind::Unknown);
    KIND_EQ(workbookKindOfFile(temp.filePath("missing.xlsx")), Kind::Unknown);
    QFile empty(temp.filePath("empty.xlsx"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // Only a regular file of zero bytes is Empty.
    KIND_EQ(workbookKindOfFile(empty.fileName()), Kind::Empty);
}

// Damage anywhere: every read stays inside the bytes, and what is told still holds
// together: a kind is taken with a filter or refused with a reason, never both.
TEST(WorkbookKind, DamagedFilesNeverReadPastTheirBytes)
{
    // A fixed seed makes each round's damage the same on every run, so a failing round number can
    // be replayed.
    QRandomGenerator random(20240614);
    const QString fixtures = QStringLiteral(TABULO_FIXTURES_DIR "/sheet-kinds/");
    for (const char* name : {"data-chart-summary.xlsx", "data-chart-summary.xls"}) {
        SCOPED_TRACE(name);
        const QByteArray whole = fileBytes(fixtures + name);
        ASSERT_FALSE(whole.isEmpty());
        const Kind intact = workbookKindOf(whole);
        // Only the .xlsx fixture is a zip, and it is told as an office workbook when intact.
        const bool zip = intact == Kind::OfficeWorkbook;
        // A zip archive cut short loses its directory at the end; a compound file keeps its
        // directory once it is cut past it.
        for (qsizetype length = 8; length < whole.size(); length += length < 1200 ? 1 : 61) {
            const Kind kind = workbookKindOf(whole.left(length));
            if (zip)
                KIND_EQ(kind, Kind::DamagedPackage) << "cut at " << length;
            else
                EXPECT_TRUE(kind == Kind::DamagedCompoundFile || kind == intact)
                    << "cut at " << length << ": " << kindName(kind);
        }
        for (int round = 0; round < 1500; ++round) {
            QByteArray damaged = whole;
            // bounded(8) gives 0 to 7, so each round overwrites between 1 and 8 bytes. A drawn
            // byte may equal the old one.
            const int flips = 1 + random.bounded(8);
            for (int i = 0; i < flips; ++i)
                damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
            // The damaged bytes are checked under the fixture's own name. The assertions hold
            // whatever kind comes out: accepted goes with a filter name and no refusal, refused
            // with a reason and no filter.
            const WorkbookKindCheck check = checkWorkbookKind(QString::fromUtf8(name), workbookKindOf(damaged));
            EXPECT_EQ(check.accepted, !check.filterName.isEmpty()) << "round " << round;
            EXPECT_EQ(check.accepted, check.refusal.isEmpty()) << "round " << round;
        }
    }
}

} // namespace
