#include "formats/WorkbookKind.h"

#include "formats/ByteReader.h"
#include "formats/CompoundFile.h"
#include "formats/ContainerSignatures.h"
#include "formats/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>

namespace tabulo {

namespace {

using Kind = WorkbookKind;

// The parts read from a package are a few kilobytes; a crafted archive may declare any size.
constexpr qint64 partReadLimit = 1024 * 1024;
// Enough of a text file to tell markup and text from binary bytes.
constexpr qsizetype textSampleSize = 64 * 1024;
// A file that cannot be mapped is read whole only up to this size.
constexpr qint64 unmappedReadLimit = 64 * 1024 * 1024;

constexpr QLatin1StringView officeNamespace("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
constexpr QLatin1StringView openDocumentMediaType("application/vnd.oasis.opendocument.");

struct MainPartType {
    QLatin1StringView contentType;
    Kind kind;
};

constexpr MainPartType mainPartTypes[] = {
    {QLatin1StringView("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"),
     Kind::OfficeWorkbook},
    {QLatin1StringView("application/vnd.ms-excel.sheet.macroEnabled.main+xml"), Kind::OfficeMacroWorkbook},
    {QLatin1StringView("application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml"),
     Kind::OfficeTemplate},
    {QLatin1StringView("application/vnd.ms-excel.template.macroEnabled.main+xml"), Kind::OfficeMacroTemplate},
    {QLatin1StringView("application/vnd.ms-excel.addin.macroEnabled.main+xml"), Kind::OfficeAddIn},
    {QLatin1StringView("application/vnd.ms-excel.sheet.binary.macroEnabled.main"), Kind::OfficeBinaryWorkbook},
};

std::optional<Kind> kindOfMainPart(QStringView contentType)
{
    // Media types compare without regard to case, and may carry parameters.
    const QStringView type = contentType.left(contentType.indexOf(QLatin1Char(';'))).trimmed();
    for (const MainPartType& main : mainPartTypes)
        if (type.compare(main.contentType, Qt::CaseInsensitive) == 0)
            return main.kind;
    return std::nullopt;
}

// A part name as the content types give it: from the package's root, with a leading slash.
QString partName(QStringView target)
{
    return QDir::cleanPath(QLatin1Char('/') + target.toString());
}

// The main part's name, by the package's officeDocument relationship (transitional or
// strict); empty when the package names none.
QString mainPartOf(const ZipArchive& package)
{
    const auto rels = package.readStart(QStringLiteral("_rels/.rels"), partReadLimit);
    if (!rels)
        return {};
    QXmlStreamReader reader(*rels);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1StringView("Relationship"))
            continue;
        const QXmlStreamAttributes a = reader.attributes();
        if (a.value(QLatin1StringView("Type")).endsWith(QLatin1StringView("/officeDocument"))
            && a.value(QLatin1StringView("TargetMode")) != QLatin1StringView("External"))
            return partName(a.value(QLatin1StringView("Target")));
    }
    return {};
}

// An office package by the content type of its main part. Without a main part named, any
// part of a workbook's type will do, as the office's own reader finds it by its type.
// nullopt when the package has no content types at all; the types may be cut short at the
// limit, and what was read before then still counts.
std::optional<Kind> officePackageKind(const ZipArchive& package)
{
    const QString contentTypesName = QStringLiteral("[Content_Types].xml");
    if (!package.contains(contentTypesName))
        return std::nullopt;
    const auto types = package.readStart(contentTypesName, partReadLimit);
    if (!types)
        return Kind::DamagedPackage;
    const QString main = mainPartOf(package);
    const QString mainExtension = main.mid(main.lastIndexOf(QLatin1Char('.')) + 1);
    std::optional<Kind> byOverride, byDefault, anyWorkbookPart;
    bool mainTyped = false;
    QXmlStreamReader reader(*types);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes a = reader.attributes();
        const QStringView contentType = a.value(QLatin1StringView("ContentType"));
        if (reader.name() == QLatin1StringView("Override")) {
            const auto kind = kindOfMainPart(contentType);
            if (!main.isEmpty()
                && partName(a.value(QLatin1StringView("PartName"))).compare(main, Qt::CaseInsensitive) == 0) {
                mainTyped = true;
                byOverride = kind;
            } else if (kind && !anyWorkbookPart) {
                anyWorkbookPart = kind;
            }
        } else if (reader.name() == QLatin1StringView("Default") && !main.isEmpty()
                   && a.value(QLatin1StringView("Extension")).compare(mainExtension, Qt::CaseInsensitive) == 0) {
            byDefault = kindOfMainPart(contentType);
        }
    }
    // A main part of another type (a document, a presentation) makes no workbook of the
    // package, whatever else it holds.
    if (mainTyped)
        return byOverride.value_or(Kind::OtherPackage);
    if (byDefault)
        return byDefault;
    return anyWorkbookPart.value_or(Kind::OtherPackage);
}

