#include "CalcSession.h"
#include "UnoStrings.h"

#include "InteractionHandler.h"
#include "LibreOfficeProcess.h"
#include "OverhangingDrawings.h"
#include "PreparedProfile.h"
#include "SheetKinds.h"
#include "StaleFolders.h"
#include "UnoConnection.h"
#include "Watchdog.h"
#include "EmfBands.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"
#include "platform/Metafile.h"
#include "platform/WaitPump.h"

#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/datatransfer/DataFlavor.hpp>
#include <com/sun/star/datatransfer/XTransferable.hpp>
#include <com/sun/star/datatransfer/XTransferableSupplier.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRange.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <algorithm>
#include <type_traits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

namespace {

QByteArray toByteArray(const uno::Sequence<sal_Int8>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.getConstArray()), bytes.getLength());
}

beans::PropertyValue property(const char* name, const uno::Any& value)
{
    beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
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
        } catch (const uno::Exception&) {
        }
    }
    return {};
}

// What the office said of one sheet since it was last activated.
struct SheetFacts {
    std::optional<CellRange> usedRange;
    std::optional<PageMargins> margins;
    std::vector<std::pair<CellRange, RangeSize>> sizes;
};

struct Workbook {
    QString path;
    QString copyFolder;
    uno::Reference<sheet::XSpreadsheetDocument> document;
    uno::Reference<frame::XController> controller;
    SheetList fileSheets; // as the workbook's file declares them, empty if it could not tell
    int activeSheet = 0;
    CellRange selection;
    bool hasSelection = false;
    // The document's view shows `selection` selected: selecting it again changes nothing.
    bool selectionInView = false;
    // Sheets are neither added nor removed in our copy: each is found once.
    std::map<int, uno::Reference<sheet::XSpreadsheet>> sheets;
    std::map<int, SheetFacts> facts;
};

} // namespace

struct CalcSession::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)) {}

    ServerOptions options;
    LibreOfficeProcess office;
    Watchdog watchdog;
    uno::Reference<uno::XComponentContext> context;
    uno::Reference<frame::XDesktop2> desktop;
    std::map<int, Workbook> workbooks;
    std::vector<int> openOrder;
    int nextId = 1;
    int openedSinceStart = 0;
    int generation = 0; // counts office starts
    // Private copies of the open workbooks (see openWorkbook).
    std::unique_ptr<QTemporaryDir> copies;
    bool connected = false;
    bool quit = false;
    OfficeReads reads;

    void startOffice();
    QByteArray bandedMetafile(Workbook& book, const CellRange& whole);
    QByteArray renderDib(const uno::Reference<datatransfer::XTransferable>& transferable,
        const std::vector<datatransfer::DataFlavor>& flavours);
    void stopOffice(int graceMs);
    void officeLost();
    Workbook& workbook(int id);
    uno::Reference<sheet::XSpreadsheet> sheetAt(Workbook& book, int sheet);

    // Runs one exchange with the office under the watchdog and turns every way it can fail
    // into an AutomationError that says what was being done.
    template <class F>
    auto guarded(const QString& what, F&& f) -> decltype(f())
    {
        if (quit)
            throw AutomationError(QStringLiteral("LibreOffice has been quit; %1 is not possible").arg(what));
        if (!connected)
            throw AutomationError(
                QStringLiteral("LibreOffice is not running (it ended earlier); cannot %1").arg(what));
        Watchdog::Scope scope(watchdog, std::chrono::milliseconds(options.callTimeoutMs),
            [this] { office.kill(); });
        try {
            // A call that returned just as the watchdog struck has lost its office all the same.
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                if (scope.expired())
                    throw lost(true, what);
            } else {
                auto result = f();
                if (scope.expired())
                    throw lost(true, what);
                return result;
            }
        } catch (const AutomationError&) {
            throw;
        } catch (const lang::DisposedException&) {
            // A dropped bridge means the office is gone or going; it is not asked again.
            throw lost(scope.expired(), what);
        } catch (const uno::Exception& e) {
            const bool timedOut = scope.expired();
            if (timedOut || !office.isRunning())
                throw lost(timedOut, what);
            throw AutomationError(QStringLiteral("Cannot %1: %2").arg(what, fromOUString(e.Message)));
        } catch (const std::exception& e) {
            if (scope.expired())
                throw lost(true, what);
            throw AutomationError(QStringLiteral("Cannot %1: %2").arg(what, QString::fromUtf8(e.what())));
        }
    }

    AutomationError lost(bool timedOut, const QString& what)
    {
        officeLost();
        if (timedOut)
            return AutomationError(QStringLiteral("Cannot %1: LibreOffice did not answer within %2 s and was stopped")
                                       .arg(what)
                                       .arg(options.callTimeoutMs / 1000.0));
        return AutomationError(QStringLiteral("Cannot %1: LibreOffice ended unexpectedly").arg(what));
    }
};

