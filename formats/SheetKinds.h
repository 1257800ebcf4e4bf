#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

namespace tabulo {

// What a sheet of a workbook is. The office imports them all as sheets of cells and keeps
// no trace of the difference, so it is read from the file.
enum class SheetKind { Worksheet, Chart, Macro, Dialog };

struct SheetEntry {
    QString name;
    SheetKind kind = SheetKind::Worksheet;
    bool operator==(const SheetEntry&) const = default;
};
using SheetList = std::vector<SheetEntry>;

// The sheets a workbook file declares, in its order: .xlsx, .xlsm, .xlam and .xlsb packages
// by their workbook part and its relationships, .xls (and Excel 5 .xls) by the sheet
// records of the workbook stream. Empty when the bytes are none of these or are damaged,
// encrypted, or declare a kind not known here.
SheetList readSheetKinds(QByteArrayView file);
SheetList readSheetKindsFromFile(const QString& path);

// The office's sheet index of each worksheet, in order. When the file's list does not
// match the office's sheets one for one, every sheet counts as a worksheet, as the office
// sees them.
std::vector<int> worksheetIndices(const SheetList& fileSheets, int officeSheetCount);

} // namespace tabulo
