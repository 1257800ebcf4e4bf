#include "ConvertChecked.h"

#include "convert/CaptureWorksheet.h"
#include "convert/EndReport.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <future>
#include <optional>

#include <stdexcept>

namespace tabulo {

namespace {

// One run at a time on a thread: a run pumps events, and a format menu clicked meanwhile must
// not start a second one inside the first. The command line's jobs each run on a thread of
// their own, with their own server, so runs on different threads do not exclude each other.
thread_local bool running = false;

class RunningFlag {
public:
    RunningFlag() { running = true; }
    ~RunningFlag() { running = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
};

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString sheetRange(int first, int last)
{
    return first == last ? QStringLiteral("sheet %1").arg(first)
                         : QStringLiteral("sheets %1 to %2").arg(first).arg(last);
}

class Run {
public:
    Run(RunView& view, OutputHolders& holders, ConversionFormat format, const RunOptions& options)
        : view_(view), holders_(holders), format_(format), options_(options)
    {
    }

    RunReport execute();

private:
    struct WrittenFile {
        QString workbook;
        int sheet;
    };
    enum class WorkbookEnd { Done, Stopped, WalkEnded };

    WorkbookEnd convertWorkbook(int row, const QString& path);
    void startSave(const QString& fileName, int sheet, const QString& workbook, const QString& folder);
    void finishSave();
    void recordWritten(const QString& fileName, const QString& workbook, int sheet);
    void notWritten(const QString& workbook, int first, int last, const QString& why);
    int tickedRowsAfter(int row) const;
    void quitServer();
    void endReport();

    RunView& view_;
    OutputHolders& holders_;
    ConversionFormat format_;
    RunOptions options_;

    AutomationObject application_;
    Clipboard* clipboard_ = nullptr;
    int rowCountAtStart_ = 0;
    RunReport report_;
    EndReport problems_;
    QHash<QString, WrittenFile> written_;
    QString lastWrittenFolder_;

