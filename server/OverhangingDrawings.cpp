#include "server/OverhangingDrawings.h"

#include "server/EmfCrop.h"

#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/awt/Rectangle.hpp>
#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertySetInfo.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/datatransfer/DataFlavor.hpp>
#include <com/sun/star/datatransfer/XTransferable.hpp>
#include <com/sun/star/datatransfer/XTransferableSupplier.hpp>
#include <com/sun/star/drawing/XDrawPage.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <algorithm>
#include <optional>
#include <vector>

using namespace com::sun::star;

namespace tabulo {

namespace {

// Sheet coordinates in 1/100 mm; right and bottom exclusive.
struct Area {
    sal_Int64 left = 0;
    sal_Int64 top = 0;
    sal_Int64 right = 0;
    sal_Int64 bottom = 0;

    bool intersects(const Area& o) const
    {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    bool contains(const Area& o) const
    {
        return left <= o.left && top <= o.top && o.right <= right && o.bottom <= bottom;
    }
};

// The office tests containment against the drawing's painted bounds, which take in line
// widths and shadows a little past its rectangle.
constexpr sal_Int32 boundsAllowance = 100;

// How far a drawing may reach into a cell without taking it into a range grown to hold it:
// less than a pixel even at 400 per cent.
constexpr sal_Int32 unseenOverhang = 5;

Area areaOf(const uno::Reference<table::XCellRange>& cells, const CellRange& r)
{
    uno::Reference<beans::XPropertySet> props(cells->getCellRangeByPosition(r.firstColumn, r.firstRow, r.lastColumn,
                                                                            r.lastRow),
                                              uno::UNO_QUERY_THROW);
    awt::Point position;
    awt::Size size;
    props->getPropertyValue("Position") >>= position;
    props->getPropertyValue("Size") >>= size;
    return {position.X, position.Y, sal_Int64(position.X) + size.Width, sal_Int64(position.Y) + size.Height};
}

std::optional<Area> drawingArea(const uno::Reference<drawing::XShape>& shape)
{
    if (!shape.is())
        return std::nullopt;
    uno::Reference<beans::XPropertySet> props(shape, uno::UNO_QUERY);
    if (props.is()) {
        const auto info = props->getPropertySetInfo();
        if (info.is() && info->hasPropertyByName("Visible")) {
            bool visible = true;
            props->getPropertyValue("Visible") >>= visible;
            if (!visible)
                return std::nullopt;
        }
        // Notes' captions live on these layers: the hidden ones are not painted, the shown
        // ones are never copied; widening the copy for them would gain nothing.
        if (info.is() && info->hasPropertyByName("LayerName")) {
            rtl::OUString layer;
            props->getPropertyValue("LayerName") >>= layer;
            if (layer == "hidden" || layer == "intern")
                return std::nullopt;
        }
        // The bounds take rotation and shear into account; position and size do not.
        if (info.is() && info->hasPropertyByName("BoundRect")) {
            awt::Rectangle r;
            if (props->getPropertyValue("BoundRect") >>= r)
                return Area{r.X, r.Y, sal_Int64(r.X) + r.Width, sal_Int64(r.Y) + r.Height};
        }
    }
    const awt::Point p = shape->getPosition();
    const awt::Size s = shape->getSize();
    return Area{p.X, p.Y, sal_Int64(p.X) + s.Width, sal_Int64(p.Y) + s.Height};
}

// Where the cell's left (column) or top (row) edge lies.
sal_Int64 cellEdge(const uno::Reference<table::XCellRange>& cells, bool column, sal_Int32 index)
{
    uno::Reference<beans::XPropertySet> props(column ? cells->getCellByPosition(index, 0)
                                                     : cells->getCellByPosition(0, index),
                                              uno::UNO_QUERY_THROW);
    awt::Point position;
    props->getPropertyValue("Position") >>= position;
    return column ? position.X : position.Y;
}

// The last column (row) in [low, high] whose left (top) edge is at or before edge.
sal_Int32 lastStartingAtOrBefore(const uno::Reference<table::XCellRange>& cells, bool column, sal_Int64 edge,
                                 sal_Int32 low, sal_Int32 high)
{
    while (low < high) {
        const sal_Int32 mid = low + (high - low + 1) / 2;
        if (cellEdge(cells, column, mid) <= edge)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

QByteArray metafileOf(const uno::Reference<datatransfer::XTransferable>& transferable)
{
    if (!transferable.is())
        return {};
    for (const auto& f : transferable->getTransferDataFlavors()) {
        if (!f.MimeType.startsWith("application/x-openoffice-emf"))
            continue;
        try {
            uno::Sequence<sal_Int8> bytes;
            if ((transferable->getTransferData(f) >>= bytes) && bytes.getLength() > 0)
                return QByteArray(reinterpret_cast<const char*>(bytes.getConstArray()), bytes.getLength());
        } catch (const uno::RuntimeException&) {
            throw;
        } catch (const uno::Exception&) {}
    }
    return {};
}

void selectRange(const uno::Reference<frame::XController>& controller, const uno::Reference<table::XCellRange>& cells,
                 const CellRange& r)
{
    uno::Reference<view::XSelectionSupplier> selector(controller, uno::UNO_QUERY_THROW);
    selector->select(uno::Any(cells->getCellRangeByPosition(r.firstColumn, r.firstRow, r.lastColumn, r.lastRow)));
}

// Drawings moved for a copy and put back after it (the document is a private copy, but the
// next copies of the sheet must see them where they were).
class Nudges {
public:
    void add(const uno::Reference<drawing::XShape>& shape, sal_Int32 dx, sal_Int32 dy)
    {
        moves_.push_back({shape, shape->getPosition(), dx, dy});
    }
    bool empty() const { return moves_.empty(); }
    void apply()
    {
        for (const Move& m : moves_)
            m.shape->setPosition(awt::Point(m.at.X + m.dx, m.at.Y + m.dy));
    }
    void undo()
    {
        for (const Move& m : moves_)
            m.shape->setPosition(m.at);
    }
    void undoQuietly() noexcept
    {
        for (const Move& m : moves_) {
            try {
                m.shape->setPosition(m.at);
            } catch (...) {}
        }
    }

private:
    struct Move {
        uno::Reference<drawing::XShape> shape;
        awt::Point at;
        sal_Int32 dx;
        sal_Int32 dy;
    };
    std::vector<Move> moves_;
};

// The sheet's drawings, or nothing when it has none. Most sheets have no drawings at all:
// one question settles it.
uno::Reference<container::XIndexAccess> drawPageOf(const uno::Reference<sheet::XSpreadsheetDocument>& document,
                                                   int sheet)
{
    uno::Reference<drawing::XDrawPagesSupplier> pagesSupplier(document, uno::UNO_QUERY);
    if (!pagesSupplier.is())
        return {};
    uno::Reference<container::XIndexAccess> pages(pagesSupplier->getDrawPages(), uno::UNO_QUERY_THROW);
    if (sheet < 0 || sheet >= pages->getCount())
        return {};
    uno::Reference<container::XIndexAccess> page(pages->getByIndex(sheet), uno::UNO_QUERY);
    if (!page.is() || page->getCount() == 0)
        return {};
    return page;
}

// Whether the range is what the office answers for a sheet without cells: A1, or A1:A2 when
// the sheet has drawings, with nothing in it. A wider range is kept even when its cells only
// carry formatting (fills and borders show in a picture).
bool isSheetWithoutCells(const uno::Reference<table::XCellRange>& cells, const CellRange& r)
{
    if (r.firstColumn != 0 || r.firstRow != 0 || r.lastColumn != 0 || r.lastRow > 1)
        return false;
    uno::Reference<sheet::XCellRangesQuery> query(cells->getCellRangeByPosition(r.firstColumn, r.firstRow, r.lastColumn,
                                                                                r.lastRow),
                                                  uno::UNO_QUERY_THROW);
    using namespace sheet::CellFlags;
    const auto found = query->queryContentCells(VALUE | DATETIME | STRING | FORMULA | HARDATTR | STYLES | EDITATTR);
    return !found.is() || found->getCount() == 0;
}

} // namespace

QByteArray pictureWithOverhangingDrawings(const uno::Reference<sheet::XSpreadsheetDocument>& document,
                                          const uno::Reference<frame::XController>& controller, const CellRange& range)
{
    const auto page = drawPageOf(document, range.sheet);
    if (!page.is())
        return {};

    uno::Reference<container::XIndexAccess> sheets(document->getSheets(), uno::UNO_QUERY_THROW);
    uno::Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(range.sheet), uno::UNO_QUERY_THROW);
    uno::Reference<table::XCellRange> cells(sheet, uno::UNO_QUERY_THROW);
    // The A1 the office gives a sheet without cells is no range of the author's: a corner of
    // a chart that covers it would be all its picture shows. Such a sheet is pictured as the
    // office pictures it, blank, unless its range was grown to its drawings.
    if (isSheetWithoutCells(cells, range))
        return {};
    const Area area = areaOf(cells, range);
    Area needed = area;
    Nudges nudges;
    for (sal_Int32 i = 0; i < page->getCount(); ++i) {
        const uno::Reference<drawing::XShape> shape(page->getByIndex(i), uno::UNO_QUERY);
        auto drawing = drawingArea(shape);
        if (!drawing || !drawing->intersects(area) || area.contains(*drawing))
            continue;
        // The outline of a shape in the sheet's top-left corner pokes past its first row or
        // column, where no range reaches: the office would leave it out of every picture.
        // Moved in by that hair for the copy, it is held like any other.
        if ((drawing->left < 0 || drawing->top < 0) && drawing->left >= -boundsAllowance
            && drawing->top >= -boundsAllowance) {
            const auto dx = sal_Int32(std::max<sal_Int64>(0, -drawing->left));
            const auto dy = sal_Int32(std::max<sal_Int64>(0, -drawing->top));
            nudges.add(shape, dx, dy);
            drawing->left += dx;
            drawing->right += dx;
            drawing->top += dy;
            drawing->bottom += dy;
        }
        drawing->left -= boundsAllowance;
        drawing->top -= boundsAllowance;
        drawing->right += boundsAllowance;
        drawing->bottom += boundsAllowance;
        needed.left = std::min(needed.left, drawing->left);
        needed.top = std::min(needed.top, drawing->top);
        needed.right = std::max(needed.right, drawing->right);
        needed.bottom = std::max(needed.bottom, drawing->bottom);
    }
    if (area.contains(needed))
        return {};

    uno::Reference<table::XColumnRowRange> columnsAndRows(sheet, uno::UNO_QUERY_THROW);
    const sal_Int32 lastColumn = columnsAndRows->getColumns()->getCount() - 1;
    const sal_Int32 lastRow = columnsAndRows->getRows()->getCount() - 1;
    CellRange wide = range;
    wide.firstColumn = lastStartingAtOrBefore(cells, true, needed.left, 0, range.firstColumn);
    wide.firstRow = lastStartingAtOrBefore(cells, false, needed.top, 0, range.firstRow);
    // The cell in which the drawing ends (its right edge lies past that cell's left edge).
    wide.lastColumn = lastStartingAtOrBefore(cells, true, needed.right - 1, range.lastColumn, lastColumn);
    wide.lastRow = lastStartingAtOrBefore(cells, false, needed.bottom - 1, range.lastRow, lastRow);
    // A drawing that reaches far past the sheet's first row or column cannot be held whole.
    if (wide.firstColumn == range.firstColumn && wide.firstRow == range.firstRow && wide.lastColumn == range.lastColumn
        && wide.lastRow == range.lastRow && nudges.empty())
        return {};
    const Area wideArea = areaOf(cells, wide);

    QByteArray emf;
    try {
        nudges.apply();
        selectRange(controller, cells, wide);
        uno::Reference<datatransfer::XTransferableSupplier> supplier(controller, uno::UNO_QUERY_THROW);
        emf = metafileOf(supplier->getTransferable());
        nudges.undo();
    } catch (...) {
        nudges.undoQuietly();
        try {
            selectRange(controller, cells, range);
        } catch (...) {}
        throw;
    }
    selectRange(controller, cells, range);
    if (emf.isEmpty())
        return {};
    return cropEnhancedMetafile(emf, int(area.left - wideArea.left), int(area.top - wideArea.top),
                                int(area.right - area.left), int(area.bottom - area.top));
}

CellRange rangeHoldingDrawings(const uno::Reference<sheet::XSpreadsheetDocument>& document, const CellRange& range)
{
    const auto page = drawPageOf(document, range.sheet);
    if (!page.is())
        return range;

    std::optional<Area> drawings;
    for (sal_Int32 i = 0; i < page->getCount(); ++i) {
        const auto drawing = drawingArea(uno::Reference<drawing::XShape>(page->getByIndex(i), uno::UNO_QUERY));
        // A drawing wholly left of or above the sheet's first cell cannot be pictured.
        if (!drawing || drawing->right <= 0 || drawing->bottom <= 0)
            continue;
        if (!drawings) {
            drawings = *drawing;
            continue;
        }
        drawings->left = std::min(drawings->left, drawing->left);
        drawings->top = std::min(drawings->top, drawing->top);
        drawings->right = std::max(drawings->right, drawing->right);
        drawings->bottom = std::max(drawings->bottom, drawing->bottom);
    }
    if (!drawings)
        return range;

    uno::Reference<container::XIndexAccess> sheets(document->getSheets(), uno::UNO_QUERY_THROW);
    uno::Reference<table::XCellRange> cells(sheets->getByIndex(range.sheet), uno::UNO_QUERY_THROW);
    uno::Reference<table::XColumnRowRange> columnsAndRows(cells, uno::UNO_QUERY_THROW);
    const sal_Int32 lastColumn = columnsAndRows->getColumns()->getCount() - 1;
    const sal_Int32 lastRow = columnsAndRows->getRows()->getCount() - 1;

    // The cells the drawings cover, less the hairline a shape anchored on a cell's edge
    // pokes into the next cell, which would otherwise take in a whole empty row or column.
    // What is left out is cut at the range's edge.
    const sal_Int64 left = std::max<sal_Int64>(0, drawings->left + unseenOverhang);
    const sal_Int64 top = std::max<sal_Int64>(0, drawings->top + unseenOverhang);
    const sal_Int64 right = std::max(left, drawings->right - 1 - unseenOverhang);
    const sal_Int64 bottom = std::max(top, drawings->bottom - 1 - unseenOverhang);
    CellRange held = range;
    held.firstColumn = lastStartingAtOrBefore(cells, true, left, 0, lastColumn);
    held.firstRow = lastStartingAtOrBefore(cells, false, top, 0, lastRow);
    held.lastColumn = lastStartingAtOrBefore(cells, true, right, held.firstColumn, lastColumn);
    held.lastRow = lastStartingAtOrBefore(cells, false, bottom, held.firstRow, lastRow);
    if (!isSheetWithoutCells(cells, range)) {
        held.firstColumn = std::min(held.firstColumn, range.firstColumn);
        held.firstRow = std::min(held.firstRow, range.firstRow);
        held.lastColumn = std::max(held.lastColumn, range.lastColumn);
        held.lastRow = std::max(held.lastRow, range.lastRow);
    }
    return held;
}

} // namespace tabulo
