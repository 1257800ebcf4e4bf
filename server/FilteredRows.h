#pragma once

#include "server/CalcSession.h"

#include <optional>

// Declared only: the UNO headers stay inside this folder's .cpp files.
namespace com::sun::star::sheet {
class XSpreadsheet;
class XSpreadsheetDocument;
} // namespace com::sun::star::sheet
namespace com::sun::star::uno {
template <class>
class Reference;
}

namespace tabulo {

// The office copies no range that holds rows its filters hide (a sheet's autofilter, a
// table's, a standard filter): the view's copy then has no transferable at all, and a
// filtered list would get no picture. Rows hidden by hand copy fine, and look the same.
// When the range has hidden rows, this turns the sheet's filtered rows into rows hidden by
// hand: they stay hidden, so the picture shows the rows the filter leaves, as the user sees
// them. Our copy of the workbook is private and never saved, so the rows stay that way.
//
// Not when a formula of the workbook tells the two apart (SUBTOTAL and AGGREGATE leave
// filtered rows out of some of their sums and counts, and rows hidden by hand in): the
// office computes those again in the copy, and the picture would show other totals than the
// workbook's. Their rows are left as they are, so the copy fails and the office's print of
// the range pictures it. Whether the workbook has such formulas is found once and kept in
// *tellsFilteredRows; finding it computes every formula not yet computed, with the filters
// as they were.
//
// Returns whether filtered rows were made rows hidden by hand. UNO exceptions pass through.
bool unfilterHiddenRows(const com::sun::star::uno::Reference<com::sun::star::sheet::XSpreadsheetDocument>& document,
                        const com::sun::star::uno::Reference<com::sun::star::sheet::XSpreadsheet>& sheet,
                        const CellRange& range, std::optional<bool>& tellsFilteredRows);

} // namespace tabulo
