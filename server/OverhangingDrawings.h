#pragma once

#include "server/CalcSession.h"

#include <QByteArray>

// Declared only: the UNO headers stay inside this folder's .cpp files.
namespace com::sun::star::frame {
class XController;
}
namespace com::sun::star::sheet {
class XSpreadsheetDocument;
}
namespace com::sun::star::uno {
template <class>
class Reference;
}

namespace tabulo {

// The office's copy of a cell range leaves out every drawing (chart, picture, shape) that
// does not lie wholly inside the range, so a chart reaching past the used range's edge
// vanishes from its picture. When the sheet has such drawings, this copies a range that
// holds them whole and cuts its enhanced metafile back to the range, so that they show as
// far as they lie inside it; the controller's selection is the range again afterwards. A
// drawing whose outline pokes a hair past the sheet's first row or column (a shape in its
// top-left corner) is moved in by that hair for the copy and put back.
// Empty when no drawing crosses the range's edges (the plain copy is right), when the range is
// the A1 the office gives a sheet without cells, or when the office offered no metafile. UNO
// exceptions pass through to the caller.
QByteArray pictureWithOverhangingDrawings(
    const com::sun::star::uno::Reference<com::sun::star::sheet::XSpreadsheetDocument>& document,
    const com::sun::star::uno::Reference<com::sun::star::frame::XController>& controller, const CellRange& range);

// The smallest cell range of the range's sheet that holds the range and every drawing on the
// sheet that a picture shows (charts, pictures, shapes; not hidden ones, nor notes' boxes).
// A drawing that reaches a hair into a row or column (under a twentieth of a millimetre:
// the hairline of a shape anchored on a cell's edge) does not take that row or column in;
// the hair is cut at the range's edge. The A1 or A1:A2 the office gives for a sheet without
// cells is not held when nothing is in it: such a sheet is pictured as its drawings. With
// no drawings the range comes back as it is. UNO exceptions pass through to the caller.
CellRange
rangeHoldingDrawings(const com::sun::star::uno::Reference<com::sun::star::sheet::XSpreadsheetDocument>& document,
                     const CellRange& range);

} // namespace tabulo
