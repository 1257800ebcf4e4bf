// Sheet kinds of .xls workbooks: the sheet records at the head of the workbook stream.

#include "formats/SheetKindsFormats.h"

#include "formats/ByteReader.h"
#include "formats/CompoundFile.h"

#include <optional>

namespace tabulo {

namespace {

constexpr quint16 bofRecord = 0x0809;
constexpr quint16 eofRecord = 0x000A;
constexpr quint16 filePassRecord = 0x002F;
constexpr quint16 boundSheetRecord = 0x0085;
constexpr quint16 wsBoolRecord = 0x0081;
constexpr quint16 biff8 = 0x0600;
constexpr quint16 globalsSubstream = 0x0005;
constexpr quint8 fDialog = 0x10;
// A sheet's options come within its first few records; past this many, they are not there.
constexpr int recordsBeforeOptions = 256;

struct Record {
    quint16 type = 0;
    qint64 body = 0;
    qint64 length = 0;
};

std::optional<Record> recordAt(const ByteReader& stream, qint64 at)
{
    if (!stream.fits(at, 4))
        return std::nullopt;
    Record r{stream.u16(at), at + 4, stream.u16(at + 2)};
    if (!stream.fits(r.body, r.length))
        return std::nullopt;
    return r;
}

// A sheet of cells and a dialog sheet share a kind in the sheet record; the sheet's own
// options tell them apart.
bool isDialogSheet(const ByteReader& stream, qint64 at)
{
    auto r = recordAt(stream, at);
    if (!r || r->type != bofRecord)
        return false;
    for (int i = 0; i < recordsBeforeOptions && r && r->type != eofRecord; ++i) {
        if (r->type == wsBoolRecord && r->length >= 1)
            return stream.u8(r->body) & fDialog;
        r = recordAt(stream, r->body + r->length);
    }
    return false;
}

// Excel 97 and later store the name as counted characters, one byte each or UTF-16;
// Excel 5 as bytes in the workbook's code page, read here as Latin-1 (names are not
// relied on, only their order).
QString sheetName(const ByteReader& stream, const Record& r, bool isBiff8)
{
    const quint8 count = stream.u8(r.body + 6);
    if (!isBiff8)
        return QString::fromLatin1(stream.sub(r.body + 7, std::min<qint64>(count, r.length - 7)).view());
    const bool wide = stream.u8(r.body + 7) & 0x01;
    const QByteArrayView chars
        = stream.sub(r.body + 8, std::min<qint64>(wide ? 2 * count : count, r.length - 8)).view();
    if (!wide)
        return QString::fromLatin1(chars);
    QString name;
    for (qint64 i = 0; i + 1 < chars.size(); i += 2)
        name.append(QChar(char16_t(quint8(chars[i]) | (quint8(chars[i + 1]) << 8))));
    return name;
}

// The kind a sheet record declares; nullopt for a module of Excel 5 macros, which the
// office does not make a sheet of.
std::optional<SheetKind> declaredKind(const ByteReader& stream, const Record& r, bool* known)
{
    *known = true;
    switch (stream.u8(r.body + 5)) {
    case 0: return isDialogSheet(stream, stream.u32(r.body)) ? SheetKind::Dialog : SheetKind::Worksheet;
    case 1: return SheetKind::Macro;
    case 2: return SheetKind::Chart;
    case 6: return std::nullopt;
    default: *known = false; return std::nullopt;
    }
}

SheetList globalsSheets(const ByteReader& stream)
{
    auto r = recordAt(stream, 0);
    if (!r || r->type != bofRecord || r->length < 4 || stream.u16(r->body + 2) != globalsSubstream)
        return {};
    const bool isBiff8 = stream.u16(r->body) == biff8;
    SheetList sheets;
    for (r = recordAt(stream, r->body + r->length); r && r->type != eofRecord;
         r = recordAt(stream, r->body + r->length)) {
        // Past this record the rest of the globals are encrypted.
        if (r->type == filePassRecord)
            return {};
        if (r->type != boundSheetRecord)
            continue;
        if (r->length < (isBiff8 ? 8 : 7))
            return {};
        bool known = false;
        const auto kind = declaredKind(stream, *r, &known);
        if (!known)
            return {};
        if (kind)
            sheets.push_back({sheetName(stream, *r, isBiff8), *kind});
    }
    // Globals that run out before their end record were cut short.
    return r ? sheets : SheetList();
}

} // namespace

SheetList workbookStreamSheetKinds(QByteArrayView stream)
{
    return globalsSheets(ByteReader(stream));
}

SheetList biffSheetKinds(const CompoundFile& file)
{
    if (!file.isValid())
        return {};
    // Excel 97 and later name the stream Workbook, Excel 5 Book.
    auto stream = file.stream(QStringLiteral("Workbook"));
    if (!stream)
        stream = file.stream(QStringLiteral("Book"));
    if (!stream)
        return {};
    return workbookStreamSheetKinds(*stream);
}

} // namespace tabulo
