#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tabulo {

// A rectangle of cells of one worksheet, rows and columns from 0, first <= last.
struct CellArea {
    int firstColumn = 0;
    int firstRow = 0;
    int lastColumn = 0;
    int lastRow = 0;
    bool operator==(const CellArea&) const = default;
};

// The largest worksheet a workbook can hold: column XFD, row 1048576.
inline constexpr int kLastColumn = 16383;
inline constexpr int kLastRow = 1048575;

// "A", "Z", "AA", ... for columns from 0.
QString ColumnLetters(int column);

// A range in A1 notation: "B2:H30", or one cell "B2"; "$" anchors, any case. The first cell
// must be above and left of the last, both within the largest worksheet. Nothing is returned,
// and *error says why, for anything else (a sheet name before "!" included).
std::optional<CellArea> ParseCellArea(const QString& text, QString* error = nullptr);

// Ranges as the office's automation gives them, separated by commas ("$A$1:$C$5,$E$1:$F$3"),
// each perhaps after its sheet's name and "!". Ranges that cannot be read are left out.
std::vector<CellArea> ParseCellAreaList(const QString& text);

// "A1:H30", or "B2" for one cell.
QString CellAreaText(const CellArea& area);

} // namespace tabulo
