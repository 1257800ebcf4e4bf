// The session's workbooks: a private copy opened and closed, its sheets and the active one.

#include "server/CalcSessionImpl.h"

#include "formats/PackageSanitizer.h"
#include "formats/WorkbookKind.h"
#include "server/InteractionHandler.h"
#include "server/StaleFolders.h"
#include "server/UnoProperties.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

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
        throw AutomationError(
            QStringLiteral("Subscript out of range: the workbook has no worksheet %1").arg(sheet + 1));
    uno::Reference<sheet::XSpreadsheet> found(sheets->getByIndex(sheet), uno::UNO_QUERY_THROW);
    book.sheets.emplace(sheet, found);
    return found;
}

namespace {

// The kinds whose private copy the sanitizer writes.
bool isOfficePackage(WorkbookKind kind)
{
    switch (kind) {
    case WorkbookKind::OfficeWorkbook:
    case WorkbookKind::OfficeMacroWorkbook:
    case WorkbookKind::OfficeTemplate:
    case WorkbookKind::OfficeMacroTemplate:
    case WorkbookKind::OfficeAddIn:
    case WorkbookKind::OfficeBinaryWorkbook: return true;
    default: return false;
    }
}

} // namespace

int CalcSession::openWorkbook(const QString& path, const QString& password)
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
    // A FIFO or a device would block the copy or never end it.
    if (!info.isFile())
        throw AutomationError(QStringLiteral("Cannot open %1: it is not a regular file").arg(path));
    if (!info.isReadable())
        throw AutomationError(QStringLiteral("Cannot open %1: the file cannot be read (permission denied)").arg(path));
    if (info.size() == 0)
        throw AutomationError(QStringLiteral("Cannot open %1: the file is empty (0 bytes)").arg(path));

    const QString absolute = info.absoluteFilePath();
    // The kind is ours to decide, from the bytes: the office would open an OpenDocument
    // file, an HTML page or a text file named .xlsx as what it is, with all that such a
    // file may ask of it. Told before an office is started for it.
    const WorkbookKindCheck claimed = checkWorkbookKind(info.fileName(), workbookKindOfFile(absolute));
    if (!claimed.accepted)
        throw AutomationError(QStringLiteral("Cannot open %1: it %2").arg(absolute, claimed.refusal));

    d->beginStep();
    const QString recycle = d->workbooks.empty() ? d->recycleReason() : QString();
    if (!d->connected || !recycle.isEmpty()) {
        const bool restart = d->generation > 0;
        d->stopOffice(recycle.isEmpty() ? 0 : 1000);
        d->startOffice();
        if (restart && d->options.officeRestarted)
            d->options.officeRestarted(recycle.isEmpty() ? QStringLiteral("lost") : recycle);
        // The office's start was a step of its own; the opening gets its whole time.
        d->beginStep();
    }

    // The office opens a private copy, never the user's file: a hidden sheet can only be
    // shown (and so pictured) in an editable document, and an editable document of the
    // user's file would lock it. The copy goes when the workbook is closed. A package's copy
    // is written by the sanitizer, which cuts what could reach outside it.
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
    } guard{copyFolder};
    if (!d->copies->isValid() || !QDir().mkpath(copyFolder))
        throw AutomationError(QStringLiteral("Cannot open %1: no folder for its private copy").arg(absolute));
    if (isOfficePackage(claimed.kind)) {
        const PackageSanitizing sanitized = sanitizePackageFile(absolute, copy, d->options.packageLimits);
        if (sanitized.refusal)
            throw AutomationError(QStringLiteral("Cannot open %1: %2")
                                      .arg(absolute,
                                           describePackageRefusal(*sanitized.refusal, d->options.packageLimitNames)));
    } else if (!QFile::copy(absolute, copy)) {
        throw AutomationError(QStringLiteral("Cannot open %1: the file cannot be read").arg(absolute));
    }
    if (!QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner))
        throw AutomationError(QStringLiteral("Cannot open %1: the file cannot be read").arg(absolute));

    // Told again from the copy, which is what the office opens: the user's file may have
    // changed since.
    const WorkbookKindCheck kind = checkWorkbookKind(info.fileName(), workbookKindOfFile(copy));
    if (!kind.accepted || kind.kind != claimed.kind)
        throw AutomationError(QStringLiteral("Cannot open %1: the file changed while it was read").arg(absolute));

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
    // The filter of the kind the bytes are, never the office's own guess.
    args.push_back(property("FilterName", uno::Any(toOUString(kind.filterName))));
    // Tried by the import before it asks the interaction handler, which refuses.
    if (!password.isEmpty())
        args.push_back(property("Password", uno::Any(toOUString(password))));

    const QString what = QStringLiteral("open %1").arg(absolute);
    uno::Reference<lang::XComponent> component;
    try {
        component = d->guarded(what, [&] {
            return d->desktop->loadComponentFromURL(toOUString(QUrl::fromLocalFile(copy).toString(QUrl::FullyEncoded)),
                                                    "_blank", 0,
                                                    uno::Sequence<beans::PropertyValue>(args.data(),
                                                                                        static_cast<sal_Int32>(
                                                                                            args.size())));
        });
    } catch (const AutomationError& e) {
        if (!log->reasons.isEmpty() && d->connected)
            throw AutomationError(
                QStringLiteral("Cannot open %1: %2").arg(absolute, log->reasons.join(QStringLiteral("; "))));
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
        const QString reason = log->reasons.isEmpty() ? QStringLiteral("LibreOffice could not read it as a workbook")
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
    d->beginStep();
    const auto document = book.document;
    struct CopyRemover {
        QString folder;
        ~CopyRemover() { QDir(folder).removeRecursively(); }
    } remover{book.copyFolder};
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

bool CalcSession::sheetVisible(int workbook, int sheet)
{
    Workbook& book = d->workbook(workbook);
    if (book.shownHidden.contains(sheet))
        return false;
    return d->guarded(QStringLiteral("read whether the worksheet is hidden"), [&] {
        uno::Reference<beans::XPropertySet> props(d->sheetAt(book, sheet), uno::UNO_QUERY_THROW);
        bool visible = true;
        props->getPropertyValue("IsVisible") >>= visible;
        return visible;
    });
}

void CalcSession::activateSheet(int workbook, int sheet)
{
    Workbook& book = d->workbook(workbook);
    // A worksheet's picture is one step, from its activation to its last band.
    d->beginStep();
    d->guarded(QStringLiteral("activate worksheet %1").arg(sheet + 1), [&] {
        const auto target = d->sheetAt(book, sheet);
        // A hidden sheet cannot be shown in the view; show it in our copy, which is
        // read-only and never saved.
        uno::Reference<beans::XPropertySet> props(target, uno::UNO_QUERY_THROW);
        bool visible = true;
        props->getPropertyValue("IsVisible") >>= visible;
        if (!visible) {
            props->setPropertyValue("IsVisible", uno::Any(true));
            book.shownHidden.insert(sheet);
        }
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

} // namespace tabulo
