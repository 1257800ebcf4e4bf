#pragma once

#include "convert/EndReport.h"
#include "convert/RunEvents.h"

#include <QHash>
#include <QString>

namespace tabulo {

// Keeps a run's books: what was written, what was not and why, the notes, and the counts of
// the end report; tells each of them to the observer as it is booked.
class ReportBuilder {
public:
    explicit ReportBuilder(RunObserver& observer) : observer_(observer) {}

    void workbookOpened(int worksheets);
    // The worksheet's file was written; label names it. A file of the same name written
    // earlier in the run is gone: that worksheet is booked as not written.
    void written(const WorksheetWritten& sheet, const QString& label, const QString& folder);
    void notWritten(const QString& workbook, const PictureLabels& labels, int first, int last, SheetFailure kind,
                    const QString& why);
    // Worksheets without a file and without a line of their own (the run ended before them).
    void notWrittenSilently(int worksheets) { report_.notWritten += worksheets; }
    void workbookFailed(const QString& path, WorkbookFailure kind, const QString& why);
    void workbooksNotConverted(int count) { report_.workbooksNotConverted += count; }
    void note(const QString& workbook, const PictureLabels& labels, int sheet, NoteKind kind, const QString& text);
    void printed(const QString& workbook, int sheet) { report_.printed.push_back({workbook, sheet}); }

    bool hasProblems() const { return !problems_.isEmpty(); }
    RunReport& report() { return report_; }
    // The report with its lines, as the run ends.
    const RunReport& finish();

private:
    struct WrittenFile {
        QString workbook;
        int sheet;
        QString label;
    };
    RunObserver& observer_;
    RunReport report_;
    EndReport problems_;
    EndReport notes_;
    QHash<QString, WrittenFile> written_;
};

} // namespace tabulo
