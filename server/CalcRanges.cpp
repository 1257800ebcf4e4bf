// Ranges of the session's sheets: the used range, its size as drawn, the page margins and
// the selection, each asked of the office once per activation of its sheet.

#include "server/CalcSessionImpl.h"

#include "server/OverhangingDrawings.h"

#include "formats/CellArea.h"

#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

// Answers from the per-sheet cache when it can, and otherwise asks the office once and stores the
// answer there. activateSheet erases that sheet's cache, so the next activation asks the office
// again.
CellRange CalcSession::usedRange(int workbook, int sheet)
{
    Workbook& book = d->workbook(workbook);
    if (const auto& known = book.facts[sheet].usedRange)
        return *known;
    const CellRange found = d->guarded(QStringLiteral("find the used range"), [&] {
        ++d->reads.usedRanges;
        const auto target = d->sheetAt(book, sheet);
        uno::Reference<sheet::XSheetCellCursor> cursor(target->createCursor(), uno::UNO_SET_THROW);
        uno::Reference<sheet::XUsedAreaCursor> used(cursor, uno::UNO_QUERY_THROW);
        // The first call collapses the cursor onto the used area's first cell. The second call,
        // with expansion on, stretches it to the last used cell, so the cursor then covers the
        // whole used area.
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        const table::CellRangeAddress a
            = uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)->getRangeAddress();
        CellRange range{sheet, a.StartColumn, a.StartRow, a.EndColumn, a.EndRow};
        // On a sheet with no content the office can report an end before the start. That case is
        // turned into the single cell A1, as the inline comment says.
        if (range.lastColumn < range.firstColumn || range.lastRow < range.firstRow)
            range = CellRange{sheet, 0, 0, 0, 0}; // an empty sheet: A1, as Excel reports it
        // The drawings are added after the empty-sheet case, so a sheet holding only a picture
        // still grows from A1 to cover that picture.
        if (d->includeDrawings)
            range = rangeHoldingDrawings(book.document, range);
        return range;
    });
    book.facts[sheet].usedRange = found;
    return found;
}

// The print areas are not cached; each call asks the office again. Only the whole-row or
// whole-column parts fall back on the cached used range.
std::vector<CellRange> CalcSession::printAreas(int workbook, int sheet)
{
    Workbook& book = d->workbook(workbook);
    const uno::Sequence<table::CellRangeAddress> areas = d->guarded(QStringLiteral("read the print ranges"), [&] {
        uno::Reference<sheet::XPrintAreas> printAreas(d->sheetAt(book, sheet), uno::UNO_QUERY_THROW);
        return printAreas->getPrintAreas();
    });
    std::vector<CellRange> ranges;
    for (const table::CellRangeAddress& a : areas) {
        CellRange range{sheet, a.StartColumn, a.StartRow, a.EndColumn, a.EndRow};
        // Whole columns or rows ("$A:$C") would picture a million empty rows: the print
        // stops where the used cells do, and so does the picture.
        if (range.lastRow >= kLastRow || range.lastColumn >= kLastColumn) {
            const CellRange used = usedRange(workbook, sheet);
            // For example, take "$A:$C" on a sheet whose used range ends at row 41. The area's
            // last row is at or past kLastRow, so it is cut to 41. If the area started below the
            // used cells, the max keeps it one row tall instead of inverted.
            if (range.lastRow >= kLastRow)
                range.lastRow = std::max(range.firstRow, used.lastRow);
            if (range.lastColumn >= kLastColumn)
                range.lastColumn = std::max(range.firstColumn, used.lastColumn);
        }
        ranges.push_back(range);
    }
    return ranges;
}

