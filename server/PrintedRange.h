#pragma once

#include "server/CalcSession.h"

#include <QByteArray>
#include <QString>

// Declared only: the UNO headers stay inside this folder's .cpp files.
namespace com::sun::star::sheet {
class XSpreadsheetDocument;
}
namespace com::sun::star::uno {
template <class>
class Reference;
}

namespace tabulo {

// The range as the office prints it, as a PDF of one page the range's size: the second way
// to a worksheet's picture, for ranges whose copy the office refuses (the copy goes through
// its transferable, the print does not). The sheet's page style is not touched: the sheet
// prints, for this once, with a page style of our own (no margins, headers, footers, grid
// or row and column headers, at 100 per cent), and takes its own back afterwards. Hidden
// and filtered rows are left out, as the copy leaves them out. The PDF is written in a folder
// of its own inside folder (our private copy's) and removed. The office shrinks a page
// taller than a PDF may be (200 inches), keeping its proportions, so the page is drawn
// stretched to the range's size. Empty when the print came to no page, or to more than
// one. UNO exceptions pass through to the caller.
QByteArray printedRange(const com::sun::star::uno::Reference<com::sun::star::sheet::XSpreadsheetDocument>& document,
                        const CellRange& range, const QString& folder);

} // namespace tabulo