// The OpenDocument media type of a package, by its mimetype entry or its manifest; empty
// when it is none.
QString openDocumentType(const ZipArchive& package)
{
    if (const auto mimetype = package.readStart(QStringLiteral("mimetype"), 256)) {
        const QString type = QString::fromLatin1(mimetype->trimmed());
        return type.startsWith(openDocumentMediaType) ? type : QString();
    }
    const auto manifest = package.readStart(QStringLiteral("META-INF/manifest.xml"), partReadLimit);
    if (!manifest)
        return {};
    QXmlStreamReader reader(*manifest);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1StringView("file-entry"))
            continue;
        // The entry of the root names the document's own type.
        QStringView path, mediaType;
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
            if (attribute.name() == QLatin1StringView("full-path"))
                path = attribute.value();
            else if (attribute.name() == QLatin1StringView("media-type"))
                mediaType = attribute.value();
        }
        if (path == QLatin1StringView("/"))
            return mediaType.startsWith(openDocumentMediaType) ? mediaType.toString() : QString();
    }
    return {};
}

Kind packageKind(QByteArrayView bytes)
{
    const ZipArchive package(bytes);
    if (!package.isValid())
        return Kind::DamagedPackage;
    const QString openDocument = openDocumentType(package);
    if (openDocument.startsWith(QLatin1String("application/vnd.oasis.opendocument.spreadsheet")))
        return Kind::OpenDocumentSpreadsheet;
    if (!openDocument.isEmpty())
        return Kind::OpenDocument;
    return officePackageKind(package).value_or(Kind::OtherPackage);
}

Kind compoundFileKind(QByteArrayView bytes)
{
    const CompoundFile file(bytes);
    if (!file.isValid())
        return Kind::DamagedCompoundFile;
    // The office reads the "Workbook" stream when a file has both.
    if (file.contains(QStringLiteral("Workbook")))
        return Kind::BiffWorkbook;
    if (file.contains(QStringLiteral("Book")))
        return Kind::BiffBook;
    if (file.contains(QStringLiteral("EncryptionInfo")) && file.contains(QStringLiteral("EncryptedPackage")))
        return Kind::EncryptedPackage;
    return Kind::OtherCompoundFile;
}

// Excel 2 to 4 wrote a workbook as one bare stream of records, its first a BOF whose size
// the office checks as well before it takes the file for one.
bool startsAsBiffStream(QByteArrayView bytes)
{
    const ByteReader reader(bytes);
    if (!reader.fits(0, 4))
        return false;
    const quint16 type = reader.u16(0);
    const quint16 length = reader.u16(2);
    const bool bof = type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809;
    return bof && length >= 4 && length <= 16 && reader.fits(4, length);
}

// The first bytes of a file as text: decoded by their byte order mark, as UTF-8 without one
// (which keeps ASCII markup readable in any 8-bit encoding too).
struct TextSample {
    QString text;
    bool wide = false; // UTF-16, whose text is judged by its characters, not its bytes
    QByteArrayView bytes;
};

