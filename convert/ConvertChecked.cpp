#include "ConvertChecked.h"

#include "convert/CaptureWorksheet.h"
#include "convert/EndReport.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <chrono>
#include <deque>
#include <future>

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

// Saves that may be in flight while the next worksheet is captured. Each holds its picture,
// so this also bounds the pictures in memory (one more is being captured). Two keep the
// writer busy when one worksheet saves slower than the next one captures.
constexpr int kSavesInFlight = 2;
// Past this many bytes of pictures waiting to be written, a second save is not kept in
// flight: large pictures are written one at a time, so that at most two live at once.
constexpr std::int64_t kPictureBytesInFlight = std::int64_t(256) << 20;

// How one save in the background ended.
struct SaveOutcome {
    std::int64_t nanoseconds = 0;
    bool failed = false;
    // An earlier save of the same workbook failed: this one was not written.
    bool skipped = false;
    QString error;
};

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
    void startSave(const QString& fileName, int sheet, const QString& folder);
    void settle(int savesLeftInFlight);
    void settleAll() { settle(0); }
    void failFrom(int sheet, const QString& why);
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

    // What became of the worksheets of the workbook being converted, in their order, kept
    // until every save before them has ended: a failed save ends the workbook, and what
    // came after it is then reported as skipped, not one by one.
    struct SheetEvent {
        enum class Kind { Saving, Refused, Failed } kind;
        int sheet = 0;
        QString why; // Refused, Failed
        std::shared_future<SaveOutcome> save; // Saving
        QString fileName;
        QString folder;
        std::int64_t bytes = 0; // of the picture being written
    };
    std::deque<SheetEvent> events_;
    int savesInFlight_ = 0;
    std::int64_t bytesInFlight_ = 0;
    // The last save of this workbook: the next one starts when it ends, so that files are
    // written in order and none is written after a failed one.
    std::shared_future<SaveOutcome> lastSave_;
    // The workbook being converted and whether one of its worksheets failed.
    QString path_;
    int count_ = 0;
    bool workbookFailed_ = false;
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

void Run::startSave(const QString& fileName, int sheet, const QString& folder)
{
    // The save has a holder of its own sharing the picture (no pixels are copied): the
    // window's holders take the next worksheet's picture while this one is written.
    Bitmap picture;
    switch (format_) {
    case ConversionFormat::Jpeg: picture = holders_.jpeg.picture(); break;
    case ConversionFormat::Png: picture = holders_.png.picture(); break;
    case ConversionFormat::Bmp: picture = holders_.bitmap.picture(); break;
    }
    auto write = [format = format_, picture, fileName, previous = lastSave_]() -> SaveOutcome {
        SaveOutcome outcome;
        if (previous.valid()) {
            const SaveOutcome& before = previous.get();
            if (before.failed || before.skipped) {
                outcome.skipped = true;
                return outcome;
            }
        }
        QElapsedTimer timer;
        timer.start();
        try {
            switch (format) {
            case ConversionFormat::Jpeg: {
                JpegHolder holder;
                holder.Assign(picture);
                holder.SaveToFile(fileName);
                break;
            }
            case ConversionFormat::Png: {
                PngHolder holder;
                holder.Assign(picture);
                holder.SaveToFile(fileName);
                break;
            }
            case ConversionFormat::Bmp: {
                BitmapHolder holder;
                holder.Assign(picture);
                holder.SaveToFile(fileName);
                break;
            }
            }
        } catch (const std::exception& e) {
            outcome.failed = true;
            outcome.error = errorText(e);
        } catch (...) {
            outcome.failed = true;
            outcome.error = QStringLiteral("unknown error");
        }
        outcome.nanoseconds = timer.nsecsElapsed();
        return outcome;
    };
    lastSave_ = std::async(std::launch::async, std::move(write)).share();
    const std::int64_t bytes = std::int64_t(picture.image().sizeInBytes());
    events_.push_back({SheetEvent::Kind::Saving, sheet, {}, lastSave_, fileName, folder, bytes});
    ++savesInFlight_;
    bytesInFlight_ += bytes;
}

