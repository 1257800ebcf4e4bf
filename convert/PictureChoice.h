#pragma once

#include "formats/CellArea.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tabulo {

// A worksheet chosen by name, or worksheets first..last by number (from 1).
struct SheetPick {
    QString name; // empty for numbers
    int first = 0;
    int last = 0;
    QString text; // as given, for the report
    bool operator==(const SheetPick&) const = default;
};

// Which cells of a worksheet are pictured when no range is given.
enum class PictureArea {
    Used,  // the used range
    Print, // the print ranges the author set, each a picture of its own; the used range where none is set
};

// The placeholders of a file name pattern.
inline constexpr char kDefaultNamePattern[] = "{book}{n}";

// What a front end without a window chooses to picture of each workbook and how the files
// are named. The defaults picture every worksheet's used range under the window's names.
struct PictureChoice {
    std::vector<SheetPick> sheets; // empty: every worksheet
    std::optional<CellArea> range; // the same cells on every chosen worksheet
    PictureArea area = PictureArea::Used;
    bool skipHidden = false; // hidden and very hidden worksheets get no picture
    // A used range grows to hold the sheet's charts, pictures and shapes.
    bool includeDrawings = false;
    // {book} the workbook's file name without its extension, {n} the worksheet's number,
    // {sheet} its name made safe for file names, {part} the print range's number.
    QString namePattern = QString::fromLatin1(kDefaultNamePattern);
    // Tried in turn on an encrypted workbook.
    QStringList passwords;
};

// "Summary,3,5-7": names and numbers, comma-separated; "\," is a comma within a name and
// "\\" a backslash. Numbers start at 1 and ranges go up. Items are trimmed of spaces.
std::optional<std::vector<SheetPick>> ParseSheetList(const QString& text, QString* error);

// Whether the pattern names files with the known placeholders only and no folder.
bool CheckNamePattern(const QString& pattern, QString* error);

} // namespace tabulo