void CalcSession::Impl::startOffice()
{
    QString profile;
    try {
        profile = preparedProfile(options.programDir, options.profileCacheDir);
    } catch (const std::exception&) {
        // Without a prepared profile the office still works; it only starts slower.
        profile.clear();
    }
    try {
        office.start(options.programDir, profile);
        // The handshake itself can hang on an office that accepted and then froze.
        Watchdog::Scope scope(watchdog, std::chrono::milliseconds(options.callTimeoutMs), [this] { office.kill(); });
        context = connectToOffice(options.programDir, office.pipeName(),
            [this] { return office.isRunning() || office.relaunchIfAsked(); }, std::min(options.callTimeoutMs, 60000));
    } catch (const std::exception& e) {
        stopOffice(0);
        throw AutomationError(QStringLiteral("Cannot start LibreOffice: %1").arg(QString::fromUtf8(e.what())));
    }
    office.recordSockets();
    connected = true;
    openedSinceStart = 0;
    ++generation;
    desktop = guarded(QStringLiteral("start LibreOffice"), [&] { return frame::Desktop::create(context); });
}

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
        } catch (const uno::Exception&) {
        }
        if (!dib.isEmpty())
            break;
    }
    if (scope.expired() || !office.isRunning())
        officeLost();
    return dib;
}

void CalcSession::Impl::stopOffice(int graceMs)
{
    workbooks.clear();
    openOrder.clear();
    desktop.clear();
    copies.reset();
    context.clear();
    connected = false;
    office.stop(graceMs);
}

void CalcSession::Impl::officeLost()
{
    // Open workbooks went with the office; references into it are dead weight now.
    stopOffice(0);
}

Workbook& CalcSession::Impl::workbook(int id)
{
    const auto it = workbooks.find(id);
    if (it == workbooks.end())
        throw AutomationError(QStringLiteral("The workbook is no longer open"));
    return it->second;
}

uno::Reference<sheet::XSpreadsheet> CalcSession::Impl::sheetAt(Workbook& book, int sheet)
{
    const auto known = book.sheets.find(sheet);
    if (known != book.sheets.end())
        return known->second;
    ++reads.sheetLookups;
    uno::Reference<container::XIndexAccess> sheets(book.document->getSheets(), uno::UNO_QUERY_THROW);
    if (sheet < 0 || sheet >= sheets->getCount())
        throw AutomationError(QStringLiteral("Subscript out of range: the workbook has no worksheet %1")
                                  .arg(sheet + 1));
    uno::Reference<sheet::XSpreadsheet> found(sheets->getByIndex(sheet), uno::UNO_QUERY_THROW);
    book.sheets.emplace(sheet, found);
    return found;
}

CalcSession::CalcSession(ServerOptions options)
    : d(std::make_shared<Impl>(std::move(options)))
{
}

CalcSession::~CalcSession()
{
    d->stopOffice(0);
}

void CalcSession::start()
{
    d->startOffice();
}

