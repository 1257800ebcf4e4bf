#pragma once

#include <QString>

namespace tabulo {

// What a conversion run needs of the window that starts it, and nothing more: the window
// implements it, the command line implements it for a console, and tests fake it.
class RunView {
public:
    virtual ~RunView() = default;

    // Status line. The run repaints it at once where the user must see it before a long
    // server call, so repaintStatus() should paint without waiting for the event loop.
    virtual void setStatusText(const QString& text) = 0;
    virtual void repaintStatus() {}
    // The whole window, at once (the run calls it before it starts the server).
    virtual void repaintWindow() {}

    // Progress bar: shown during a run; maximum = worksheets of the current workbook,
    // position = number of the current worksheet.
    virtual void setProgressVisible(bool visible) = 0;
    virtual void setProgressMaximum(int maximum) = 0;
    virtual void setProgressPosition(int position) = 0;

    // A message box with an OK button and no icon; returns when it is dismissed.
    // caption is "Error" or "Notice".
    virtual void showMessage(const QString& caption, const QString& text) = 0;

    // Handles pending events, so that Stop, the list commands and the settings work during
    // a run. A modal dialog opened here holds the run until it closes.
    virtual void processEvents() = 0;

    // Set by Stop; the run clears it when it obeys it.
    virtual bool stopRequested() const = 0;
    virtual void clearStopRequested() = 0;

    // The workbook rows, in display order. The list may change during processEvents(), so
    // the run asks again every time and never asks past rowCount().
    virtual int rowCount() const = 0;
    virtual bool rowChecked(int row) const = 0;
    virtual QString rowPath(int row) const = 0;

    // The raw settings texts, read at the moment they are needed.
    virtual QString scalePercentText() const = 0;
    virtual QString outputFolderText() const = 0;

    // Shows the folder in the desktop's file manager; the outcome is not checked.
    virtual void openFolder(const QString& folder) = 0;
};

} // namespace tabulo
