#pragma once

// The inside of a CalcSession, shared by the files that implement it: the office's process,
// the open workbooks and what is known of their sheets. Only the server's Calc*.cpp files
// include it; they are the only ones that see UNO headers.

#include "formats/SheetKinds.h"
#include "server/CalcSession.h"
#include "server/LibreOfficeProcess.h"
#include "server/OfficeStopper.h"
#include "server/UnoStrings.h"
#include "server/Watchdog.h"

#include "platform/Automation.h"

#include <com/sun/star/datatransfer/DataFlavor.hpp>
#include <com/sun/star/datatransfer/XTransferable.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tabulo {

namespace datatransfer = com::sun::star::datatransfer;
namespace frame = com::sun::star::frame;
namespace lang = com::sun::star::lang;
namespace sheet = com::sun::star::sheet;
namespace uno = com::sun::star::uno;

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
    // Hidden sheets shown in our copy to be pictured: they still answer as hidden.
    std::set<int> shownHidden;
    // Whether a formula of the workbook counts filtered rows otherwise than rows hidden by
    // hand (see unfilterHiddenRows); found when a copy first meets hidden rows.
    std::optional<bool> tellsFilteredRows;
};

struct CalcSession::Impl : detail::OfficeStopperEntry {
    explicit Impl(ServerOptions o) : options(std::move(o)) { detail::registerOffice(std::this_thread::get_id(), this); }
    ~Impl() { detail::unregisterOffice(this); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Safe from any thread: the calls in flight fail at once and the session finds its
    // office lost.
    void killOffice() override { office.kill(); }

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
    // A used range grows to the sheet's drawings (options.includeDrawings, then as set).
    bool includeDrawings = false;
    bool quit = false;
    OfficeReads reads;
    // The end of the current step (opening a workbook, picturing a worksheet): every call
    // of the step, each band of a long range among them, shares its time.
    std::optional<std::chrono::steady_clock::time_point> stepDeadline;

    // A step starts: its calls have options.callTimeoutMs between them.
    void beginStep()
    {
        stepDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.callTimeoutMs);
    }
    // What is left of the step's time for the next call; at least a moment, so that a step
    // that ran out stops the office at once.
    std::chrono::milliseconds callLimit() const
    {
        const std::chrono::milliseconds whole(options.callTimeoutMs);
        if (!stepDeadline)
            return whole;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*stepDeadline
                                                                                 - std::chrono::steady_clock::now());
        return std::clamp(left, std::chrono::milliseconds(1), whole);
    }

    void startOffice();
    // Why a connected office with no workbook open should be started afresh, empty if not.
    QString recycleReason() const;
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
            throw AutomationError(QStringLiteral("LibreOffice is not running (it ended earlier); cannot %1").arg(what));
        Watchdog::Scope scope(watchdog, callLimit(), [this] { office.kill(); });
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

    ServerLostError lost(bool timedOut, const QString& what)
    {
        officeLost();
        if (timedOut && watchdog.overBounds())
            return ServerLostError(QStringLiteral("Cannot %1: LibreOffice took more than the %2 MiB of memory an "
                                                  "office may have and was stopped")
                                       .arg(what)
                                       .arg(options.residentBytesPerOffice / (1024 * 1024)));
        if (timedOut)
            return ServerLostError(QStringLiteral("Cannot %1: LibreOffice did not answer within %2 s and was stopped")
                                       .arg(what)
                                       .arg(options.callTimeoutMs / 1000.0));
        return ServerLostError(QStringLiteral("Cannot %1: LibreOffice ended unexpectedly").arg(what));
    }
};

} // namespace tabulo