int CalcSession::openWorkbook(const QString& path)
{
    if (d->quit)
        throw AutomationError(QStringLiteral("LibreOffice has been quit; cannot open %1").arg(path));
    // Checked here because the office answers these with a new empty workbook or a bare
    // "unsupported URL".
    const QFileInfo info(path);
    if (path.isEmpty())
        throw AutomationError(QStringLiteral("No workbook was named"));
    if (!info.exists())
        throw AutomationError(QStringLiteral("Cannot open %1: the file does not exist").arg(path));
    if (info.isDir())
        throw AutomationError(QStringLiteral("Cannot open %1: it is a folder, not a workbook").arg(path));
    if (!info.isReadable())
        throw AutomationError(QStringLiteral("Cannot open %1: the file cannot be read (permission denied)").arg(path));
    if (info.size() == 0)
        throw AutomationError(QStringLiteral("Cannot open %1: the file is empty (0 bytes)").arg(path));

    const bool recycle = d->options.workbooksPerOffice > 0
        && d->openedSinceStart >= d->options.workbooksPerOffice && d->workbooks.empty();
    if (!d->connected || recycle) {
        d->stopOffice(recycle ? 1000 : 0);
        d->startOffice();
    }

    const QString absolute = info.absoluteFilePath();
    // The office opens a private copy, never the user's file: a hidden sheet can only be
    // shown (and so pictured) in an editable document, and an editable document of the
    // user's file would lock it. The copy goes when the workbook is closed.
    if (!d->copies || !d->copies->isValid()) {
        removeStaleFolders(QDir::tempPath(), QStringLiteral("tabulo-books-"));
        d->copies = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tabulo-books-XXXXXX"));
        if (d->copies->isValid())
            markOwnedFolder(d->copies->path());
    }
    const int id = d->nextId++;
    const QString copyFolder = d->copies->path() + QLatin1Char('/') + QString::number(id);
    const QString copy = copyFolder + QLatin1Char('/') + info.fileName();
    struct CopyGuard {
        QString folder;
        ~CopyGuard()
        {
            if (!folder.isEmpty())
                QDir(folder).removeRecursively();
        }
    } guard { copyFolder };
    if (!d->copies->isValid() || !QDir().mkpath(copyFolder) || !QFile::copy(absolute, copy)
        || !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner))
        throw AutomationError(QStringLiteral("Cannot open %1: the file cannot be read").arg(absolute));

    // Read from the copy, which nothing else writes while it is mapped. A file whose sheets
    // cannot be told apart is still opened: every sheet then counts as a worksheet.
    SheetList fileSheets;
    try {
        fileSheets = readSheetKindsFromFile(copy);
    } catch (const std::exception&) {
        fileSheets.clear();
    }

    auto log = std::make_shared<InteractionLog>();
    std::vector<beans::PropertyValue> args = {
        property("Hidden", uno::Any(true)),
        property("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
        property("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
        property("InteractionHandler", uno::Any(makeAbortingInteractionHandler(log))),
    };
    // The office's type detection does not know add-ins; they are workbooks with macros.
    if (info.suffix().compare(QStringLiteral("xlam"), Qt::CaseInsensitive) == 0)
        args.push_back(property("FilterName", uno::Any(OUString("Calc MS Excel 2007 VBA XML"))));

    const QString what = QStringLiteral("open %1").arg(absolute);
    uno::Reference<lang::XComponent> component;
    try {
        component = d->guarded(what, [&] {
            return d->desktop->loadComponentFromURL(
                toOUString(QUrl::fromLocalFile(copy).toString(QUrl::FullyEncoded)),
                "_blank", 0, uno::Sequence<beans::PropertyValue>(args.data(), static_cast<sal_Int32>(args.size())));
        });
    } catch (const AutomationError& e) {
        if (!log->reasons.isEmpty() && d->connected)
            throw AutomationError(QStringLiteral("Cannot open %1: %2").arg(absolute, log->reasons.join(QStringLiteral("; "))));
        throw;
    }
    ++d->openedSinceStart;
    uno::Reference<sheet::XSpreadsheetDocument> document(component, uno::UNO_QUERY);
    if (!document.is()) {
        if (component.is()) {
            d->guarded(what, [&] {
                uno::Reference<util::XCloseable> closeable(component, uno::UNO_QUERY);
                if (closeable.is())
                    closeable->close(true);
                else
                    component->dispose();
            });
            throw AutomationError(QStringLiteral("Cannot open %1: it is not a workbook").arg(absolute));
        }
        const QString reason = log->reasons.isEmpty()
            ? QStringLiteral("LibreOffice could not read it as a workbook")
            : log->reasons.join(QStringLiteral("; "));
        throw AutomationError(QStringLiteral("Cannot open %1: %2").arg(absolute, reason));
    }

    Workbook book;
    book.path = absolute;
    book.copyFolder = copyFolder;
    book.document = document;
    book.fileSheets = std::move(fileSheets);
    d->guarded(what, [&] {
        book.controller = uno::Reference<frame::XModel>(document, uno::UNO_QUERY_THROW)->getCurrentController();
        uno::Reference<sheet::XSpreadsheetView> view(book.controller, uno::UNO_QUERY_THROW);
        uno::Reference<container::XNamed> active(view->getActiveSheet(), uno::UNO_QUERY_THROW);
        uno::Reference<container::XIndexAccess> sheets(document->getSheets(), uno::UNO_QUERY_THROW);
        const OUString name = active->getName();
        for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
            uno::Reference<container::XNamed> s(sheets->getByIndex(i), uno::UNO_QUERY_THROW);
            if (s->getName() == name)
                book.activeSheet = i;
        }
    });
    guard.folder.clear();
    d->workbooks.emplace(id, std::move(book));
    d->openOrder.push_back(id);
    return id;
}

