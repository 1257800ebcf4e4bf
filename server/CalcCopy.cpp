// The picture of a selection: the office's metafile (joined from bands for long ranges,
// widened for drawings past its edges), and its bitmap, rendered only when read.

#include "server/CalcSessionImpl.h"

#include "server/EmfBands.h"
#include "server/FilteredRows.h"
#include "server/OverhangingDrawings.h"
#include "server/PrintedRange.h"

#include "platform/Clipboard.h"
#include "platform/Metafile.h"
#include "platform/WaitPump.h"

#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/datatransfer/XTransferableSupplier.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRange.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <QBuffer>
#include <QImage>

#include <cmath>
#include <tuple>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

namespace {

QByteArray toByteArray(const uno::Sequence<sal_Int8>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.getConstArray()), bytes.getLength());
}

// A device-independent bitmap (BITMAPINFO and bits) from a BMP file: the file without its
// 14-byte file header.
QByteArray dibFromBmpFile(const QByteArray& bmp)
{
    if (bmp.size() <= 14 + 40 || !bmp.startsWith("BM"))
        return {};
    return bmp.mid(14);
}

QByteArray dibFromPng(const QByteArray& png)
{
    const QImage image = QImage::fromData(png, "PNG");
    if (image.isNull())
        return {};
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "BMP"))
        return {};
    return dibFromBmpFile(bmp);
}

// The office pictures at most about a thousand rows of a selection (its table of rows to
// paint has a fixed size) and leaves the rest of the frame blank; longer ranges are copied
// in bands of this many rows and joined.
constexpr int maxRowsPerPicture = 1000;

// The transferable's enhanced metafile, empty if it offers none.
QByteArray enhancedMetafile(const uno::Reference<datatransfer::XTransferable>& transferable,
                            const uno::Sequence<datatransfer::DataFlavor>& flavours)
{
    for (const auto& f : flavours) {
        if (!f.MimeType.startsWith("application/x-openoffice-emf"))
            continue;
        // A flavour can be listed and still refuse to deliver: each is fetched on its own.
        try {
            uno::Sequence<sal_Int8> bytes;
            if (transferable->getTransferData(f) >>= bytes) {
                QByteArray emf = toByteArray(bytes);
                if (!emf.isEmpty())
                    return emf;
            }
        } catch (const uno::RuntimeException&) {
            throw;
        } catch (const uno::Exception&) {}
    }
    return {};
}

} // namespace

// Bitmap first, PNG as the fallback: the first that delivers wins.
QByteArray CalcSession::Impl::renderDib(const uno::Reference<datatransfer::XTransferable>& transferable,
                                        const std::vector<datatransfer::DataFlavor>& flavours)
{
    if (!connected)
        return {};
    Watchdog::Scope scope(watchdog, std::chrono::milliseconds(options.callTimeoutMs), [this] { office.kill(); });
    QByteArray dib;
    for (const auto& flavour : flavours) {
        try {
            uno::Sequence<sal_Int8> bytes;
            if (transferable->getTransferData(flavour) >>= bytes)
                dib = flavour.MimeType.startsWith("image/png") ? dibFromPng(toByteArray(bytes))
                                                               : dibFromBmpFile(toByteArray(bytes));
        } catch (const uno::Exception&) {}
        if (!dib.isEmpty())
            break;
    }
    if (scope.expired() || !office.isRunning())
        officeLost();
    return dib;
}

// How tall the office draws a range's rows in its picture, in 1/100 mm. It scales the range
// so that its rows and a 20-twip outline fit the picture's height, and truncates each row
// to a whole unit; a long range joined from bands must stack them the same way, or each
// seam would open a gap of up to a row or two.
static int drawnHeight(const uno::Reference<table::XCellRange>& cells, const CellRange& band, int height)
{
    uno::Reference<table::XColumnRowRange> columnsRows(cells->getCellRangeByPosition(band.firstColumn, band.firstRow,
                                                                                     band.lastColumn, band.lastRow),
                                                       uno::UNO_QUERY_THROW);
    uno::Reference<container::XIndexAccess> rowAccess(columnsRows->getRows(), uno::UNO_QUERY_THROW);
    // A row's height in twips, 0 when hidden. Heights come in 1/100 mm rounded from twips,
    // and a twip is wider than 1/100 mm, so the rounding is undone exactly.
    uno::Sequence<OUString> names(2);
    names.getArray()[0] = "Height";
    names.getArray()[1] = "IsVisible";
    const auto rowTwips = [&](int row) -> long {
        uno::Reference<beans::XMultiPropertySet> props(rowAccess->getByIndex(row - band.firstRow),
                                                       uno::UNO_QUERY_THROW);
        const auto values = props->getPropertyValues(names);
        sal_Int32 h = 0;
        bool visible = true;
        values[0] >>= h;
        values[1] >>= visible;
        return visible ? std::lround(h * 72.0 / 127.0) : 0;
    };
    // The rows of a run together, in twips, within one: a range's size is rounded from its
    // position's, so it can be a twip off.
    const auto runTwips = [&](int first, int last) {
        uno::Reference<beans::XPropertySet> props(cells->getCellRangeByPosition(band.firstColumn, first,
                                                                                band.lastColumn, last),
                                                  uno::UNO_QUERY_THROW);
        awt::Size size;
        props->getPropertyValue("Size") >>= size;
        return std::lround(size.Height * 72.0 / 127.0);
    };
    // Sheets are mostly long runs of rows of one height: found by halving, they take a few
    // questions to the office instead of one a row.
    std::vector<std::pair<long, long>> runs; // a row's twips, number of rows
    const auto split = [&](auto&& self, int first, int last) -> void {
        const long rows = last - first + 1;
        const long firstRow = rowTwips(first);
        if (rows == 1 || std::labs(runTwips(first, last) - firstRow * rows) <= 1) {
            runs.emplace_back(firstRow, rows);
            return;
        }
        const int middle = first + (last - first) / 2;
        self(self, first, middle);
        self(self, middle + 1, last);
    };
    split(split, band.firstRow, band.lastRow);

    long total = 0;
    for (const auto& [rowTwips, rows] : runs)
        total += rowTwips * rows;
    const double scale = static_cast<double>(height) / static_cast<double>(total + 20);
    long drawn = 0;
    for (const auto& [rowTwips, rows] : runs) {
        long px = static_cast<long>(rowTwips * scale);
        if (px == 0 && rowTwips != 0)
            px = 1;
        drawn += px * rows;
    }
    return static_cast<int>(drawn);
}

