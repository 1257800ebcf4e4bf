#pragma once

#include "CalcSession.h"

// Declared only: the UNO headers stay inside this folder's .cpp files.
namespace com::sun::star::sheet {
class XSpreadsheet;
}
namespace com::sun::star::uno {
template <class> class Reference;
}

namespace tabulo {

// The office copies no range that holds rows its filters hide (a sheet's autofilter, a
// table's, a standard filter): the view's copy then has no transferable at all, and a
// filtered list would get no picture. Rows hidden by hand copy fine, and look the same.
// When the range has hidden rows, this turns the sheet's filtered rows into rows hidden by
// hand: they stay hidden, so the picture shows the rows the filter leaves, as the user sees
// them. The formulas of the range are computed first: a SUBTOTAL left to compute after the
// change would count the rows as hidden by hand (which it includes) rather than filtered
// (which it leaves out). Our copy of the workbook is private and never saved, so the rows
// stay that way. Returns whether the range had hidden rows. UNO exceptions pass through.
bool unfilterHiddenRows(const com::sun::star::uno::Reference<com::sun::star::sheet::XSpreadsheet>& sheet,
    const CellRange& range);

} // namespace tabulo
