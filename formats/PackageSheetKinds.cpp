// Sheet kinds of .xlsx, .xlsm, .xlam and .xlsb packages: the workbook part lists its sheets
// in order, each by a relationship whose type says what the sheet is.

#include "formats/SheetKindsFormats.h"

#include "formats/ByteReader.h"
#include "formats/ZipArchive.h"

#include <QXmlStreamReader>

#include <map>
#include <optional>

namespace tabulo {

namespace {

// Relationships are keyed by their Id, and only internal ones are kept.
struct Relationship {
    QString type;   // the last segment of the type's URI: "worksheet", "chartsheet"...
    QString target; // a part name, resolved
};
using Relationships = std::map<QString, Relationship>;

// A sheet as the workbook part lists it: its name and the id of its relationship.
struct ListedSheet {
    QString name;
    QString relationship;
};

QString folderOf(const QString& part)
{
    return part.left(part.lastIndexOf(QLatin1Char('/')) + 1);
}

// A relationship's target against the folder of the part that holds it, "." and ".."
// folded; empty when it climbs out of the package.
QString resolve(const QString& folder, const QString& target)
{
    // An absolute target drops its slash; a relative one is joined to the folder. So folder "xl/"
    // and "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml".
    const QString joined = target.startsWith(QLatin1Char('/')) ? target.mid(1) : folder + target;
    QStringList parts;
    for (const QString& segment : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("..")) {
            // Climbing above the root makes the whole target empty instead of clamping it; with an
            // empty folder, "../a.xml" gives "".
            if (parts.isEmpty())
                return {};
            parts.removeLast();
        } else if (segment != QLatin1String(".")) {
            parts.append(segment);
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Reads the relationships part beside `part`: "xl/_rels/workbook.xml.rels" for "xl/workbook.xml",
// or "_rels/.rels" for the empty part name. Gives nullopt when that part cannot be read or its XML
// is malformed.
std::optional<Relationships> relationshipsOf(const ZipArchive& package, const QString& part)
{
    const QString folder = folderOf(part);
    const auto xml = package.read(folder + QStringLiteral("_rels/") + part.mid(folder.size())
                                  + QStringLiteral(".rels"));
    if (!xml)
        return std::nullopt;
    Relationships relationships;
    QXmlStreamReader reader(*xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("Relationship"))
            continue;
        const auto a = reader.attributes();
        // External targets are not parts, so they are skipped.
        if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        const QString type = a.value(QLatin1String("Type")).toString();
        // Only the type's last URI segment is kept, so types compare by it alone, whatever their
        // prefix. A later Id replaces an earlier one with the same value.
        relationships[a.value(QLatin1String("Id")).toString()] = {type.mid(type.lastIndexOf(QLatin1Char('/')) + 1),
                                                                  resolve(folder,
                                                                          a.value(QLatin1String("Target")).toString())};
    }
    if (reader.hasError())
        return std::nullopt;
    return relationships;
}

// The workbook is the target of the root relationship of type officeDocument. The map iterates in
// Id order, so with several such relationships the smallest Id wins.
QString workbookPart(const ZipArchive& package)
{
    const auto root = relationshipsOf(package, QString());
    if (!root)
        return {};
    for (const auto& [id, relationship] : *root)
        if (relationship.type == QLatin1String("officeDocument"))
            return relationship.target;
    return {};
}

// Collects every sheet element in document order, at any depth, and gives nullopt on malformed
// XML.
std::optional<std::vector<ListedSheet>> listedInXml(const QByteArray& xml)
{
    std::vector<ListedSheet> sheets;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("sheet"))
            continue;
        ListedSheet sheet{reader.attributes().value(QLatin1String("name")).toString(), {}};
        // The id is in the relationships namespace, whose URI differs in strict packages.
        for (const auto& attribute : reader.attributes())
            if (attribute.name() == QLatin1String("id") && !attribute.namespaceUri().isEmpty())
                sheet.relationship = attribute.value().toString();
        // A sheet without a namespaced id is still listed, with an empty relationship id.
        sheets.push_back(sheet);
    }
    if (reader.hasError())
        return std::nullopt;
    return sheets;
}

// Binary records: a type and a length, each in 7-bit groups, low first.
struct BinaryRecord {
    quint32 type = 0;
    qint64 body = 0;
    qint64 length = 0;
};

// Reads a record header at `at`: a type of up to two 7-bit groups, then a length of up to four,
// then checks that the body fits. Bytes 0x9C 0x01 give 0x1C | 1 << 7, that is 156.
std::optional<BinaryRecord> binaryRecordAt(const ByteReader& bytes, qint64 at)
{
    BinaryRecord r;
    const auto number = [&](int maxBytes, quint32* value) {
        *value = 0;
        // A group with the high bit clear ends the number; running out of groups or bytes fails
        // it.
        for (int i = 0; i < maxBytes; ++i) {
            if (!bytes.fits(at, 1))
                return false;
            const quint8 b = bytes.u8(at++);
            *value |= quint32(b & 0x7F) << (7 * i);
            if (!(b & 0x80))
                return true;
        }
        return false;
    };
    quint32 length = 0;
    if (!number(2, &r.type) || !number(4, &length) || !bytes.fits(at, length))
        return std::nullopt;
    r.body = at;
    r.length = length;
    return r;
}

// A counted UTF-16 string; nullopt when it runs past the record or is the null string.
std::optional<QString> binaryString(const ByteReader& bytes, qint64* at, qint64 end)
{
    if (*at + 4 > end)
        return std::nullopt;
    const quint32 count = bytes.u32(*at);
    // count is checked against half the remaining bytes, so count * 2 cannot run past end; the
    // all-ones null count always fails here.
    if (count > quint32((end - *at - 4) / 2))
        return std::nullopt;
    const QByteArrayView chars = bytes.sub(*at + 4, qint64(count) * 2).view();
    *at += 4 + qint64(count) * 2;
    QString text;
    // Each character is assembled little-endian, low byte first.
    for (qint64 i = 0; i + 1 < chars.size(); i += 2)
        text.append(QChar(char16_t(quint8(chars[i]) | (quint8(chars[i + 1]) << 8))));
    return text;
}

// Walks the records in order. Only bundle-sheet records add sheets, and any malformed record fails
// the whole list.
std::optional<std::vector<ListedSheet>> listedInBinary(const QByteArray& part)
{
    constexpr quint32 bundleSheetRecord = 156;
    const ByteReader bytes(part);
    std::vector<ListedSheet> sheets;
    qint64 at = 0;
    while (at < qint64(bytes.size())) {
        const auto r = binaryRecordAt(bytes, at);
        if (!r)
            return std::nullopt;
        // at moves to the next record before the type check, and it also bounds the strings read
        // below.
        at = r->body + r->length;
        if (r->type != bundleSheetRecord)
            continue;
        // Visibility and tab id come first, four bytes each.
        qint64 field = r->body + 8;
        const auto relationship = binaryString(bytes, &field, at);
        // The relationship id comes before the name; a missing either fails the list.
        const auto name = relationship ? binaryString(bytes, &field, at) : std::nullopt;
        if (!name)
            return std::nullopt;
        sheets.push_back({*name, *relationship});
    }
    return sheets;
}

// Dialog sheets may come as worksheet relationships to a part whose root says otherwise.
SheetKind kindOfWorksheetPart(const ZipArchive& package, const QString& part)
{
    // Only .xml parts are sniffed; any other part is taken as a worksheet.
    if (!part.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        return SheetKind::Worksheet;
    // The root element is read from the part's first 4096 bytes alone; a part that cannot be read
    // is taken as a worksheet.
    const auto start = package.readStart(part, 4096);
    if (!start)
        return SheetKind::Worksheet;
    QXmlStreamReader reader(*start);
    if (!reader.readNextStartElement())
        return SheetKind::Worksheet;
    if (reader.name() == QLatin1String("dialogsheet"))
        return SheetKind::Dialog;
    if (reader.name() == QLatin1String("macrosheet"))
        return SheetKind::Macro;
    if (reader.name() == QLatin1String("chartsheet"))
        return SheetKind::Chart;
    return SheetKind::Worksheet;
}

// Maps a relationship type to a sheet kind. Any other type gives nullopt, which makes
// packageSheetKinds give up.
std::optional<SheetKind> kindOf(const ZipArchive& package, const Relationship& relationship)
{
    const QString& type = relationship.type;
    if (type == QLatin1String("worksheet"))
        return kindOfWorksheetPart(package, relationship.target);
    if (type == QLatin1String("chartsheet"))
        return SheetKind::Chart;
    if (type == QLatin1String("dialogsheet"))
        return SheetKind::Dialog;
    if (type == QLatin1String("xlMacrosheet") || type == QLatin1String("xlIntlMacrosheet")
        || type == QLatin1String("macrosheet"))
        return SheetKind::Macro;
    return std::nullopt;
}

} // namespace

// Gives an empty list on any failure: no workbook part, unreadable parts or relationships, an
// unknown relationship id, or an unknown type.
SheetList packageSheetKinds(const ZipArchive& package)
{
    if (!package.isValid())
        return {};
    const QString workbook = workbookPart(package);
    const auto content = workbook.isEmpty() ? std::nullopt : package.read(workbook);
    const auto relationships = content ? relationshipsOf(package, workbook) : std::nullopt;
    if (!relationships)
        return {};
    // A .bin workbook part is read as binary records; any other as XML.
    const bool binary = workbook.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive);
    const auto listed = binary ? listedInBinary(*content) : listedInXml(*content);
    if (!listed)
        return {};
    SheetList sheets;
    for (const ListedSheet& sheet : *listed) {
        const auto relationship = relationships->find(sheet.relationship);
        // A sheet naming an unknown relationship empties the whole list rather than leaving a
        // partial one.
        if (relationship == relationships->end())
            return {};
        const auto kind = kindOf(package, relationship->second);
        if (!kind)
            return {};
        sheets.push_back({sheet.name, *kind});
    }
    return sheets;
}

} // namespace tabulo
