#include "batch/WorkbookEvents.h"

#include "batch/Progress.h"
#include "convert/Run.h"

namespace tabulo {

QString WorkbookOutcome::Problem::line(const PictureLabels& labels) const
{
    return labels.line(first, last, reason);
}

void WorkbookEvents::workbookStarted(const WorkbookStarted& workbook)
{
    told_.pictures = workbook.pictures;
    told_.opened = true;
}

void WorkbookEvents::serverFailed(const QString&)
{
    told_.errors.append(ServerNotStartedMessage());
}

void WorkbookEvents::progress(int worksheets, int position)
{
    if (worksheets != maximum_)
        progress_.workbookOpened(position_, worksheets);
    maximum_ = worksheets;
    // Worksheet `position` is next: the one before it is done.
    if (position > 1)
        progress_.worksheetDone();
    current_ = position;
}

void WorkbookEvents::workbookNotOpened(const QString& path, const QString&)
{
    told_.errors.append(WorkbookNotOpenedMessage(path));
}

void WorkbookEvents::worksheetWritten(const WorksheetWritten& sheet)
{
    told_.written.push_back(sheet);
}

void WorkbookEvents::worksheetsFailed(const WorksheetsFailed& sheets)
{
    told_.problems.push_back({sheets.first, sheets.last, sheets.reason});
}

void WorkbookEvents::workbookFailed(const WorkbookFailed& workbook)
{
    told_.problems.push_back({0, 0, workbook.reason});
}

void WorkbookEvents::note(const RunNote& note)
{
    told_.notes.push_back(note);
}

void WorkbookEvents::finishInto(WorkbookOutcome& outcome)
{
    if (maximum_ > 0 && current_ == maximum_)
        progress_.worksheetDone();
    outcome.errors = std::move(told_.errors);
    outcome.written = std::move(told_.written);
    outcome.problems = std::move(told_.problems);
    outcome.notes = std::move(told_.notes);
    outcome.pictures = std::move(told_.pictures);
    outcome.opened = told_.opened;
    // Known once its first worksheet is under way, or from its plan when nothing of it was
    // pictured; a workbook of none is reported as one never opened.
    outcome.worksheetCount = maximum_ > 0 ? maximum_
        : outcome.pictures.empty()        ? maximum_
                                          : int(outcome.pictures.size());
}

} // namespace tabulo