void CalcSession::closeWorkbook(int workbook)
{
    Workbook& book = d->workbook(workbook);
    const auto document = book.document;
    struct CopyRemover {
        QString folder;
        ~CopyRemover() { QDir(folder).removeRecursively(); }
    } remover { book.copyFolder };
    d->workbooks.erase(workbook);
    std::erase(d->openOrder, workbook);
    d->guarded(QStringLiteral("close the workbook"), [&] {
        uno::Reference<util::XCloseable> closeable(document, uno::UNO_QUERY_THROW);
        closeable->close(true);
    });
}

int CalcSession::activeWorkbook() const
{
    return d->openOrder.empty() ? -1 : d->openOrder.back();
}

int CalcSession::workbookCount() const
{
    return static_cast<int>(d->openOrder.size());
}

QString CalcSession::workbookName(int workbook) const
{
    return QFileInfo(d->workbook(workbook).path).fileName();
}

int CalcSession::sheetCount(int workbook)
{
    Workbook& book = d->workbook(workbook);
    return d->guarded(QStringLiteral("count the worksheets"), [&] {
        uno::Reference<container::XIndexAccess> sheets(book.document->getSheets(), uno::UNO_QUERY_THROW);
        return static_cast<int>(sheets->getCount());
    });
}

std::vector<int> CalcSession::worksheets(int workbook)
{
    // The office is asked each time, as for every other question: a lost office shows at once.
    const int sheets = sheetCount(workbook);
    return worksheetIndices(d->workbook(workbook).fileSheets, sheets);
}

QString CalcSession::sheetName(int workbook, int sheet)
{
    Workbook& book = d->workbook(workbook);
    return d->guarded(QStringLiteral("read the worksheet's name"), [&] {
        uno::Reference<container::XNamed> named(d->sheetAt(book, sheet), uno::UNO_QUERY_THROW);
        return fromOUString(named->getName());
    });
}

void CalcSession::activateSheet(int workbook, int sheet)
{
    Workbook& book = d->workbook(workbook);
    d->guarded(QStringLiteral("activate worksheet %1").arg(sheet + 1), [&] {
        const auto target = d->sheetAt(book, sheet);
        // A hidden sheet cannot be shown in the view; show it in our copy, which is
        // read-only and never saved.
        uno::Reference<beans::XPropertySet> props(target, uno::UNO_QUERY_THROW);
        bool visible = true;
        props->getPropertyValue("IsVisible") >>= visible;
        if (!visible)
            props->setPropertyValue("IsVisible", uno::Any(true));
        uno::Reference<sheet::XSpreadsheetView> view(book.controller, uno::UNO_QUERY_THROW);
        view->setActiveSheet(target);
    });
    book.activeSheet = sheet;
    book.hasSelection = false;
    book.selectionInView = false;
    book.facts.erase(sheet);
}