QByteArray CalcSession::Impl::bandedMetafile(Workbook& book, const CellRange& whole)
{
    // A range's size as drawn, in 1/100 mm.
    const auto sizeOf = [&](const CellRange& r) {
        uno::Reference<table::XCellRange> cells(sheetAt(book, r.sheet), uno::UNO_QUERY_THROW);
        uno::Reference<beans::XPropertySet> props(cells->getCellRangeByPosition(r.firstColumn, r.firstRow, r.lastColumn,
                                                                                r.lastRow),
                                                  uno::UNO_QUERY_THROW);
        awt::Size size;
        props->getPropertyValue("Size") >>= size;
        return size;
    };
    const awt::Size wholeSize = guarded(QStringLiteral("copy the selection"), [&] { return sizeOf(whole); });

    std::vector<EmfBand> bands;
    int offsetY = 0;
    for (int top = whole.firstRow; top <= whole.lastRow;) {
        PumpWhileWaiting();
        CellRange band = whole;
        band.firstRow = top;
        band.lastRow = std::min(whole.lastRow, top + maxRowsPerPicture - 1);
        if (band.lastRow < whole.lastRow) {
            // A merged cell cut by the seam would have its text clipped at the band's
            // edge: the band ends above it instead (or below it, if it is taller than a band).
            const table::CellRangeAddress merged = guarded(QStringLiteral("copy the selection"), [&] {
                const auto sheet = sheetAt(book, band.sheet);
                uno::Reference<sheet::XSheetCellRange> lastRow(sheet->getCellRangeByPosition(band.firstColumn,
                                                                                             band.lastRow,
                                                                                             band.lastColumn,
                                                                                             band.lastRow),
                                                               uno::UNO_QUERY_THROW);
                uno::Reference<sheet::XSheetCellCursor> cursor(sheet->createCursorByRange(lastRow), uno::UNO_SET_THROW);
                cursor->collapseToMergedArea();
                return uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)->getRangeAddress();
            });
            if (merged.EndRow > band.lastRow)
                band.lastRow = merged.StartRow > top ? merged.StartRow - 1
                                                     : std::min(whole.lastRow, int(merged.EndRow));
        }
        top = band.lastRow + 1;
        auto [picture, drawn, height] = guarded(QStringLiteral("copy the selection"), [&] {
            const awt::Size size = sizeOf(band);
            uno::Reference<table::XCellRange> cells(sheetAt(book, band.sheet), uno::UNO_QUERY_THROW);
            const auto target = cells->getCellRangeByPosition(band.firstColumn, band.firstRow, band.lastColumn,
                                                              band.lastRow);
            uno::Reference<view::XSelectionSupplier> selector(book.controller, uno::UNO_QUERY_THROW);
            if (!selector->select(uno::Any(target)))
                throw AutomationError(QStringLiteral("Cannot select the range: LibreOffice refused it"));
            uno::Reference<datatransfer::XTransferableSupplier> supplier(book.controller, uno::UNO_QUERY_THROW);
            const auto transferable = supplier->getTransferable();
            QByteArray emf = transferable.is() ? enhancedMetafile(transferable, transferable->getTransferDataFlavors())
                                               : QByteArray();
            return std::tuple{std::move(emf), drawnHeight(cells, band, size.Height), static_cast<int>(size.Height)};
        });
        // Rows all hidden make a band of no height, which adds nothing.
        if (height <= 0)
            continue;
        if (picture.isEmpty())
            throw AutomationError(
                QStringLiteral("Cannot copy the selection: LibreOffice offered no picture of rows %1 to %2")
                    .arg(band.firstRow + 1)
                    .arg(band.lastRow + 1));
        bands.push_back({std::move(picture), 0, offsetY});
        offsetY += drawn;
    }
    // The whole range selected again, as the caller and the bitmap flavours expect it.
    guarded(QStringLiteral("select the range"), [&] {
        uno::Reference<table::XCellRange> cells(sheetAt(book, whole.sheet), uno::UNO_QUERY_THROW);
        const auto target = cells->getCellRangeByPosition(whole.firstColumn, whole.firstRow, whole.lastColumn,
                                                          whole.lastRow);
        uno::Reference<view::XSelectionSupplier> selector(book.controller, uno::UNO_QUERY_THROW);
        selector->select(uno::Any(target));
    });
    if (bands.empty())
        return {};
    try {
        return composeEmfBands(bands, wholeSize.Width, wholeSize.Height);
    } catch (const MetafileError& e) {
        throw AutomationError(QStringLiteral("Cannot copy the selection: the picture of a band is damaged: %1")
                                  .arg(QString::fromUtf8(e.what())));
    }
}

