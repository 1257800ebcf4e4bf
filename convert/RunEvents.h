#pragma once

#include "convert/PicturePlan.h"
#include "convert/RunReport.h"

#include <QSize>
#include <QString>

#include <cstdint>

namespace tabulo {

// What became of the run, told to a front end as it happens. Worksheet events come in
// worksheet order within a workbook (a failure is told only once the worksheets before it
// have been written), workbooks in the order they were walked. Worksheet events name a
// picture by its place in the workbook's plan, from 1: the worksheet's number when every
// worksheet is pictured whole; PictureLabels(pictures) names it as the report does.

struct WorkbookStarted {
    QString path;
    QString baseName; // the output folder and the workbook's file name, the files' stem
    int worksheets = 0; // the pictures of its plan
    std::vector<PlannedPicture> pictures;
};

struct WorksheetWritten {
    QString workbook;
    int sheet = 0; // the picture's place in the plan, from 1
    QString file;
    QSize size; // pixels; for a vector picture its framed size
    std::int64_t bytes = 0;
    QString range; // the cells pictured, as "A1:H30"; empty when the run did not read them
};

// Why worksheets have no file.
enum class SheetFailure {
    NotCopied,    // the server refused to activate, select or copy it
    ServerLost,   // the server ended while copying it, twice, or the workbook would not reopen
    Failed,       // the capture, drawing or writing failed
    AfterFailure, // skipped after the failure of an earlier worksheet of its workbook
    NoFolder,     // the folder of its file could not be created
    Replaced,     // a later worksheet of the same run took its file name
    NamesClash,   // two pictures of its workbook would get one file name: none was written
};

struct WorksheetsFailed {
    QString workbook;
    int first = 0;
    int last = 0; // first..last, one line of the end report
    SheetFailure kind = SheetFailure::Failed;
    QString reason; // the report's words, without "sheet N: "
};

// Why a workbook, rather than one of its worksheets, fell short.
enum class WorkbookFailure {
    NotOpened, // it could not be opened (the run went on, or ended there)
    RunEnded,  // the run ended at it, before its worksheets were walked
    NotClosed, // it could not be closed, and the run ended after it
    Encrypted, // it is encrypted and no password given opens it
    Chosen,    // worksheets asked for that it does not have, or names that clash
};

struct WorkbookFailed {
    QString path;
    WorkbookFailure kind = WorkbookFailure::NotOpened;
    QString reason;
};

// A worksheet (or a workbook, sheet 0) written, but not as faithfully as the others, or
// only after a second office took over.
enum class NoteKind {
    FromBitmap,     // drawn from the bitmap the server offered, as it offered no metafile
    FromPrint,      // drawn from the office's print, as its copy offered no picture
    ServerReplaced, // the server ended meanwhile and a new one did the work
};

struct RunNote {
    QString workbook;
    int sheet = 0; // 0: the workbook as a whole
    NoteKind kind = NoteKind::ServerReplaced;
    QString text; // the report's words, without "sheet N: "
};

// The front end's side of a run. Every call comes on the thread that runs the walk.
class RunObserver {
public:
    virtual ~RunObserver() = default;

    // Before anything else, and before the server is started.
    virtual void runStarting() {}
    // The server could not be started; the run ends with nothing done.
    virtual void serverFailed(const QString& /*reason*/) {}
    // The server is up; the walk begins.
    virtual void serverStarted() {}
    // Lets the front end handle what is pending (a window's events: Stop, the list, the
    // settings), at the points where the run may be changed or stopped.
    virtual void pump() {}
    // A workbook was opened. May throw: the run then ends at this workbook.
    virtual void workbookStarted(const WorkbookStarted&) {}
    // Worksheet `position` of `worksheets` is next; comes right after a pump.
    virtual void progress(int /*worksheets*/, int /*position*/) {}
    // A workbook could not be opened, as soon as that is known (the report's line for it
    // follows as workbookFailed, in report order).
    virtual void workbookNotOpened(const QString& /*path*/, const QString& /*reason*/) {}
    virtual void worksheetWritten(const WorksheetWritten&) {}
    virtual void worksheetsFailed(const WorksheetsFailed&) {}
    virtual void workbookFailed(const WorkbookFailed&) {}
    virtual void note(const RunNote&) {}
    // The run has ended and everything in the background with it.
    virtual void finished(const RunReport&) {}
};

// "sheet 3" or "sheets 3 to 5", as the report names worksheets.
QString SheetRangeText(int first, int last);
// A line of the report: "sheet 3: why", "sheets 3 to 5: why", or the reason alone for a
// line about the workbook as a whole (first 0).
QString ReportLineText(int first, int last, const QString& reason);

} // namespace tabulo
