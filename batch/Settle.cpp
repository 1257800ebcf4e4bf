#include "batch/Settle.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tabulo {

QString Settle::finishedText() const
{
    return complete() ? QStringLiteral("Successed!")
                      : FinishedWithErrorsText(notWritten_, worksheets_, workbooksNotConverted_);
}

void Settle::untaken(const QString& path)
{
    ++workbooksNotConverted_;
    records_.push_back({path, QStringLiteral("not converted"), QStringLiteral("the run was stopped first"), 0, {}, {}});
}

void Settle::place(const QString& path, std::size_t picture, const WorksheetWritten& file, SheetRecord& record)
{
    const QString& staged = file.file;
    const QString& final = record.file;
    // rename() replaces an existing file in one step, as the run's own save would.
    if (staged != final && ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(final).constData()) != 0) {
        const QString why = QStringLiteral("its file could not be moved to %1: %2")
                                .arg(final, QString::fromLocal8Bit(std::strerror(errno)));
        problems_.add(path, record.label + QStringLiteral(": ") + why);
        ++notWritten_;
        record.reason = why;
        return;
    }
    const QString key = QFileInfo(final).absoluteFilePath();
    auto earlier = owners_.find(key);
    if (earlier != owners_.end()) {
        // Same name in the same run (Book1 sheet 1, Book sheet 11): the earlier picture is gone.
        problems_.add(earlier->workbook, QStringLiteral("%1: its file %2 was replaced by %3 of %4")
                                             .arg(earlier->label, final, record.label, path));
        ++notWritten_;
        --written_;
        SheetRecord& lost = records_[earlier->record].sheets[earlier->picture];
        lost.written = false;
        lost.width = lost.height = 0;
        lost.bytes = 0;
        lost.reason = QStringLiteral("replaced by %1 of %2").arg(record.label, path);
        *earlier = {path, record.label, records_.size() - 1, picture};
    } else {
        owners_.insert(key, {path, record.label, records_.size() - 1, picture});
    }
    ++written_;
    record.written = true;
    record.width = file.size.width();
    record.height = file.size.height();
    record.bytes = file.bytes;
    if (!file.range.isEmpty())
        record.range = file.range;
}

void Settle::add(int, const QString& path, WorkbookOutcome& outcome)
{
    const RunReport& report = outcome.report;
    WorkbookRecord record{path, QStringLiteral("converted"), {}, std::max(outcome.worksheetCount, 0), {}, {}};
    worksheets_ += report.worksheets;
    notWritten_ += report.notWritten;
    workbooksNotConverted_ += report.workbooksNotConverted;

    // The run's own lines for this workbook, the staged folder's name turned into the
    // output folder's.
    const QString stagedPrefix = OutputBaseName(outcome.stagedFolder, QString());
    const QString finalPrefix = OutputBaseName(outputFolder_, QString());
    std::vector<WorkbookOutcome::Problem> own = outcome.problems;
    for (WorkbookOutcome::Problem& problem : own)
        problem.reason.replace(stagedPrefix, finalPrefix);

    std::vector<PlannedPicture> pictures = outcome.pictures;
    if (int(pictures.size()) != record.worksheetCount)
        pictures = EveryWorksheet(record.worksheetCount, path, format_);
    const PictureLabels labels(pictures);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const PlannedPicture& picture = pictures[i];
        SheetRecord sheet;
        sheet.number = picture.sheet;
        sheet.name = picture.name;
        sheet.range = picture.range ? CellAreaText(*picture.range) : QString();
        sheet.part = picture.part;
        sheet.label = labels.one(int(i + 1));
        sheet.file = OutputBaseName(outputFolder_, picture.file);
        record.sheets.push_back(sheet);
    }
    const auto recordAt = [&](int picture) -> SheetRecord* {
        return picture >= 1 && picture <= record.worksheetCount ? &record.sheets[std::size_t(picture - 1)] : nullptr;
    };
    for (const RunNote& note : outcome.notes) {
        notes_.add(path, labels.line(note.sheet, note.sheet, note.text));
        if (SheetRecord* sheet = recordAt(note.sheet))
            sheet->note = note.text;
        else if (note.sheet == 0)
            record.note = note.text;
    }
    // One workbook's run: every sheet it printed is this workbook's.
    for (const RunReport::PrintedSheet& printed : report.printed)
        if (SheetRecord* sheet = recordAt(printed.sheet))
            sheet->printed = true;
    // Lines about the workbook as a whole: why it did not open, or, opened, what of it was
    // asked for and not there, or why nothing of it was written.
    QStringList bookLines;
    for (const WorkbookOutcome::Problem& problem : own) {
        if (problem.first == 0) {
            bookLines.append(problem.line(labels));
            continue;
        }
        for (int n = problem.first; n <= std::min(problem.last, record.worksheetCount); ++n)
            record.sheets[std::size_t(n - 1)].reason = problem.reason;
    }
    if (!bookLines.isEmpty()) {
        if (!outcome.opened && outcome.worksheetCount < 0)
            record.state = QStringLiteral("not opened");
        record.reason = bookLines.join(QStringLiteral("; "));
    }
    if (report.end == RunEnd::Stopped)
        record.state = QStringLiteral("stopped");
    records_.push_back(record);
    WorkbookRecord& kept = records_.back();

    std::vector<const WorksheetWritten*> written(std::size_t(kept.worksheetCount), nullptr);
    for (const WorksheetWritten& sheet : outcome.written)
        if (sheet.sheet >= 1 && sheet.sheet <= kept.worksheetCount)
            written[std::size_t(sheet.sheet - 1)] = &sheet;

    // A serial run records a worksheet's file before it meets any failure of a later one;
    // the order decides where the report's groups of lines stand.
    int firstFailure = INT_MAX;
    if (!own.empty() && own.front().first > 0)
        firstFailure = own.front().first;
    bool ownAdded = false;
    auto addOwn = [&] {
        if (ownAdded)
            return;
        ownAdded = true;
        for (const WorkbookOutcome::Problem& problem : own)
            problems_.add(path, problem.line(labels));
    };
    for (int n = 1; n <= kept.worksheetCount; ++n) {
        if (n >= firstFailure)
            addOwn();
        SheetRecord& sheet = kept.sheets[std::size_t(n - 1)];
        // Without a staged folder of its own, a worksheet with a reason has no file of this run.
        const WorksheetWritten* file = written[std::size_t(n - 1)];
        if (file && (outcome.stagedFolder != outputFolder_ || sheet.reason.isEmpty()))
            place(path, std::size_t(n - 1), *file, sheet);
        if (!sheet.written && sheet.reason.isEmpty())
            sheet.reason = bookLines.isEmpty() ? QStringLiteral("the run was stopped first") : bookLines.last();
    }
    addOwn();
}

} // namespace tabulo