TextSample textSample(QByteArrayView bytes)
{
    const QByteArrayView head = bytes.first(std::min(bytes.size(), textSampleSize));
    const struct {
        QByteArrayView mark;
        QStringConverter::Encoding encoding;
    } marks[] = {
        {QByteArrayView("\xEF\xBB\xBF", 3), QStringConverter::Utf8},
        {QByteArrayView("\xFF\xFE", 2), QStringConverter::Utf16LE},
        {QByteArrayView("\xFE\xFF", 2), QStringConverter::Utf16BE},
    };
    for (const auto& mark : marks) {
        if (!head.startsWith(mark.mark))
            continue;
        const QByteArrayView rest = head.sliced(mark.mark.size());
        QStringDecoder decode(mark.encoding);
        const bool wide = mark.encoding != QStringConverter::Utf8;
        return {decode(rest), wide, rest};
    }
    return {QString::fromUtf8(head), false, head};
}

// Text, not binary: no NUL at all, and hardly any other control character than the ones
// text is laid out with. Bytes past ASCII are taken in any encoding: a CSV written by Excel
// is often in the machine's 8-bit code page.
bool isText(const TextSample& sample)
{
    const auto layout = [](char32_t c) {
        return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x1A;
    };
    qsizetype controls = 0, total = 0;
    const auto count = [&](char32_t c) {
        ++total;
        if (c == 0)
            return false;
        if ((c < 0x20 && !layout(c)) || c == 0x7F)
            ++controls;
        return true;
    };
    if (sample.wide) {
        for (QChar c : sample.text)
            if (!count(c.unicode()))
                return false;
    } else {
        for (char c : sample.bytes)
            if (!count(char32_t(quint8(c))))
                return false;
    }
    return controls * 100 <= total;
}

bool startsWithTag(QStringView text, QLatin1StringView tag)
{
    if (!text.startsWith(tag, Qt::CaseInsensitive))
        return false;
    // "<header>" is no "<head>".
    const QStringView rest = text.sliced(tag.size());
    return rest.isEmpty() || rest.front().isSpace() || rest.front() == QLatin1Char('>')
        || rest.front() == QLatin1Char('/');
}

Kind kindOfElement(const QXmlStreamReader& reader)
{
    if (reader.namespaceUri() == officeNamespace)
        return Kind::FlatOpenDocument;
    const QStringView name = reader.name();
    if (name.compare(QLatin1StringView("svg"), Qt::CaseInsensitive) == 0)
        return Kind::Svg;
    const bool html = reader.namespaceUri().isEmpty()
        || reader.namespaceUri() == QLatin1StringView("http://www.w3.org/1999/xhtml");
    for (const char* tag : {"html", "head", "body", "table"})
        if (html && name.compare(QLatin1StringView(tag), Qt::CaseInsensitive) == 0)
            return Kind::Html;
    return Kind::Xml;
}

// Markup by its first element; an HTML page need not be XML at all, so its usual openings
// are taken by their text first. nullopt when the text only starts with a '<'.
std::optional<Kind> markupKind(QStringView text)
{
    for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<table"})
        if (startsWithTag(text, QLatin1StringView(tag)))
            return Kind::Html;
    QXmlStreamReader reader(text.toString());
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return kindOfElement(reader);
    }
    if (text.startsWith(QLatin1StringView("<?xml")))
        return Kind::Xml;
    return std::nullopt;
}

Kind textKind(QByteArrayView bytes)
{
    const TextSample sample = textSample(bytes);
    qsizetype start = 0;
    while (start < sample.text.size() && sample.text.at(start).isSpace())
        ++start;
    const QStringView text = QStringView(sample.text).sliced(start);
    if (text.startsWith(QLatin1StringView("{\\rtf")))
        return Kind::Rtf;
    if (text.startsWith(QLatin1Char('<')))
        if (const auto kind = markupKind(text))
            return *kind;
    return isText(sample) ? Kind::Text : Kind::Unknown;
}

