/*
 * Books a run's outcomes. Counts go into the RunReport, problem and note lines into two EndReports
 * grouped by workbook, and each event goes to the observer as it is booked. written tracks files
 * by cleaned absolute path, so a later file of the same name turns the earlier worksheet into a
 * failure. finish copies the lines into the report at that moment.
 */
#include "convert/ReportBuilder.h"

#include <QDir>
#include <QFileInfo>

namespace tabulo {

QString SheetRangeText(int first, int last)
{
    return first == last ? QStringLiteral("sheet %1").arg(first)
                         : QStringLiteral("sheets %1 to %2").arg(first).arg(last);
}

QString ReportLineText(int first, int last, const QString& reason)
{
    return first > 0 ? SheetRangeText(first, last) + QStringLiteral(": ") + reason : reason;
}

void ReportBuilder::workbookOpened(int worksheets)
{
    if (worksheets > 0)
        report_.worksheets += worksheets;
}

void ReportBuilder::written(const WorksheetWritten& sheet, const QString& label, const QString& folder)
{
    ++report_.written;
    report_.lastWrittenFolder = folder;
    // The cleaned absolute path makes "out/./Book11.png" and "out/Book11.png" one key; keys are
    // compared with case.
    const QString key = QDir::cleanPath(QFileInfo(sheet.file).absoluteFilePath());
    auto earlier = written_.find(key);
    if (earlier == written_.end()) {
        written_.insert(key, {sheet.workbook, sheet.sheet, label});
        observer_.worksheetWritten(sheet);
        return;
    }
    // Same name in the same run (Book1 sheet 1, Book sheet 11): the earlier picture is gone.
    --report_.written;
    ++report_.notWritten;
    const QString why = QStringLiteral("its file %1 was replaced by %2 of %3").arg(sheet.file, label, sheet.workbook);
    problems_.add(earlier->workbook, earlier->label + QStringLiteral(": ") + why);
    observer_.worksheetsFailed({earlier->workbook, earlier->sheet, earlier->sheet, SheetFailure::Replaced, why});
    *earlier = {sheet.workbook, sheet.sheet, label};
    observer_.worksheetWritten(sheet);
}

void ReportBuilder::notWritten(const QString& workbook, const PictureLabels& labels, int first, int last,
                               SheetFailure kind, const QString& why)
{
    // An empty range books nothing, as with first 1 and last 0 for a workbook without pictures.
    if (last < first)
        return;
    // Sheets 3 to 5 add three to the count but only one line.
    report_.notWritten += last - first + 1;
    problems_.add(workbook, labels.line(first, last, why));
    observer_.worksheetsFailed({workbook, first, last, kind, why});
}

void ReportBuilder::workbookFailed(const QString& path, WorkbookFailure kind, const QString& why)
{
    problems_.add(path, why);
    observer_.workbookFailed({path, kind, why});
}

void ReportBuilder::note(const QString& workbook, const PictureLabels& labels, int sheet, NoteKind kind,
                         const QString& text)
{
    notes_.add(workbook, labels.line(sheet, sheet, text));
    observer_.note({workbook, sheet, kind, text});
}

const RunReport& ReportBuilder::finish()
{
    report_.problems = problems_.lines();
    report_.problemsText = problems_.isEmpty() ? QString() : problems_.text();
    report_.notes = notes_.lines();
    return report_;
}

} // namespace tabulo
