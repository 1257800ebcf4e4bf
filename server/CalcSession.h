#pragma once

#include "server/ServerOptions.h"

#include <QString>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace tabulo {

class Clipboard;

// A cell range of one sheet, all indices from 0.
struct CellRange {
    int sheet = 0;
    int firstColumn = 0;
    int firstRow = 0;
    int lastColumn = 0;
    int lastRow = 0;
    bool operator==(const CellRange&) const = default;
};

// How often the office was asked each question since the session began; the automation
// objects ask again and again for what they need, and the session answers from what it
// already knows (for tests and diagnostics).
struct OfficeReads {
    int sheetLookups = 0; // a sheet's object found by its index
    int usedRanges = 0;
    int pageStyles = 0;
    int rangeSizes = 0;
    int selections = 0; // ranges selected in the document's view
    int prints = 0;     // ranges printed because the office would not copy them
};

// Lengths in 1/100 mm, as the office gives them.
struct PageMargins {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};
struct RangeSize {
    int width = 0;
    int height = 0;
};

// One office and the workbooks open in it: everything the automation objects need, in
// plain terms. Workbooks are known by ids that stay unique for the session's life. Every
// failure is an AutomationError whose text says what failed and why. No call blocks for
// longer than the options' call timeout: past it the office is killed and the call fails;
// the next Open starts a new office.
class CalcSession {
public:
    explicit CalcSession(ServerOptions options);
    ~CalcSession();
    CalcSession(const CalcSession&) = delete;
    CalcSession& operator=(const CalcSession&) = delete;

    void start();
    // Opens a workbook hidden and read-only, macros off, links not updated; it becomes the
    // active workbook. An encrypted workbook opens with its password; without it, or with a
    // wrong one, the open fails.
    int openWorkbook(const QString& path, const QString& password = {});
    void closeWorkbook(int workbook);
    // The most recently opened workbook still open, or -1.
    int activeWorkbook() const;
    int workbookCount() const;
    QString workbookName(int workbook) const;

    // Every sheet the office holds, worksheets or not.
    int sheetCount(int workbook);
    // The sheet index of each worksheet, in order: chart, macro and dialog sheets, which
    // the office imports as sheets too, are left out (their kinds are read from the
    // workbook's file when it opens; every sheet counts when the file could not tell).
    std::vector<int> worksheets(int workbook);
    QString sheetName(int workbook, int sheet);
    // Whether the workbook shows the sheet: false for hidden and very hidden sheets, also
    // once activating one has shown it in our copy.
    bool sheetVisible(int workbook, int sheet);
    // The print ranges the author set on the sheet, in their order; none when there are none.
    // A range of whole rows or columns ends where the used range ends.
    std::vector<CellRange> printAreas(int workbook, int sheet);
    void activateSheet(int workbook, int sheet);
    int activeSheet(int workbook);
    // The used range, margins and sizes of a sheet are read once per activation of that
    // sheet: our copy of a workbook never changes, and activating a sheet asks afresh.
    // The sheet's used range; A1 for an empty sheet.
    CellRange usedRange(int workbook, int sheet);
    // The range's size as drawn: hidden rows and columns count 0.
    RangeSize rangeSize(int workbook, const CellRange& range);
    PageMargins pageMargins(int workbook, int sheet);
    void select(int workbook, const CellRange& range);
    // The last range selected in the workbook (its used range's first cell if none was).
    CellRange selection(int workbook);
    // Places the picture of the workbook's selection on the clipboard, enhanced metafile first,
    // then (if the options ask for them) a device-independent bitmap, rendered only when read.
    // When the office copies no picture of the range, its print of the range takes their
    // place (ClipboardPrintedRange).
    void copySelection(int workbook, Clipboard& clipboard);

    // Whether a used range grows to the cells that hold the sheet's drawings, for the
    // workbooks opened from now on.
    void setIncludeDrawings(bool include);

    OfficeReads officeReads() const;

    // Ends the office; later calls fail.
    void quit();
    bool hasQuit() const;
    // The office's process, -1 when none runs (for tests and diagnostics).
    pid_t officeProcessId() const;

private:
    struct Impl;
    // Shared so that bitmaps left for delayed rendering on a clipboard can tell whether
    // the session and its office are still there.
    std::shared_ptr<Impl> d;
};

} // namespace tabulo