// What each kind is called in a refusal, after "is ".
QString described(Kind kind)
{
    switch (kind) {
    case Kind::Unknown: return QStringLiteral("not a workbook (its bytes are of no kind Tabulo reads)");
    case Kind::Empty: return QStringLiteral("empty");
    case Kind::OfficeWorkbook: return QStringLiteral("an .xlsx workbook");
    case Kind::OfficeMacroWorkbook: return QStringLiteral("an .xlsm workbook");
    case Kind::OfficeTemplate: return QStringLiteral("an .xltx template");
    case Kind::OfficeMacroTemplate: return QStringLiteral("an .xltm template");
    case Kind::OfficeAddIn: return QStringLiteral("an .xlam add-in");
    case Kind::OfficeBinaryWorkbook: return QStringLiteral("an .xlsb workbook");
    case Kind::EncryptedPackage: return QStringLiteral("an encrypted office document");
    case Kind::BiffWorkbook:
    case Kind::BiffBook:
    case Kind::BiffStream: return QStringLiteral("an .xls workbook");
    case Kind::OpenDocumentSpreadsheet: return QStringLiteral("an OpenDocument spreadsheet");
    case Kind::OpenDocument: return QStringLiteral("an OpenDocument file");
    case Kind::FlatOpenDocument: return QStringLiteral("a flat OpenDocument file");
    case Kind::OtherPackage: return QStringLiteral("a zip archive that holds no workbook");
    case Kind::OtherCompoundFile: return QStringLiteral("a compound file that holds no workbook");
    case Kind::DamagedPackage: return QStringLiteral("a damaged zip archive (its directory cannot be read)");
    case Kind::DamagedCompoundFile: return QStringLiteral("a damaged compound file (its directory cannot be read)");
    case Kind::Html: return QStringLiteral("an HTML page");
    case Kind::Rtf: return QStringLiteral("an RTF document");
    case Kind::Svg: return QStringLiteral("an SVG drawing");
    case Kind::Xml: return QStringLiteral("an XML document");
    case Kind::Text: return QStringLiteral("a text file");
    }
    return {};
}

// The suffix a file of this kind should have, as a refusal names it.
QString suffixesOf(Kind kind)
{
    switch (kind) {
    case Kind::OfficeWorkbook: return QStringLiteral(".xlsx");
    case Kind::OfficeMacroWorkbook: return QStringLiteral(".xlsm");
    case Kind::OfficeTemplate: return QStringLiteral(".xltx");
    case Kind::OfficeMacroTemplate: return QStringLiteral(".xltm");
    case Kind::OfficeAddIn: return QStringLiteral(".xlam");
    case Kind::OfficeBinaryWorkbook: return QStringLiteral(".xlsb");
    case Kind::EncryptedPackage: return QStringLiteral(".xlsx, .xlsm, .xlsb or .xlam");
    case Kind::BiffWorkbook:
    case Kind::BiffBook:
    case Kind::BiffStream: return QStringLiteral(".xls");
    default: return {};
    }
}

// What a workbook suffix promises, after "not ".
QString namedAs(const QString& suffix)
{
    const bool template_ = suffix == QLatin1StringView("xltx") || suffix == QLatin1StringView("xltm");
    const char* noun = template_ ? "template" : suffix == QLatin1StringView("xlam") ? "add-in" : "workbook";
    return QStringLiteral("an .%1 %2").arg(suffix, QLatin1StringView(noun));
}

bool isOfficeWorkbookFamily(Kind kind)
{
    return kind == Kind::OfficeWorkbook || kind == Kind::OfficeMacroWorkbook || kind == Kind::OfficeTemplate
        || kind == Kind::OfficeMacroTemplate;
}

// Whether a suffix takes the kind; nullopt for a suffix that names no workbook.
std::optional<bool> suffixTakes(const QString& suffix, Kind kind)
{
    // An encrypted package is a compound file whatever it holds; which package it holds is
    // known only once it is decrypted, by the office.
    const bool encrypted = kind == Kind::EncryptedPackage;
    if (suffix == QLatin1StringView("xlsx") || suffix == QLatin1StringView("xltx")
        || suffix == QLatin1StringView("xltm"))
        return isOfficeWorkbookFamily(kind) || encrypted;
    if (suffix == QLatin1StringView("xlsm"))
        return isOfficeWorkbookFamily(kind) || kind == Kind::OfficeAddIn || encrypted;
    if (suffix == QLatin1StringView("xlam"))
        return kind == Kind::OfficeAddIn || encrypted;
    if (suffix == QLatin1StringView("xlsb"))
        return kind == Kind::OfficeBinaryWorkbook || encrypted;
    if (suffix == QLatin1StringView("xls"))
        return kind == Kind::BiffWorkbook || kind == Kind::BiffBook || kind == Kind::BiffStream;
    return std::nullopt;
}