void CalcSession::copySelection(int workbook, Clipboard& clipboard)
{
    Workbook& book = d->workbook(workbook);
    if (!book.hasSelection)
        select(workbook, selection(workbook));
    // The copy selects other ranges on its way (bands, a widened range) and puts the
    // selection back only when it succeeds.
    book.selectionInView = false;

    QByteArray emf;
    uno::Reference<datatransfer::XTransferable> transferable;
    std::vector<datatransfer::DataFlavor> bitmapFlavours;
    const CellRange whole = book.selection;
    // A step the office refuses leaves the picture to its print below; an office lost on
    // the way still ends the copy. Returns whether the step was refused.
    const auto refused = [&](const auto& step) {
        try {
            step();
            return false;
        } catch (const ServerLostError&) {
            throw;
        } catch (const AutomationError&) {
            if (!d->connected)
                throw;
            return true;
        }
    };
    // Rows left filtered still get a picture: the office's print, when it will not copy them.
    if (d->options.copyFilteredRows)
        refused([&] {
            d->guarded(QStringLiteral("copy the selection"), [&] {
                unfilterHiddenRows(book.document, d->sheetAt(book, whole.sheet), whole, book.tellsFilteredRows);
            });
        });
    const bool banded = whole.lastRow - whole.firstRow + 1 > maxRowsPerPicture;
    // A band the office will not copy leaves the whole range to the print below.
    const bool bandRefused = banded && refused([&] { emf = d->bandedMetafile(book, whole); });
    // The office's copy leaves out drawings that reach past the range's edges.
    if (!banded)
        emf = d->guarded(QStringLiteral("copy the selection"),
                         [&] { return pictureWithOverhangingDrawings(book.document, book.controller, whole); });
    d->guarded(QStringLiteral("copy the selection"), [&] {
        uno::Reference<datatransfer::XTransferableSupplier> supplier(book.controller, uno::UNO_QUERY_THROW);
        transferable = supplier->getTransferable();
        if (!transferable.is())
            return;
        const auto flavours = transferable->getTransferDataFlavors();
        if (emf.isEmpty())
            emf = enhancedMetafile(transferable, flavours);
        for (const auto& f : flavours)
            if (f.MimeType.startsWith("application/x-openoffice-bitmap"))
                bitmapFlavours.push_back(f);
        for (const auto& f : flavours)
            if (f.MimeType.startsWith("image/png"))
                bitmapFlavours.push_back(f);
    });
    const bool offerBitmap = d->options.copyBitmaps && !bitmapFlavours.empty() && !bandRefused;
    // The second way, only when the first gave nothing: the office prints what it would
    // not copy.
    QByteArray printed;
    if (emf.isEmpty() && !offerBitmap) {
        printed = d->guarded(QStringLiteral("print the selection"), [&] {
            ++d->reads.prints;
            return printedRange(book.document, whole, book.copyFolder);
        });
        if (printed.isEmpty())
            throw AutomationError(QStringLiteral("Cannot copy the selection: LibreOffice offered no picture of it, "
                                                 "and its print of it is not one page"));
    }

    try {
        clipboard.open();
    } catch (const std::exception& e) {
        throw AutomationError(QStringLiteral("Cannot copy the selection: %1").arg(QString::fromUtf8(e.what())));
    }
    clipboard.empty();
    if (!emf.isEmpty())
        clipboard.setData(ClipboardEnhancedMetafile, emf);
    if (!printed.isEmpty())
        clipboard.setData(ClipboardPrintedRange, printed);
    if (offerBitmap) {
        // Rendering a bitmap of a large range costs several times the metafile, and the
        // capture rarely reads it: it is made only if someone does.
        std::weak_ptr<Impl> session = d;
        const int generation = d->generation;
        clipboard.setDelayedData(ClipboardDib, [session, generation, transferable, bitmapFlavours] {
            const auto impl = session.lock();
            if (!impl || impl->generation != generation)
                return QByteArray();
            return impl->renderDib(transferable, bitmapFlavours);
        });
    }
    clipboard.close();
    book.selectionInView = true;
}

} // namespace tabulo
