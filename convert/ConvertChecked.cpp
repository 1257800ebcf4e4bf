/*
 * Connects a conversion run to a RunView. ViewObserver turns the run's notices into status text,
 * the progress bar, message boxes and the output folder opened at the end. ViewStop and
 * ViewCaptureInputs wrap the view's stop flag, event pump and scale text as callables holding a
 * reference to the view, so the view must outlive them. ConvertChecked builds ViewInputs, the
 * observer and a RunSetup, then hands them to RunConversion.
 */
#include "convert/ConvertChecked.h"

#include "convert/EndReport.h"

namespace tabulo {

void ViewObserver::runStarting()
{
    view_.repaintWindow();
}

void ViewObserver::serverFailed(const QString&)
{
    view_.showMessage(QStringLiteral("Error"), ServerNotStartedMessage());
}

void ViewObserver::serverStarted()
{
    view_.setProgressVisible(true);
    view_.setStatusText(QStringLiteral("Converting..."));
    // Seen at once: the server's first call may take a while.
    view_.repaintStatus();
}

void ViewObserver::pump()
{
    view_.processEvents();
}

void ViewObserver::workbookStarted(const WorkbookStarted& workbook)
{
    view_.setStatusText(workbook.baseName);
}

void ViewObserver::progress(int worksheets, int position)
{
    // Both values arrive with every notice, so the bar follows each workbook's own worksheet
    // count.
    view_.setProgressMaximum(worksheets);
    view_.setProgressPosition(position);
}

void ViewObserver::workbookNotOpened(const QString& path, const QString&)
{
    view_.showMessage(QStringLiteral("Error"), WorkbookNotOpenedMessage(path));
}

void ViewObserver::finished(const RunReport& report)
{
    view_.setProgressVisible(false);
    switch (report.end) {
    // An open failure clears the status line rather than reporting success or errors.
    case RunEnd::OpenFailed: view_.setStatusText(QString()); break;
    case RunEnd::Stopped: view_.setStatusText(QStringLiteral("Stopped!")); break;
    default: {
        // Complete only with no problems, nothing unwritten and every workbook converted; with 2
        // of 10 worksheets unwritten the text comes from FinishedWithErrorsText(2, 10, 0).
        const bool complete = report.problems.isEmpty() && report.notWritten == 0 && report.workbooksNotConverted == 0;
        view_.setStatusText(
            complete ? QStringLiteral("Successed!")
                     : FinishedWithErrorsText(report.notWritten, report.worksheets, report.workbooksNotConverted));
        break;
    }
    }
    if (!report.problems.isEmpty())
        view_.showMessage(QStringLiteral("Notice"), report.problemsText);
    // Opened only when at least one file was written.
    if (report.written > 0)
        view_.openFolder(report.lastWrittenFolder);
}

StopToken ViewStop(RunView& view)
{
    // The first callable polls the view's stop request; the second clears it.
    return StopToken([&view] { return view.stopRequested(); }, [&view] { view.clearStopRequested(); });
}

CaptureInputs ViewCaptureInputs(RunView& view)
{
    // The window pictures each worksheet's used range and reads nothing back.
    CaptureInputs inputs;
    inputs.pump = [&view] { view.processEvents(); };
    inputs.scalePercent = [&view] { return view.scalePercentText(); };
    return inputs;
}

RunReport ConvertChecked(RunView& view, OutputHolders& holders, ConversionFormat format, const RunOptions& options)
{
    ViewInputs inputs(view);
    ViewObserver observer(view);
    RunSetup setup;
    setup.format = format;
    setup.options = options;
    setup.stop = ViewStop(view);
    setup.holders = &holders;
    return RunConversion(inputs, observer, setup);
}

} // namespace tabulo