QString filterFor(Kind kind)
{
    switch (kind) {
    // Templates too: the template filter would open an untitled copy of the file, and the
    // one import reads both.
    case Kind::OfficeWorkbook:
    case Kind::OfficeTemplate: return QStringLiteral("Calc MS Excel 2007 XML");
    // The office's type detection does not know add-ins, so its filter must be named.
    case Kind::OfficeMacroWorkbook:
    case Kind::OfficeMacroTemplate:
    case Kind::OfficeAddIn: return QStringLiteral("Calc MS Excel 2007 VBA XML");
    case Kind::OfficeBinaryWorkbook: return QStringLiteral("Calc MS Excel 2007 Binary");
    // Decrypted, with the Password load argument, by this filter's own type detection, which
    // then reads whichever package it finds inside.
    case Kind::EncryptedPackage: return QStringLiteral("Calc MS Excel 2007 XML");
    // The office's BIFF import reads every version whichever of its filters is named; each
    // kind gets the one whose type detection expects it.
    case Kind::BiffWorkbook: return QStringLiteral("MS Excel 97");
    case Kind::BiffBook: return QStringLiteral("MS Excel 95");
    case Kind::BiffStream: return QStringLiteral("MS Excel 4.0");
    default: return {};
    }
}

} // namespace

WorkbookKind workbookKindOf(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return Kind::Empty;
    try {
        if (StartsAsZipArchive(bytes))
            return packageKind(bytes);
        if (StartsAsCompoundFile(bytes))
            return compoundFileKind(bytes);
        if (startsAsBiffStream(bytes))
            return Kind::BiffStream;
    } catch (const ByteRangeError&) {
        // The readers ask before they read; a read that still runs past the end is damage
        // the asking missed.
        return StartsAsZipArchive(bytes) ? Kind::DamagedPackage : Kind::DamagedCompoundFile;
    }
    return textKind(bytes);
}

WorkbookKind workbookKindOfFile(const QString& path)
{
    // Opening a FIFO to read would wait for a writer that never comes.
    if (!QFileInfo(path).isFile())
        return Kind::Unknown;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Kind::Unknown;
    if (file.size() == 0)
        return Kind::Empty;
    // Mapped, not read: of a large workbook only its directory and a part or two are looked at.
    if (const uchar* bytes = file.map(0, file.size()))
        return workbookKindOf(QByteArrayView(bytes, file.size()));
    if (file.size() > unmappedReadLimit)
        return Kind::Unknown;
    const QByteArray bytes = file.readAll();
    return bytes.size() == file.size() ? workbookKindOf(bytes) : Kind::Unknown;
}

WorkbookKindCheck checkWorkbookKind(const QString& fileName, WorkbookKind kind)
{
    WorkbookKindCheck check;
    check.kind = kind;
    if (kind == Kind::Empty || kind == Kind::Unknown) {
        check.refusal = QStringLiteral("is ") + described(kind);
        return check;
    }
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    const std::optional<bool> takes = suffixTakes(suffix, kind);
    if (takes.value_or(false)) {
        check.accepted = true;
        check.filterName = filterFor(kind);
        return check;
    }
    if (takes) {
        check.refusal = QStringLiteral("is %1, not %2").arg(described(kind), namedAs(suffix));
        return check;
    }
    // A name of no workbook at all.
    const QString suffixes = suffixesOf(kind);
    check.refusal = suffixes.isEmpty()
        ? QStringLiteral("is %1, not a workbook").arg(described(kind))
        : QStringLiteral("is %1, but its name does not end in %2").arg(described(kind), suffixes);
    return check;
}

} // namespace tabulo
