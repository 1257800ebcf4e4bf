// The walk of a run over its workbooks with the server. Under 500 lines: the order of a
// workbook's steps (open, plan, each picture's capture, the recovery after a lost office,
// Stop, close) is the behaviour, and reads best as one function beside the calls it makes;
// what each step hands on (the opening and reading of a workbook, the plan, the background,
// the books, the recovery policy) lives elsewhere.
#include "convert/Run.h"

#include "convert/CaptureWorksheet.h"
#include "convert/PicturePlan.h"
#include "convert/ReportBuilder.h"
#include "convert/ServerLossPolicy.h"
#include "convert/SheetQueue.h"
#include "convert/WorkbookAccess.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <stdexcept>

namespace tabulo {

namespace {

// One run at a time on a thread: a run pumps a window's events, and a format menu clicked
// meanwhile must not start a second one inside the first. The command line's jobs each run
// on a thread of their own, with their own server, so runs on different threads do not
// exclude each other.
thread_local bool running = false;

class RunningFlag {
public:
    RunningFlag() { running = true; }
    ~RunningFlag() { running = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
};

// Worksheets captured and not yet drawn and written. A waiting one holds only its metafile,
// so this bounds the memory as well. Enough to ride out a few large worksheets in a row
// without the server waiting for the background.
constexpr int kSheetsInFlight = 8;

// The walk over the chosen workbooks with the server, and the worksheets' outcomes settled
// in their order as the background ends them.
class Run {
public:
    Run(RunInputs& inputs, RunObserver& observer, const RunSetup& setup)
        : inputs_(inputs), observer_(observer), setup_(setup), books_(observer), pipeline_(setup.format, setup.after),
          sheets_(books_)
    {}

    // Walks the chosen workbooks with the server; worksheets may still be drawn and written
    // in the background when it returns.
    void walk();
    // Waits for the background, then tells how the run ended.
    RunReport finish();
    DrawingChain chain() const { return pipeline_.chain(); }

private:
    enum class WorkbookEnd { Done, Stopped, WalkEnded };

    WorkbookEnd convertWorkbook(int index, const QString& path);
    void openWorkbookOnce(const QString& path);
    void openWorkbook(const QString& path);
    PicturePlan planPictures(const QString& path, int count);
    bool workbookLost();
    void reportSkipped(ServerLossPolicy& losses);
    void settle(int sheetsLeftInFlight) { sheets_.settle(sheetsLeftInFlight, books_.report().times); }
    void settleAll() { settle(0); }
    int chosenAfter(int index) const;
    void quitServer();
    CaptureInputs captureInputs(const PlannedPicture& picture);

    RunInputs& inputs_;
    RunObserver& observer_;
    RunSetup setup_;
    ReportBuilder books_;
    SheetPipeline pipeline_;

    AutomationObject application_;
    Clipboard* clipboard_ = nullptr;
    int countAtStart_ = 0;

