#include "FilteredRows.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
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

} // namespace

bool unfilterHiddenRows(const uno::Reference<sheet::XSpreadsheet>& sheet, const CellRange& range)
{
    const auto target = sheet->getCellRangeByPosition(range.firstColumn, range.firstRow, range.lastColumn, range.lastRow);
    if (allRowsShow(target, range))
        return false;
    // Asking each formula's kind of result makes the office compute those not yet computed.
    uno::Reference<sheet::XCellRangesQuery> query(target, uno::UNO_QUERY_THROW);
    using namespace sheet::FormulaResult;
    query->queryFormulaCells(VALUE | STRING | ERROR);
    // The whole sheet's rows: a copy widened for drawings reaches past the range.
    uno::Reference<table::XColumnRowRange> columnsAndRows(sheet, uno::UNO_QUERY_THROW);
    uno::Reference<beans::XPropertySet> rows(columnsAndRows->getRows(), uno::UNO_QUERY_THROW);
    rows->setPropertyValue("IsFiltered", uno::Any(false));
    return true;
}

} // namespace tabulo