void Run::failFrom(int sheet, const QString& why)
{
    notWritten(path_, sheet, sheet, why);
    notWritten(path_, sheet + 1, count_, QStringLiteral("skipped after the failure of sheet %1").arg(sheet));
    workbookFailed_ = true;
}

// Reports, in worksheet order, what has ended: every event before the first save still
// running, and the oldest saves until no more than savesLeftInFlight run (waiting for
// them). A failure ends the workbook there: the events after it are dropped, their
// worksheets being reported as skipped.
void Run::settle(int savesLeftInFlight)
{
    while (!events_.empty()) {
        SheetEvent event = std::move(events_.front());
        if (event.kind == SheetEvent::Kind::Saving) {
            const bool ended = event.save.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            const bool withinBounds = savesInFlight_ <= savesLeftInFlight
                && (savesInFlight_ <= 1 || bytesInFlight_ <= kPictureBytesInFlight);
            if (!ended && withinBounds) {
                events_.front() = std::move(event);
                return;
            }
        }
        events_.pop_front();
        if (event.kind == SheetEvent::Kind::Refused) {
            notWritten(path_, event.sheet, event.sheet, event.why);
            continue;
        }
        if (event.kind == SheetEvent::Kind::Saving) {
            --savesInFlight_;
            bytesInFlight_ -= event.bytes;
            QElapsedTimer waited;
            waited.start();
            const SaveOutcome& outcome = event.save.get();
            report_.times.waiting += waited.nsecsElapsed();
            report_.times.saving += outcome.nanoseconds;
            if (!outcome.failed && !outcome.skipped) {
                recordWritten(event.fileName, path_, event.sheet);
                lastWrittenFolder_ = event.folder;
                continue;
            }
            failFrom(event.sheet, outcome.error);
        } else {
            failFrom(event.sheet, event.why);
        }
        // The saves after a failed one write nothing; they end at once.
        for (SheetEvent& later : events_)
            if (later.kind == SheetEvent::Kind::Saving)
                later.save.wait();
        events_.clear();
        savesInFlight_ = 0;
        bytesInFlight_ = 0;
        return;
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

    path_ = path;
    count_ = count;
    workbookFailed_ = false;
    lastSave_ = {};
    // Once a worksheet failed, it and the rest are counted; without a folder all were.
    const bool folderFailed = !folderError.isEmpty();
    for (int j = 0; j < count && !workbookFailed_; ++j) {
        const int n = j + 1;
        try {
            UpdateProgress(view_, count, n);
            if (!folderFailed) {
                // A save that has failed meanwhile ends the workbook before its next capture.
                settle(kSavesInFlight);
                if (workbookFailed_)
                    break;
                QString refusal;
                const bool captured = CaptureWorksheet(view_, j, *clipboard_, application_, holders_, &refusal,
                                                       &report_.times);
                if (captured)
                    startSave(OutputFileName(baseName, n, format_), n, folder);
                else
                    events_.push_back({SheetEvent::Kind::Refused, n,
                                       QStringLiteral("the sheet could not be copied: %1").arg(refusal), {}, {}, {}});
            }
        } catch (const std::exception& e) {
            events_.push_back({SheetEvent::Kind::Failed, n, errorText(e), {}, {}, {}});
            settleAll();
        } catch (...) {
            events_.push_back({SheetEvent::Kind::Failed, n, QStringLiteral("unknown error"), {}, {}, {}});
            settleAll();
        }
        // Tested after every worksheet, written or not: Stop means "after the current one".
        if (view_.stopRequested()) {
            view_.clearStopRequested();
            settleAll();
            if (!workbookFailed_ && !folderFailed)
                report_.notWritten += count - n;
            return WorkbookEnd::Stopped;
        }
    }
    settleAll();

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