int CalcSession::activeSheet(int workbook)
{
    return d->workbook(workbook).activeSheet;
}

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
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        const table::CellRangeAddress a
            = uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)->getRangeAddress();
        CellRange range { sheet, a.StartColumn, a.StartRow, a.EndColumn, a.EndRow };
        if (range.lastColumn < range.firstColumn || range.lastRow < range.firstRow)
            range = CellRange { sheet, 0, 0, 0, 0 }; // an empty sheet: A1, as Excel reports it
        if (d->options.includeDrawings)
            range = rangeHoldingDrawings(book.document, range);
        return range;
    });
    book.facts[sheet].usedRange = found;
    return found;
}

RangeSize CalcSession::rangeSize(int workbook, const CellRange& range)
{
    Workbook& book = d->workbook(workbook);
    for (const auto& [known, size] : book.facts[range.sheet].sizes)
        if (known == range)
            return size;
    const RangeSize measured = d->guarded(QStringLiteral("measure the range"), [&] {
        ++d->reads.rangeSizes;
        uno::Reference<table::XCellRange> cells(d->sheetAt(book, range.sheet), uno::UNO_QUERY_THROW);
        uno::Reference<beans::XPropertySet> props(
            cells->getCellRangeByPosition(range.firstColumn, range.firstRow, range.lastColumn, range.lastRow),
            uno::UNO_QUERY_THROW);
        awt::Size size;
        props->getPropertyValue("Size") >>= size;
        return RangeSize { size.Width, size.Height };
    });
    book.facts[range.sheet].sizes.emplace_back(range, measured);
    return measured;
}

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
        uno::Reference<container::XNameAccess> pageStyles(
            families->getStyleFamilies()->getByName("PageStyles"), uno::UNO_QUERY_THROW);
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
    if (book.selectionInView && book.hasSelection && book.selection == range)
        return;
    book.selectionInView = false;
    d->guarded(QStringLiteral("select the range"), [&] {
        ++d->reads.selections;
        uno::Reference<table::XCellRange> cells(d->sheetAt(book, range.sheet), uno::UNO_QUERY_THROW);
        const auto target
            = cells->getCellRangeByPosition(range.firstColumn, range.firstRow, range.lastColumn, range.lastRow);
        uno::Reference<view::XSelectionSupplier> selector(book.controller, uno::UNO_QUERY_THROW);
        if (!selector->select(uno::Any(target)))
            throw AutomationError(QStringLiteral("Cannot select the range: LibreOffice refused it"));
    });
    book.selection = range;
    book.hasSelection = true;
    book.selectionInView = true;
}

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

