#pragma once

#include <QByteArrayView>
#include <QString>

namespace tabulo {

// What a file is, told from its bytes rather than its name: a workbook the office opens
// with a filter of its own, or something else that only looks like one by its name.
enum class WorkbookKind {
    Unknown,
    Empty,
    // Office packages (zip), by the content type of their main part.
    OfficeWorkbook,       // .xlsx
    OfficeMacroWorkbook,  // .xlsm
    OfficeTemplate,       // .xltx
    OfficeMacroTemplate,  // .xltm
    OfficeAddIn,          // .xlam
    OfficeBinaryWorkbook, // .xlsb
    // Compound files.
    EncryptedPackage, // an office package encrypted with a password, whatever its suffix
    BiffWorkbook,     // .xls from Excel 97 on: a "Workbook" stream
    BiffBook,         // .xls from Excel 5 and 95: a "Book" stream
    // A workbook stream with no container, as Excel 2 to 4 wrote them.
    BiffStream,
    OpenDocumentSpreadsheet,
    OpenDocument, // any other OpenDocument file: text, drawing, presentation
    FlatOpenDocument,
    OtherPackage,      // a zip archive without a workbook: a .docx, a plain zip
    OtherCompoundFile, // a .doc, a .msg...
    DamagedPackage,    // starts as a zip archive, but its directory cannot be read
    DamagedCompoundFile,
    Html,
    Rtf,
    Svg,
    Xml, // any other XML, Excel's own XML spreadsheet of 2003 among them
    Text,
};

struct WorkbookKindCheck {
    WorkbookKind kind = WorkbookKind::Unknown;
    bool accepted = false;
    // Why not, as the end of "Cannot open <path>: ": "is a text file, not an .xlsx workbook".
    // Empty when accepted.
    QString refusal;
    // The office's import filter for the file, empty when refused.
    QString filterName;
};

// The kind of the whole file held in bytes.
WorkbookKind workbookKindOf(QByteArrayView bytes);
// The kind of a file on disk, of any size: only the parts that tell are read (a zip
// archive's directory and a small part or two, a compound file's directory, the first
// bytes of anything else). Unknown when it cannot be read or is no regular file.
WorkbookKind workbookKindOfFile(const QString& path);

// Whether a file of this kind may be opened under this name (its suffix, in any case), and
// with which filter. Misnamed office packages of the same family are taken, as Excel's own
// users often rename them; anything of another kind is refused.
WorkbookKindCheck checkWorkbookKind(const QString& fileName, WorkbookKind kind);

} // namespace tabulo