// Sizes are cached per sheet as a list of pairs and found by comparing ranges one by one. Each
// distinct range therefore costs one office read per activation.
RangeSize CalcSession::rangeSize(int workbook, const CellRange& range)
{
    Workbook& book = d->workbook(workbook);
    for (const auto& [known, size] : book.facts[range.sheet].sizes)
        if (known == range)
            return size;
    const RangeSize measured = d->guarded(QStringLiteral("measure the range"), [&] {
        ++d->reads.rangeSizes;
        uno::Reference<table::XCellRange> cells(d->sheetAt(book, range.sheet), uno::UNO_QUERY_THROW);
        uno::Reference<beans::XPropertySet> props(cells->getCellRangeByPosition(range.firstColumn, range.firstRow,
                                                                                range.lastColumn, range.lastRow),
                                                  uno::UNO_QUERY_THROW);
        awt::Size size;
        // The measure is the cell range's own "Size" property, as the office reports it.
        props->getPropertyValue("Size") >>= size;
        return RangeSize{size.Width, size.Height};
    });
    book.facts[range.sheet].sizes.emplace_back(range, measured);
    return measured;
}

// The margins belong to the page style the sheet names, not to the sheet itself. The style is
// found by that name in the document's "PageStyles" family.
PageMargins CalcSession::pageMargins(int workbook, int sheet)
{
    Workbook& book = d->workbook(workbook);
    if (const auto& known = book.facts[sheet].margins)
        return *known;
    const PageMargins margins = d->guarded(QStringLiteral("read the page margins"), [&] {
        ++d->reads.pageStyles;
        uno::Reference<beans::XPropertySet> sheetProps(d->sheetAt(book, sheet), uno::UNO_QUERY_THROW);
        OUString styleName;
        sheetProps->getPropertyValue("PageStyle") >>= styleName;
        uno::Reference<style::XStyleFamiliesSupplier> families(book.document, uno::UNO_QUERY_THROW);
        uno::Reference<container::XNameAccess> pageStyles(families->getStyleFamilies()->getByName("PageStyles"),
                                                          uno::UNO_QUERY_THROW);
        uno::Reference<beans::XPropertySet> style(pageStyles->getByName(styleName), uno::UNO_QUERY_THROW);
        PageMargins m;
        style->getPropertyValue("LeftMargin") >>= m.left;
        style->getPropertyValue("RightMargin") >>= m.right;
        style->getPropertyValue("TopMargin") >>= m.top;
        style->getPropertyValue("BottomMargin") >>= m.bottom;
        return m;
    });
    book.facts[sheet].margins = margins;
    return margins;
}

void CalcSession::select(int workbook, const CellRange& range)
{
    Workbook& book = d->workbook(workbook);
    // The office is skipped only when this exact range was the last one selected and is still
    // known to be in the view.
    if (book.selectionInView && book.hasSelection && book.selection == range)
        return;
    // The flag is cleared before the call. If the office refuses or the call fails, the next
    // select then asks the office again rather than trusting a stale view.
    book.selectionInView = false;
    d->guarded(QStringLiteral("select the range"), [&] {
        ++d->reads.selections;
        uno::Reference<table::XCellRange> cells(d->sheetAt(book, range.sheet), uno::UNO_QUERY_THROW);
        const auto target = cells->getCellRangeByPosition(range.firstColumn, range.firstRow, range.lastColumn,
                                                          range.lastRow);
        uno::Reference<view::XSelectionSupplier> selector(book.controller, uno::UNO_QUERY_THROW);
        if (!selector->select(uno::Any(target)))
            throw AutomationError(QStringLiteral("Cannot select the range: LibreOffice refused it"));
    });
    book.selection = range;
    book.hasSelection = true;
    book.selectionInView = true;
}

// When nothing has been selected since the sheet was activated, the answer is the used range's
// first cell on the active sheet. For example, a used range of B3:F20 gives B3:B3.
CellRange CalcSession::selection(int workbook)
{
    Workbook& book = d->workbook(workbook);
    if (book.hasSelection)
        return book.selection;
    CellRange first = usedRange(workbook, book.activeSheet);
    first.lastColumn = first.firstColumn;
    first.lastRow = first.firstRow;
    return first;
}

} // namespace tabulo