    // The workbook being converted (one pass over a chosen workbook).
    WorkbookPass pass_;
    SheetQueue sheets_;
};

int Run::chosenAfter(int index) const
{
    // The list may have shrunk during the pumps; entries past its current end do not exist.
    const int end = std::min(countAtStart_, inputs_.workbookCount());
    int chosen = 0;
    for (int i = index + 1; i < end; ++i)
        chosen += inputs_.workbookChosen(i) ? 1 : 0;
    return chosen;
}

CaptureInputs Run::captureInputs(const PlannedPicture& picture)
{
    return {[this] { observer_.pump(); }, [this] { return inputs_.scalePercent(); },
            picture.range ? CellAreaText(*picture.range) : QString(), inputs_.pictureChoice() != nullptr};
}

void Run::quitServer()
{
    application_.call(QStringLiteral("Quit"));
    application_.clear();
}

void Run::openWorkbookOnce(const QString& path)
{
    QElapsedTimer opening;
    opening.start();
    // A run with a choice may carry passwords; the window's opens workbooks as they are.
    if (const PictureChoice* choice = inputs_.pictureChoice())
        OpenWorkbook(application_, path, choice->passwords);
    else
        application_.getObject(QStringLiteral("WorkBooks")).call(QStringLiteral("Open"), {path});
    books_.report().times.workbooks += opening.nsecsElapsed();
}

// What to picture of the open workbook: every worksheet whole under the window's names, or
// what the choice asks, its worksheets read for it.
PicturePlan Run::planPictures(const QString& path, int count)
{
    const PictureChoice* choice = inputs_.pictureChoice();
    if (!choice) {
        PicturePlan plan;
        plan.pictures = EveryWorksheet(count, path, setup_.format);
        return plan;
    }
    return PlanPictures(*choice, ReadWorksheetFacts(application_, count, *choice), path, setup_.format);
}

// Opens the workbook; on the command line, an office lost while opening it is replaced
// by a new one, which opens it once more.
void Run::openWorkbook(const QString& path)
{
    try {
        openWorkbookOnce(path);
    } catch (const ServerLostError& e) {
        if (!setup_.options.reopenAfterServerLoss)
            throw;
        openWorkbookOnce(path);
        books_.note(path, PictureLabels(), 0, NoteKind::ServerReplaced,
                    QStringLiteral("the server ended while opening it (%1); a new one opened it").arg(ErrorText(e)));
    }
}

// Whether the open workbook went with its server (it ended, or was stopped for not
// answering): the server then holds no workbook at all.
bool Run::workbookLost()
{
    if (!setup_.options.reopenAfterServerLoss)
        return false;
    try {
        return variantToInt32(application_.getObject(QStringLiteral("Workbooks")).get(QStringLiteral("Count"))) == 0;
    } catch (const std::exception&) {
        return true;
    }
}

// The worksheets skipped in a row so far, as one line.
void Run::reportSkipped(ServerLossPolicy& losses)
{
    if (std::optional<SkippedSheets> line = losses.takeSkipped(losses.lastSkipped()))
        sheets_.refused(pass_, line->first, line->last, SheetFailure::ServerLost, line->reason);
}

Run::WorkbookEnd Run::convertWorkbook(int index, const QString& path)
{
    const std::int32_t worksheets = variantToInt32(
        application_.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count")));
    const QString folder = inputs_.outputFolder();
    const QString baseName = OutputBaseName(folder, path);
    // The plan is made before anything is written: names that clash end the workbook here.
    PicturePlan plan;
    QString unreadable;
    try {
        plan = planPictures(path, worksheets);
    } catch (const std::exception& e) {
        unreadable = QStringLiteral("its worksheets could not be read: %1").arg(ErrorText(e));
    }
    const int count = int(plan.pictures.size());
    books_.workbookOpened(count);
    try {
        observer_.workbookStarted({path, baseName, count, plan.pictures});
    } catch (const std::exception& e) {
        settleAll();
        books_.workbookFailed(path, WorkbookFailure::RunEnded,
                              QStringLiteral("the run ended here: %1").arg(ErrorText(e)));
        books_.notWrittenSilently(std::max(count, 0));
        books_.workbooksNotConverted(chosenAfter(index));
        return WorkbookEnd::WalkEnded;
    }

    const auto labels = inputs_.pictureChoice() ? std::make_shared<const PictureLabels>(plan.pictures)
                                                : std::make_shared<const PictureLabels>();
    for (const QString& problem : plan.problems)
        books_.workbookFailed(path, WorkbookFailure::Chosen, problem);
    const QString notTaken = !unreadable.isEmpty() ? unreadable : plan.clash;
    if (!notTaken.isEmpty()) {
        books_.workbookFailed(path, WorkbookFailure::Chosen, notTaken);
        books_.notWrittenSilently(count);
    }

    // The folder of the files is created with its parents; one that cannot be made costs
    // this workbook its files but not the rest of the run.
    const QString fileFolder = QFileInfo(baseName).path();
    const bool folderFailed = notTaken.isEmpty() && !QDir(fileFolder).exists() && !QDir().mkpath(fileFolder);
    if (folderFailed)
        books_.notWritten(path, *labels, 1, count, SheetFailure::NoFolder,
                          QStringLiteral("the output folder %1 cannot be created").arg(fileFolder));

    pass_ = WorkbookPass{pass_.id + 1, path, count, labels};
    // Once a worksheet failed, it and the rest are counted; without a folder all were.
    ServerLossPolicy losses(*labels);
    for (int j = 0; j < count && notTaken.isEmpty() && !sheets_.failedIn(pass_); ++j) {
        const int n = j + 1;
        const PlannedPicture& picture = plan.pictures[std::size_t(j)];
        QString lost; // why the copy failed, when the workbook went with the server
        bool retrying = false;
        try {
            observer_.pump();
            observer_.progress(count, n);
            if (!folderFailed) {
                // A worksheet that has failed meanwhile ends the workbook before the next capture.
                settle(kSheetsInFlight - 1);
                if (sheets_.failedIn(pass_))
                    break;
                QString refusal;
                CapturedSheet sheet;
                if (CaptureSheet(captureInputs(picture), picture.sheet - 1, *clipboard_, application_, sheet, &refusal,
                                 &books_.report().times, setup_.options.drawBitmapWithoutMetafile)) {
                    reportSkipped(losses);
                    if (losses.lostAt(n))
                        books_.note(path, *labels, n, NoteKind::ServerReplaced,
                                    QStringLiteral("the server ended while copying it (%1); a new one copied it")
                                        .arg(losses.reason()));
                    SheetQueue::Drawing drawing;
                    drawing.fileName = OutputBaseName(folder, picture.file);
                    drawing.folder = folder;
                    drawing.fromBitmap = !sheet.bitmap.isNull();
                    drawing.fromPrint = !sheet.printed.isEmpty();
                    if (const std::vector<CellArea> cells = ParseCellAreaList(sheet.range); !cells.empty())
                        drawing.range = CellAreaText(cells.front());
                    drawing.outcome = pipeline_.start(std::move(sheet), drawing.fileName, pass_.id);
                    sheets_.drawing(pass_, n, std::move(drawing));
                } else if (workbookLost()) {
                    lost = refusal;
                } else {
                    reportSkipped(losses);
                    sheets_.refused(pass_, n, 0, SheetFailure::NotCopied,
                                    QStringLiteral("the sheet could not be copied: %1").arg(refusal));
                }
            }
        } catch (const std::exception& e) {
            if (workbookLost()) {
                lost = ErrorText(e);
            } else {
                reportSkipped(losses);
                sheets_.failed(pass_, n, ErrorText(e));
            }
        } catch (...) {
            reportSkipped(losses);
            sheets_.failed(pass_, n, QStringLiteral("unknown error"));
        }
        if (!lost.isEmpty()) {
            const ServerLossPolicy::Decision decision = losses.lost(n, count, lost);
            if (decision.line)
                sheets_.refused(pass_, decision.line->first, decision.line->last, SheetFailure::ServerLost,
                                decision.line->reason);
            if (decision.step == ServerLossPolicy::Step::GiveUp)
                break;
            // A stop that struck the office itself (a request past its time) is obeyed below;
            // opening the workbook again in a new office would only delay it.
            if (decision.reopen && !setup_.stop.requested()) {
                try {
                    openWorkbookOnce(path);
                } catch (const std::exception& e) {
                    const SkippedSheets line = losses.reopenFailed(n, count, ErrorText(e));
                    sheets_.refused(pass_, line.first, line.last, SheetFailure::ServerLost, line.reason);
                    break;
                }
            }
            if (decision.step == ServerLossPolicy::Step::Retry) {
                --j;
                retrying = true;
            }
        }
        // Tested after every worksheet, written or not: Stop means "after the current one".
        if (setup_.stop.requested()) {
            StopToken stop = setup_.stop;
            stop.obeyed();
            reportSkipped(losses);
            settleAll();
            // A worksheet waiting to be tried again is one of those left.
            if (!sheets_.failedIn(pass_) && !folderFailed)
                books_.notWrittenSilently(count - n + (retrying ? 1 : 0));
            return WorkbookEnd::Stopped;
        }
    }
    reportSkipped(losses);
    // What has already ended is reported now; the rest is written while the workbook
    // closes and the next one opens.
    settle(kSheetsInFlight);

    // A workbook given up after losing the server went with it: there is nothing to close.
    if (workbookLost())
        return WorkbookEnd::Done;
    try {
        QElapsedTimer closing;
        closing.start();
        application_.getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
        books_.report().times.workbooks += closing.nsecsElapsed();
    } catch (const std::exception& e) {
        // Every worksheet was copied before the server went; what went with it needs no close.
        if (workbookLost())
            return WorkbookEnd::Done;
        settleAll();
        const int after = chosenAfter(index);
        QString line = QStringLiteral("the workbook could not be closed: %1").arg(ErrorText(e));
        if (after > 0)
            line += QStringLiteral("; the run ended here, %1 ticked workbook%2 after it not converted")
                        .arg(after)
                        .arg(after == 1 ? "" : "s");
        books_.workbookFailed(path, WorkbookFailure::NotClosed, line);
        books_.workbooksNotConverted(after);
        return WorkbookEnd::WalkEnded;
    }
    return WorkbookEnd::Done;
}

void Run::walk()
{
    observer_.runStarting();
    try {
        application_ = AutomationRegistry::instance().create(QStringLiteral("Excel.Application"));
    } catch (const std::exception& e) {
        RunReport& report = books_.report();
        report.end = RunEnd::ServerFailed;
        report.problems.append(ErrorText(e));
        observer_.serverFailed(ErrorText(e));
        return;
    }

    observer_.serverStarted();
    application_.put(QStringLiteral("Visible"), true);
    application_.put(QStringLiteral("WindowState"), std::int32_t(2));
    // An office kept warm between runs was told the last run's choice.
    if (const PictureChoice* choice = inputs_.pictureChoice())
        application_.put(QStringLiteral("IncludeDrawings"), choice->includeDrawings);

    Clipboard clipboard;
    CurrentClipboardScope clipboardScope(clipboard);
    clipboard_ = &clipboard;
    const auto endWalk = [&](RunEnd end) {
        clipboard_ = nullptr;
        quitServer();
        books_.report().end = end;
    };

    countAtStart_ = inputs_.workbookCount();
    for (int index = 0; index < countAtStart_; ++index) {
        observer_.pump();
        if (index >= inputs_.workbookCount())
            break;
        if (!inputs_.workbookChosen(index))
            continue;

        const QString path = inputs_.workbookPath(index);
        try {
            openWorkbook(path);
        } catch (const std::exception& e) {
            observer_.workbookNotOpened(path, ErrorText(e));
            books_.workbooksNotConverted(1);
            if (setup_.options.continueAfterOpenFailure) {
                // The report follows the order of the run: the workbooks before this one first.
                settleAll();
                if (dynamic_cast<const EncryptedWorkbookError*>(&e))
                    books_.workbookFailed(path, WorkbookFailure::Encrypted, ErrorText(e));
                else
                    books_.workbookFailed(path, WorkbookFailure::NotOpened,
                                          QStringLiteral("the workbook could not be opened: %1").arg(ErrorText(e)));
                continue;
            }
            books_.workbooksNotConverted(chosenAfter(index));
            endWalk(RunEnd::OpenFailed);
            return;
        }

        const WorkbookEnd end = convertWorkbook(index, path);
        if (end == WorkbookEnd::Stopped) {
            books_.workbooksNotConverted(chosenAfter(index));
            endWalk(RunEnd::Stopped);
            return;
        }
        if (end == WorkbookEnd::WalkEnded)
            break;
    }
    endWalk(RunEnd::Finished);
}

RunReport Run::finish()
{
    if (books_.report().end == RunEnd::ServerFailed)
        return books_.report();
    settleAll();
    if (std::optional<Bitmap> picture = pipeline_.takeLatestPicture(); picture && setup_.holders) {
        // The window's holders end with the last picture drawn, as after a capture.
        QElapsedTimer assigning;
        assigning.start();
        setup_.holders->bitmap.Assign(*picture);
        setup_.holders->jpeg.Assign(*picture);
        setup_.holders->png.Assign(*picture);
        books_.report().times.holders += assigning.nsecsElapsed();
    }
    const RunReport report = books_.finish();
    observer_.finished(report);
    return report;
}

} // namespace

bool RunInProgress()
{
    return running;
}

RunReport RunConversion(RunInputs& inputs, RunObserver& observer, const RunSetup& setup)
{
    if (running) {
        RunReport refused;
        refused.end = RunEnd::Refused;
        return refused;
    }
    RunningFlag flag;
    Run run(inputs, observer, setup);
    run.walk();
    return run.finish();
}

struct PendingRun::State {
    State(RunInputs& inputs, RunObserver& observer, const RunSetup& setup) : run(inputs, observer, setup) {}
    Run run;
};

PendingRun::PendingRun() = default;
PendingRun::PendingRun(PendingRun&&) noexcept = default;
PendingRun& PendingRun::operator=(PendingRun&&) noexcept = default;
PendingRun::~PendingRun() = default;

RunReport PendingRun::finish()
{
    if (!state_)
        throw std::logic_error("PendingRun::finish on a run that was not started or already finished");
    const RunReport report = state_->run.finish();
    state_.reset();
    return report;
}

DrawingChain PendingRun::chain() const
{
    return state_ ? state_->run.chain() : DrawingChain{};
}

PendingRun StartRun(RunInputs& inputs, RunObserver& observer, const RunSetup& setup)
{
    if (running)
        throw std::logic_error("StartRun inside another run on the same thread");
    PendingRun pending;
    {
        RunningFlag flag;
        pending.state_ = std::make_unique<PendingRun::State>(inputs, observer, setup);
        pending.state_->run.walk();
    }
    return pending;
}

} // namespace tabulo
