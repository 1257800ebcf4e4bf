#pragma once

#include "convert/RunEvents.h"
#include "convert/RunReport.h"
#include "convert/RunRequest.h"
#include "convert/SheetPipeline.h"
#include "convert/StopToken.h"

#include "output/ConversionFormat.h"
#include "output/OutputHolders.h"

#include <memory>

namespace tabulo {

// How a run goes, beside what it converts.
struct RunSetup {
    ConversionFormat format = ConversionFormat::Png;
    RunOptions options;
    StopToken stop;
    // Holders that take the last picture drawn, as after a capture (the window's); none
    // for front ends that only write files.
    OutputHolders* holders = nullptr;
    // The background of an earlier run whose pictures this run's follow.
    DrawingChain after;
};

// Converts every worksheet of every chosen workbook into an image file of the format in the
// output folder: "<folder>/<workbook name without extension><sheet number><extension>".
// Tells the observer what happens as it happens, ending with finished(). Returns at once
// (RunEnd::Refused, nothing told) while another run is in progress on this thread. Errors
// of the server outside the handled steps leave it as exceptions.
RunReport RunConversion(RunInputs& inputs, RunObserver& observer, const RunSetup& setup);

// A run whose walk with the server has ended and whose last worksheets may still be drawn
// and written in the background. The command line starts its next workbook's run meanwhile,
// so that its office never waits for the pictures of the last one.
class PendingRun {
public:
    PendingRun();
    PendingRun(PendingRun&&) noexcept;
    PendingRun& operator=(PendingRun&&) noexcept;
    // Waits for the background work, without reporting it, when finish was not called.
    ~PendingRun();

    // Waits for the background, tells the observer the run's end, and returns what it did.
    RunReport finish();
    DrawingChain chain() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    friend PendingRun StartRun(RunInputs&, RunObserver&, const RunSetup&);
};

// RunConversion up to the end of its walk with the server; the inputs, the observer and
// the holders must outlive the pending run. Throws std::logic_error inside another run on
// the same thread.
PendingRun StartRun(RunInputs& inputs, RunObserver& observer, const RunSetup& setup);

// True while a run is in progress on this thread (a window may disable its format menu
// meanwhile).
bool RunInProgress();

// The output base name: the folder text, "/" unless it ends in one, the workbook's file
// name (the part of the path after its last "/").
QString OutputBaseName(const QString& outputFolder, const QString& workbookPath);

// The messages a front end shows when the server cannot be started and when a workbook
// cannot be opened.
QString ServerNotStartedMessage();
QString WorkbookNotOpenedMessage(const QString& path);

} // namespace tabulo
