#pragma once

// The run as a window sees it: its list and settings read through a RunView, and what the
// run tells shown on the view's status line, progress bar and message boxes.

#include "convert/CaptureWorksheet.h"
#include "convert/Run.h"
#include "convert/RunView.h"

#include "output/OutputHolders.h"

namespace tabulo {

// The view's list and settings as a run's inputs.
class ViewInputs : public RunInputs {
public:
    explicit ViewInputs(RunView& view) : view_(view) {}
    int workbookCount() const override { return view_.rowCount(); }
    bool workbookChosen(int index) const override { return view_.rowChecked(index); }
    QString workbookPath(int index) const override { return view_.rowPath(index); }
    QString outputFolder() const override { return view_.outputFolderText(); }
    QString scalePercent() const override { return view_.scalePercentText(); }

private:
    RunView& view_;
};

// What the run tells, on the view: the status line ("Converting...", the workbook, how the
// run ended), the progress bar, the "Error" and "Notice" boxes, and the output folder shown
// at the end.
class ViewObserver : public RunObserver {
public:
    explicit ViewObserver(RunView& view) : view_(view) {}
    void runStarting() override;
    void serverFailed(const QString& reason) override;
    void serverStarted() override;
    void pump() override;
    void workbookStarted(const WorkbookStarted& workbook) override;
    void progress(int worksheets, int position) override;
    void workbookNotOpened(const QString& path, const QString& reason) override;
    void finished(const RunReport& report) override;

private:
    RunView& view_;
};

// The view's Stop: asked for on the view, cleared once the run has obeyed it.
StopToken ViewStop(RunView& view);

// A capture's inputs from the view: its events handled, its scale text.
CaptureInputs ViewCaptureInputs(RunView& view);

// RunConversion of the view's ticked rows, told on the view; the holders take the last
// picture drawn.
RunReport ConvertChecked(RunView& view, OutputHolders& holders, ConversionFormat format,
                         const RunOptions& options = {});

} // namespace tabulo
