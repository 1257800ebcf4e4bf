#include "server/FilteredRows.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>

#include <algorithm>
#include <utility>
#include <vector>

using namespace com::sun::star;

namespace tabulo {

namespace {

// Whether every row of the range shows: the visible cells' ranges, joined by rows, cover it.
bool allRowsShow(const uno::Reference<table::XCellRange>& target, const CellRange& range)
{
    uno::Reference<sheet::XCellRangesQuery> query(target, uno::UNO_QUERY_THROW);
    const auto visible = query->queryVisibleCells();
    if (!visible.is())
        return false;
    std::vector<std::pair<sal_Int32, sal_Int32>> rows;
    for (const auto& a : visible->getRangeAddresses())
        rows.emplace_back(a.StartRow, a.EndRow);
    std::sort(rows.begin(), rows.end());
    sal_Int32 next = range.firstRow;
    for (const auto& [first, last] : rows) {
        if (first > next)
            return false;
        next = std::max(next, last + 1);
    }
    return next > range.lastRow;
}

// A formula's function that counts filtered rows otherwise than rows hidden by hand. The
// API gives formulas with English function names, whatever the office's language.
bool tellsFilteredRows(const rtl::OUString& formula)
{
    const rtl::OUString upper = formula.toAsciiUpperCase();
    return upper.indexOf("SUBTOTAL(") >= 0 || upper.indexOf("AGGREGATE(") >= 0;
}

// Whether a formula anywhere in the workbook tells filtered rows from rows hidden by hand.
// Asking for the formulas by their kind of result computes those not yet computed.
bool workbookTellsFilteredRows(const uno::Reference<sheet::XSpreadsheetDocument>& document)
{
    uno::Reference<container::XIndexAccess> sheets(document->getSheets(), uno::UNO_QUERY_THROW);
    for (sal_Int32 s = 0; s < sheets->getCount(); ++s) {
        uno::Reference<sheet::XCellRangesQuery> query(sheets->getByIndex(s), uno::UNO_QUERY_THROW);
        using namespace sheet::FormulaResult;
        uno::Reference<container::XIndexAccess> formulas(query->queryFormulaCells(VALUE | STRING | ERROR),
                                                         uno::UNO_QUERY);
        if (!formulas.is())
            continue;
        for (sal_Int32 i = 0; i < formulas->getCount(); ++i) {
            uno::Reference<sheet::XCellRangeFormula> cells(formulas->getByIndex(i), uno::UNO_QUERY);
            if (!cells.is())
                continue;
            for (const auto& row : cells->getFormulaArray())
                for (const auto& formula : row)
                    if (tellsFilteredRows(formula))
                        return true;
        }
    }
    return false;
}

} // namespace

bool unfilterHiddenRows(const uno::Reference<sheet::XSpreadsheetDocument>& document,
                        const uno::Reference<sheet::XSpreadsheet>& sheet, const CellRange& range,
                        std::optional<bool>& tellsFiltered)
{
    const auto target = sheet->getCellRangeByPosition(range.firstColumn, range.firstRow, range.lastColumn,
                                                      range.lastRow);
    if (allRowsShow(target, range))
        return false;
    if (!tellsFiltered)
        tellsFiltered = workbookTellsFilteredRows(document);
    if (*tellsFiltered)
        return false;
    // The whole sheet's rows: a copy widened for drawings reaches past the range.
    uno::Reference<table::XColumnRowRange> columnsAndRows(sheet, uno::UNO_QUERY_THROW);
    uno::Reference<beans::XPropertySet> rows(columnsAndRows->getRows(), uno::UNO_QUERY_THROW);
    rows->setPropertyValue("IsFiltered", uno::Any(false));
    return true;
}

} // namespace tabulo