    // The file being written while the server works on the next worksheet.
    struct PendingSave {
        std::future<std::int64_t> done; // the time the save took
        QString fileName;
        QString workbook;
        QString folder;
        int sheet = 0;
    };
    std::optional<PendingSave> pending_;
    struct FailedSave {
        int sheet;
        QString why;
    };
    std::optional<FailedSave> failedSave_;
};

int Run::tickedRowsAfter(int row) const
{
    // The list may have shrunk during the pumps; rows past its current end do not exist.
    const int end = std::min(rowCountAtStart_, view_.rowCount());
    int ticked = 0;
    for (int r = row + 1; r < end; ++r)
        ticked += view_.rowChecked(r) ? 1 : 0;
    return ticked;
}

void Run::startSave(const QString& fileName, int sheet, const QString& workbook, const QString& folder)
{
    // The holder is not touched again until finishSave(): the next capture waits for it
    // before it assigns, and nothing else in the run or the window uses the holders.
    auto write = [this, fileName]() -> std::int64_t {
        QElapsedTimer timer;
        timer.start();
        switch (format_) {
        case ConversionFormat::Jpeg: holders_.jpeg.SaveToFile(fileName); break;
        case ConversionFormat::Png: holders_.png.SaveToFile(fileName); break;
        case ConversionFormat::Bmp: holders_.bitmap.SaveToFile(fileName); break;
        }
        return timer.nsecsElapsed();
    };
    pending_ = PendingSave{std::async(std::launch::async, write), fileName, workbook, folder, sheet};
}

void Run::finishSave()
{
    if (!pending_)
        return;
    PendingSave save = std::move(*pending_);
    pending_.reset();
    try {
        QElapsedTimer waited;
        waited.start();
        save.done.wait();
        report_.times.waiting += waited.nsecsElapsed();
        report_.times.saving += save.done.get();
        recordWritten(save.fileName, save.workbook, save.sheet);
        lastWrittenFolder_ = save.folder;
    } catch (const std::exception& e) {
        failedSave_ = FailedSave{save.sheet, errorText(e)};
    } catch (...) {
        failedSave_ = FailedSave{save.sheet, QStringLiteral("unknown error")};
    }
}

void Run::recordWritten(const QString& fileName, const QString& workbook, int sheet)
{
    ++report_.written;
    const QString key = QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
    auto earlier = written_.find(key);
    if (earlier != written_.end()) {
        // Same name in the same run (Book1 sheet 1, Book sheet 11): the earlier picture is gone.
        --report_.written;
        ++report_.notWritten;
        problems_.add(earlier->workbook,
                      QStringLiteral("sheet %1: its file %2 was replaced by sheet %3 of %4")
                          .arg(earlier->sheet)
                          .arg(fileName)
                          .arg(sheet)
                          .arg(workbook));
        *earlier = {workbook, sheet};
    } else {
        written_.insert(key, {workbook, sheet});
    }
}

void Run::notWritten(const QString& workbook, int first, int last, const QString& why)
{
    if (last < first)
        return;
    report_.notWritten += last - first + 1;
    problems_.add(workbook, sheetRange(first, last) + QStringLiteral(": ") + why);
}

void Run::quitServer()
{
    application_.call(QStringLiteral("Quit"));
    application_.clear();
}

void Run::endReport()
{
    if (!problems_.isEmpty())
        view_.showMessage(QStringLiteral("Notice"), problems_.text());
    report_.problems = problems_.lines();
    if (report_.written > 0)
        view_.openFolder(lastWrittenFolder_);
}

Run::WorkbookEnd Run::convertWorkbook(int row, const QString& path)
{
    const std::int32_t count = variantToInt32(
        application_.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count")));
    if (count > 0)
        report_.worksheets += count;

    const QString folder = view_.outputFolderText();
    const QString baseName = OutputBaseName(folder, path);
    try {
        view_.setStatusText(baseName);
    } catch (const std::exception& e) {
        problems_.add(path, QStringLiteral("the run ended here: %1").arg(errorText(e)));
        report_.notWritten += std::max(count, 0);
        report_.workbooksNotConverted += tickedRowsAfter(row);
        return WorkbookEnd::WalkEnded;
    }

    // The folder of the files is created with its parents; one that cannot be made costs
    // this workbook its files but not the rest of the run.
    QString folderError;
    const QString fileFolder = QFileInfo(baseName).path();
    if (!QDir(fileFolder).exists() && !QDir().mkpath(fileFolder))
        folderError = QStringLiteral("the output folder %1 cannot be created").arg(fileFolder);
    if (!folderError.isEmpty())
        notWritten(path, 1, count, folderError);

    // A failed worksheet costs it and the rest of the workbook their files.
    auto failFrom = [&](int sheet, const QString& why) {
        notWritten(path, sheet, sheet, why);
        notWritten(path, sheet + 1, count, QStringLiteral("skipped after the failure of sheet %1").arg(sheet));
    };
    // The save of the previous worksheet runs while this one is captured; its failure is
    // that worksheet's, and it ends the workbook as a failure of its own would have.
    auto saveFailed = [&]() {
        finishSave();
        if (!failedSave_)
            return false;
        failFrom(failedSave_->sheet, failedSave_->why);
        failedSave_.reset();
        return true;
    };

    // Once a worksheet failed, it and the rest are counted; without a folder all were.
    bool failed = false;
    const bool folderFailed = !folderError.isEmpty();
    for (int j = 0; j < count && !failed; ++j) {
        const int n = j + 1;
        try {
            UpdateProgress(view_, count, n);
            if (!folderFailed) {
                QString refusal;
                const bool captured = CaptureWorksheet(view_, j, *clipboard_, application_, holders_, &refusal,
                                                       &report_.times, [this] { finishSave(); });
                if (saveFailed())
                    failed = true;
                else if (captured)
                    startSave(OutputFileName(baseName, n, format_), n, path, folder);
                else
                    notWritten(path, n, n, QStringLiteral("the sheet could not be copied: %1").arg(refusal));
            }
        } catch (const std::exception& e) {
            if (!saveFailed())
                failFrom(n, errorText(e));
            failed = true;
        } catch (...) {
            if (!saveFailed())
                failFrom(n, QStringLiteral("unknown error"));
            failed = true;
        }
        // Tested after every worksheet, written or not: Stop means "after the current one".
        if (view_.stopRequested()) {
            view_.clearStopRequested();
            if (saveFailed())
                failed = true;
            if (!failed && !folderFailed)
                report_.notWritten += count - n;
            return WorkbookEnd::Stopped;
        }
    }
    saveFailed();

    try {
        QElapsedTimer closing;
        closing.start();
        application_.getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
        report_.times.workbooks += closing.nsecsElapsed();
    } catch (const std::exception& e) {
        const int after = tickedRowsAfter(row);
        QString line = QStringLiteral("the workbook could not be closed: %1").arg(errorText(e));
        if (after > 0)
            line += QStringLiteral("; the run ended here, %1 ticked workbook%2 after it not converted")
                        .arg(after)
                        .arg(after == 1 ? "" : "s");
        problems_.add(path, line);
        report_.workbooksNotConverted += after;
        return WorkbookEnd::WalkEnded;
    }
    return WorkbookEnd::Done;
}

RunReport Run::execute()
{
    view_.repaintWindow();
    try {
        application_ = AutomationRegistry::instance().create(QStringLiteral("Excel.Application"));
    } catch (const std::exception& e) {
        report_.end = RunEnd::ServerFailed;
        report_.problems.append(errorText(e));
        view_.showMessage(QStringLiteral("Error"),
                          QStringLiteral("Failed to connect LibreOffice Calc. Please install LibreOffice Calc."));
        return report_;
    }

    view_.setProgressVisible(true);
    view_.setStatusText(QStringLiteral("Converting..."));
    view_.repaintStatus();
    application_.put(QStringLiteral("Visible"), true);
    application_.put(QStringLiteral("WindowState"), std::int32_t(2));

    Clipboard clipboard;
    CurrentClipboardScope clipboardScope(clipboard);
    clipboard_ = &clipboard;

    rowCountAtStart_ = view_.rowCount();
    for (int row = 0; row < rowCountAtStart_; ++row) {
        view_.processEvents();
        if (row >= view_.rowCount())
            break;
        if (!view_.rowChecked(row))
            continue;

        const QString path = view_.rowPath(row);
        try {
            QElapsedTimer opening;
            opening.start();
            application_.getObject(QStringLiteral("WorkBooks")).call(QStringLiteral("Open"), {path});
            report_.times.workbooks += opening.nsecsElapsed();
        } catch (const std::exception& e) {
            view_.showMessage(QStringLiteral("Error"),
                              QStringLiteral("Failed to open the Excel document.\n") + path);
            ++report_.workbooksNotConverted;
            if (options_.continueAfterOpenFailure) {
                problems_.add(path, QStringLiteral("the workbook could not be opened: %1").arg(errorText(e)));
                continue;
            }
            report_.workbooksNotConverted += tickedRowsAfter(row);
            quitServer();
            view_.setProgressVisible(false);
            view_.setStatusText(QString());
            report_.end = RunEnd::OpenFailed;
            endReport();
            return report_;
        }

        const WorkbookEnd end = convertWorkbook(row, path);
        if (end == WorkbookEnd::Stopped) {
            report_.workbooksNotConverted += tickedRowsAfter(row);
            quitServer();
            view_.setProgressVisible(false);
            view_.setStatusText(QStringLiteral("Stopped!"));
            report_.end = RunEnd::Stopped;
            endReport();
            return report_;
        }
        if (end == WorkbookEnd::WalkEnded)
            break;
    }

    quitServer();
    view_.setProgressVisible(false);
    report_.end = RunEnd::Finished;
    const bool complete =
        problems_.isEmpty() && report_.notWritten == 0 && report_.workbooksNotConverted == 0;
    view_.setStatusText(complete ? QStringLiteral("Successed!")
                                 : FinishedWithErrorsText(report_.notWritten, report_.worksheets,
                                                          report_.workbooksNotConverted));
    endReport();
    return report_;
}

} // namespace

void UpdateProgress(RunView& view, int max, int position)
{
    view.processEvents();
    view.setProgressMaximum(max);
    view.setProgressPosition(position);
}

bool RunInProgress()
{
    return running;
}

RunReport ConvertChecked(RunView& view, OutputHolders& holders, ConversionFormat format,
                         const RunOptions& options)
{
    if (running) {
        RunReport refused;
        refused.end = RunEnd::Refused;
        return refused;
    }
    RunningFlag flag;
    return Run(view, holders, format, options).execute();
}

} // namespace tabulo