// How tall the office draws a range's rows in its picture, in 1/100 mm. It scales the range
// so that its rows and a 20-twip outline fit the picture's height, and truncates each row
// to a whole unit; a long range joined from bands must stack them the same way, or each
// seam would open a gap of up to a row or two.
static int drawnHeight(const uno::Reference<table::XCellRange>& cells, const CellRange& band, int height)
{
    uno::Reference<table::XColumnRowRange> columnsRows(
        cells->getCellRangeByPosition(band.firstColumn, band.firstRow, band.lastColumn, band.lastRow),
        uno::UNO_QUERY_THROW);
    uno::Reference<container::XIndexAccess> rowAccess(columnsRows->getRows(), uno::UNO_QUERY_THROW);
    // A row's height in twips, 0 when hidden. Heights come in 1/100 mm rounded from twips,
    // and a twip is wider than 1/100 mm, so the rounding is undone exactly.
    uno::Sequence<OUString> names(2);
    names.getArray()[0] = "Height";
    names.getArray()[1] = "IsVisible";
    const auto rowTwips = [&](int row) -> long {
        uno::Reference<beans::XMultiPropertySet> props(
            rowAccess->getByIndex(row - band.firstRow), uno::UNO_QUERY_THROW);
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
        uno::Reference<beans::XPropertySet> props(
            cells->getCellRangeByPosition(band.firstColumn, first, band.lastColumn, last), uno::UNO_QUERY_THROW);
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
        uno::Reference<beans::XPropertySet> props(
            cells->getCellRangeByPosition(r.firstColumn, r.firstRow, r.lastColumn, r.lastRow), uno::UNO_QUERY_THROW);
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
                uno::Reference<sheet::XSheetCellRange> lastRow(
                    sheet->getCellRangeByPosition(band.firstColumn, band.lastRow, band.lastColumn, band.lastRow),
                    uno::UNO_QUERY_THROW);
                uno::Reference<sheet::XSheetCellCursor> cursor(
                    sheet->createCursorByRange(lastRow), uno::UNO_SET_THROW);
                cursor->collapseToMergedArea();
                return uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)->getRangeAddress();
            });
            if (merged.EndRow > band.lastRow)
                band.lastRow = merged.StartRow > top ? merged.StartRow - 1 : std::min(whole.lastRow, int(merged.EndRow));
        }
        top = band.lastRow + 1;
        auto [picture, drawn, height] = guarded(QStringLiteral("copy the selection"), [&] {
            const awt::Size size = sizeOf(band);
            uno::Reference<table::XCellRange> cells(sheetAt(book, band.sheet), uno::UNO_QUERY_THROW);
            const auto target
                = cells->getCellRangeByPosition(band.firstColumn, band.firstRow, band.lastColumn, band.lastRow);
            uno::Reference<view::XSelectionSupplier> selector(book.controller, uno::UNO_QUERY_THROW);
            if (!selector->select(uno::Any(target)))
                throw AutomationError(QStringLiteral("Cannot select the range: LibreOffice refused it"));
            uno::Reference<datatransfer::XTransferableSupplier> supplier(book.controller, uno::UNO_QUERY_THROW);
            const auto transferable = supplier->getTransferable();
            QByteArray emf = transferable.is()
                ? enhancedMetafile(transferable, transferable->getTransferDataFlavors())
                : QByteArray();
            return std::tuple { std::move(emf), drawnHeight(cells, band, size.Height), static_cast<int>(size.Height) };
        });
        // Rows all hidden make a band of no height, which adds nothing.
        if (height <= 0)
            continue;
        if (picture.isEmpty())
            throw AutomationError(QStringLiteral("Cannot copy the selection: LibreOffice offered no picture of rows %1 to %2")
                                      .arg(band.firstRow + 1)
                                      .arg(band.lastRow + 1));
        bands.push_back({ std::move(picture), 0, offsetY });
        offsetY += drawn;
    }
    // The whole range selected again, as the caller and the bitmap flavours expect it.
    guarded(QStringLiteral("select the range"), [&] {
        uno::Reference<table::XCellRange> cells(sheetAt(book, whole.sheet), uno::UNO_QUERY_THROW);
        const auto target
            = cells->getCellRangeByPosition(whole.firstColumn, whole.firstRow, whole.lastColumn, whole.lastRow);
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
    const bool banded = whole.lastRow - whole.firstRow + 1 > maxRowsPerPicture;
    if (banded)
        emf = d->bandedMetafile(book, whole);
    // The office's copy leaves out drawings that reach past the range's edges.
    if (!banded)
        emf = d->guarded(QStringLiteral("copy the selection"), [&] {
            return pictureWithOverhangingDrawings(book.document, book.controller, whole);
        });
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
    const bool offerBitmap = d->options.copyBitmaps && !bitmapFlavours.empty();
    if (emf.isEmpty() && !offerBitmap)
        throw AutomationError(QStringLiteral("Cannot copy the selection: LibreOffice offered no picture of it"));

    try {
        clipboard.open();
    } catch (const std::exception& e) {
        throw AutomationError(QStringLiteral("Cannot copy the selection: %1").arg(QString::fromUtf8(e.what())));
    }
    clipboard.empty();
    if (!emf.isEmpty())
        clipboard.setData(ClipboardEnhancedMetafile, emf);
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

void CalcSession::quit()
{
    d->stopOffice(1000);
    d->quit = true;
}

OfficeReads CalcSession::officeReads() const
{
    return d->reads;
}

bool CalcSession::hasQuit() const
{
    return d->quit;
}

pid_t CalcSession::officeProcessId() const
{
    return d->connected ? d->office.pid() : -1;
}

} // namespace tabulo
