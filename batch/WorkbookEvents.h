#pragma once

#include "convert/RunEvents.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tabulo {

class Progress;

// What one workbook's run told, kept for the report, which is given in list order however
// the jobs finished.
struct WorkbookOutcome {
    RunReport report;
    QStringList errors;      // what the run could not do at all (the workbook did not open)
    QString failure;         // an error that left the run itself (it ends the whole run)
    QString stagedFolder;    // the folder its files were written to
    int worksheetCount = -1; // its pictures; -1 when it was never opened
    std::vector<PlannedPicture> pictures; // what its run set out to picture
    bool opened = false;
    std::vector<WorksheetWritten> written;
    // The report's lines for this workbook, in the order the run met them; first is 0 for
    // a line about the workbook as a whole.
    struct Problem {
        int first = 0;
        int last = 0;
        QString reason;
        QString line(const PictureLabels& labels) const;
    };
    std::vector<Problem> problems;
    std::vector<RunNote> notes;
};

// One workbook's run as its job follows it: the events kept in its outcome, the worksheets
// counted on the shared progress.
class WorkbookEvents : public RunObserver {
public:
    WorkbookEvents(Progress& progress, int position) : progress_(progress), position_(position) {}

    void serverFailed(const QString& reason) override;
    void workbookStarted(const WorkbookStarted& workbook) override;
    void progress(int worksheets, int position) override;
    void workbookNotOpened(const QString& path, const QString& reason) override;
    void worksheetWritten(const WorksheetWritten& sheet) override;
    void worksheetsFailed(const WorksheetsFailed& sheets) override;
    void workbookFailed(const WorkbookFailed& workbook) override;
    void note(const RunNote& note) override;

    // Moves what was told into the outcome; the last worksheet counts as done.
    void finishInto(WorkbookOutcome& outcome);

private:
    Progress& progress_;
    int position_;
    int maximum_ = -1;
    int current_ = 0;
    WorkbookOutcome told_;
};

} // namespace tabulo
