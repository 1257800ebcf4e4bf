#pragma once

#include "server/ServerOptions.h"

#include "platform/Automation.h"

#include <memory>

namespace tabulo {

// The application object of a new LibreOffice server: starts its own office at once (an
// AutomationError says why when it cannot) and answers the members the run calls:
//
//   Visible, WindowState (accepted, no effect: the office has no window)
//   Workbooks/WorkBooks: Open(path) (returns the workbook), Count, Item(n)
//   Worksheets/WorkSheets: Count, (n) or Item(n) -> worksheet; a worksheet answers
//       Activate, Name, Index, UsedRange, PageSetup
//   ActiveSheet, ActiveWorkbook, ActiveWindow (Close), Selection
//   a range answers Select, Copy, Width, Height (points, doubles), Address
//   PageSetup: LeftMargin, RightMargin, TopMargin, BottomMargin (points, doubles)
//   Quit
//
// Copy places its pictures on the clipboard current on the calling thread
// (CurrentClipboardScope in platform/Clipboard.h), enhanced metafile first; a copy with no
// current clipboard fails. The office ends at Quit, or when the last reference to the
// application and its objects goes.
AutomationObject createCalcApplication(const ServerOptions& options = {});

class CalcSession;
// The application object over a session the caller has started and keeps (to read its
// counters in tests and diagnostics).
AutomationObject createCalcApplication(std::shared_ptr<CalcSession> session);

} // namespace tabulo
