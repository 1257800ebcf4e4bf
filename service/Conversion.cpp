/*
 * Converts one request's uploaded workbooks in order, each in its own staged folder under the
 * request's folder, and gathers every outcome into a Settle. Convert drives the loop and calls
 * convertOne for each workbook. convertOne turns a thrown error into the outcome's failure and a
 * problem line. Once the loop ends, the written worksheets become the pictures, and the Settle's
 * JSON report goes through clientReport. clientReport swaps the service's paths for the client's
 * names.
 */
#include "service/Conversion.h"

#include "batch/JobOffice.h"
#include "batch/Progress.h"
#include "batch/Report.h"
#include "batch/Settle.h"
#include "batch/WorkbookEvents.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tabulo {

namespace {

// An exception from RunConversion does not escape. Its text becomes the outcome's failure, and the
// loop in Convert goes on with the next workbook.
WorkbookOutcome convertOne(const ConversionJob& job, int position, const QString& staged, Progress& progress,
                           const StopToken& stop)
{
    WorkbookOutcome outcome;
    outcome.stagedFolder = staged;
    FixedInputs inputs(WorkbookRunRequest(job.workbooks[std::size_t(position)].path, staged, job.settings.scale,
                                          job.settings.format, job.settings.choice));
    WorkbookEvents events(progress, position);
    try {
        outcome.report = RunConversion(inputs, events, WorkbookRunSetup(job.settings.format, stop));
    } catch (const std::exception& e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    // Runs after the try whether or not the conversion threw, so the events recorded before a
    // failure still reach the outcome.
    events.finishInto(outcome);
    // What ended the run is this workbook's line; the request goes on with the next.
    if (!outcome.failure.isEmpty())
        outcome.problems.push_back({0, 0, QStringLiteral("the run ended here: %1").arg(outcome.failure)});
    return outcome;
}

// The report as the command line writes it, with the names the client knows: its own file
// names for workbooks, the pictures' names in the answer for files, no folder of ours.
QByteArray clientReport(const QByteArray& json, const ConversionJob& job, const QString& outputFolder)
{
    // A report that is not a JSON object reads as an empty object: no workbooks entry, so the loop
    // below does nothing.
    QJsonObject root = QJsonDocument::fromJson(json).object();
    root.remove(QStringLiteral("outputFolder"));
    root.remove(QStringLiteral("jobs"));
    QJsonArray books = root[QStringLiteral("workbooks")].toArray();
    // Report entries are paired with uploads by position and stop at the shorter list. This relies
    // on Settle listing the workbooks in the order Convert gave them.
    for (qsizetype i = 0; i < books.size() && i < qsizetype(job.workbooks.size()); ++i) {
        QJsonObject book = books[i].toObject();
        const UploadedWorkbook& uploaded = job.workbooks[std::size_t(i)];
        book[QStringLiteral("path")] = uploaded.name;
        if (book.contains(QStringLiteral("reason")))
            book[QStringLiteral("reason")] = book[QStringLiteral("reason")].toString().replace(uploaded.path, uploaded.name);
        QJsonArray sheets = book[QStringLiteral("worksheets")].toArray();
        for (qsizetype j = 0; j < sheets.size(); ++j) {
            QJsonObject sheet = sheets[j].toObject();
            sheet[QStringLiteral("file")] = QFileInfo(sheet[QStringLiteral("file")].toString()).fileName();
            if (sheet.contains(QStringLiteral("reason")))
                sheet[QStringLiteral("reason")] = sheet[QStringLiteral("reason")]
                                                      .toString()
                                                      .replace(outputFolder + u'/', QString())
                                                      .replace(uploaded.path, uploaded.name);
            sheets[j] = sheet;
        }
        book[QStringLiteral("worksheets")] = sheets;
        books[i] = book;
    }
    root[QStringLiteral("workbooks")] = books;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace

ConversionResult Convert(const ConversionJob& job, const StopToken& stop)
{
    ConversionResult result;
    const QString output = job.folder + QStringLiteral("/out");
    QDir().mkpath(output);
    Settle settle(output, job.settings.format);
    Progress progress(nullptr, false, int(job.workbooks.size()));
    for (int i = 0; i < int(job.workbooks.size()); ++i) {
        const UploadedWorkbook& workbook = job.workbooks[std::size_t(i)];
        // After a stop, each remaining workbook is only recorded as untaken, so the report still
        // lists it.
        if (stop.requested()) {
            settle.untaken(workbook.path);
            continue;
        }
        // Each workbook gets staged/<index>. It is removed once settle.add has taken the outcome,
        // so the staged folders do not pile up over a long request.
        const QString staged = job.folder + QStringLiteral("/staged/") + QString::number(i);
        WorkbookOutcome outcome = convertOne(job, i, staged, progress, stop);
        if (outcome.opened)
            ++result.opened;
        settle.add(i, workbook.path, outcome);
        if (!outcome.opened) {
            // Read as the record settle.add just made for this workbook; its reason is shown with
            // the client's name, not the upload path.
            const WorkbookRecord& record = settle.workbooks().back();
            result.notOpened.append(QString(record.reason).replace(workbook.path, workbook.name));
        }
        QDir(staged).removeRecursively();
    }
    for (const WorkbookRecord& book : settle.workbooks())
        for (const SheetRecord& sheet : book.sheets)
            if (sheet.written)
                result.pictures.push_back({QFileInfo(sheet.file).fileName(), sheet.file});
    result.written = settle.written();
    result.notWritten = settle.notWritten();
    CommandLineRequest request = job.settings;
    request.outputFolder = output;
    // The workbooks ran one after another on this thread, so the report states a single job.
    request.jobs = 1;
    const int exitStatus = settle.complete() ? ExitAllWritten : ExitSomeNotWritten;
    result.report = clientReport(ReportJson(request, settle, settle.finishedText(), exitStatus), job, output);
    return result;
}

} // namespace tabulo
