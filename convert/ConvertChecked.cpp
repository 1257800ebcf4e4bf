#include "ConvertChecked.h"

#include "convert/CaptureWorksheet.h"
#include "convert/EndReport.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"

#include "output/OutputErrors.h"
#include "output/SaveFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include <stdexcept>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    // "Stream write error" alone does not tell a full disk from a failing one.
    if (const auto* write = dynamic_cast<const WriteError*>(&e); write && write->systemError() != 0)
        return QStringLiteral("%1: %2").arg(QString::fromUtf8(e.what()),
                                            QString::fromLocal8Bit(std::strerror(write->systemError())));
    return QString::fromUtf8(e.what());
}

QString sheetRange(int first, int last)
{
    return first == last ? QStringLiteral("sheet %1").arg(first)
                         : QStringLiteral("sheets %1 to %2").arg(first).arg(last);
}

// Worksheets captured and not yet drawn and written. The server goes on with the next
// worksheets while earlier ones are drawn (one at a time) and encoded and written (two at a
// time, each file in its turn) in the background; a waiting one holds only its metafile,
// so this bounds the memory as well. Enough to ride out a few large worksheets in a row
// without the server waiting for the background.
constexpr int kSheetsInFlight = 8;
// Pictures larger than this are drawn and encoded with no other picture beside them.
constexpr std::int64_t kPictureBytesBesideAnother = std::int64_t(128) << 20;

// The office works on the next worksheets while this thread draws and encodes: when both
// processors are taken, the office, which the whole run waits for, goes first. At the
// lowest priority there is: at 10 the background still took enough of a processor from the
// office's own threads to make a run about a tenth slower. Linux gives each thread a
// niceness of its own.
void yieldToTheServer()
{
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
}

// How the drawing and the save of one worksheet in the background ended.
struct SheetOutcome {
    std::int64_t playback = 0; // nanoseconds
    std::int64_t saving = 0;
    bool failed = false;
    // An earlier worksheet of the same workbook failed: this one was neither drawn nor written.
    bool skipped = false;
    QString error;
};

// The picture drawn last in the background, which the window's holders take when the run
// ends. Mid-run nobody reads the holders, and keeping one picture fewer matters for large
// scales: each picture is dropped before the next one is drawn.
struct LatestPicture {
    std::mutex mutex;
    std::optional<Bitmap> picture;
};

class Run {
public:
    Run(RunView& view, OutputHolders& holders, ConversionFormat format, const RunOptions& options,
        const DrawingChain& after)
        : view_(view), holders_(holders), format_(format), options_(options), lastDrawn_(after.drawn),
          lastDone_(after.done), lastSheetBytes_(after.bytes)
    {
    }

    // Walks the ticked rows with the server; worksheets may still be drawn and written in
    // the background when it returns.
    void walk();
    // Waits for the background, then reports how the run ended.
    RunReport finish();
    DrawingChain chain() const { return {lastDrawn_, lastDone_, lastSheetBytes_}; }

private:
    struct WrittenFile {
        QString workbook;
        int sheet;
    };
    enum class WorkbookEnd { Done, Stopped, WalkEnded };

    WorkbookEnd convertWorkbook(int row, const QString& path);
    struct SheetEvent;
    void startSheet(CapturedSheet sheet, const QString& fileName, int sheet_, const QString& folder);
    // The worksheets of a workbook that lost the server while being copied.
    struct ServerLosses {
        int sheet = 0;        // the worksheet the last loss happened on
        int ofSheet = 0;      // how many times that worksheet lost it
        int firstSkipped = 0; // the worksheets skipped in a row, 0 when none
        int lastSkipped = 0;
        QString why;
    };
    enum class AfterLoss { Retry, Skip, GiveUp };
    void openWorkbookOnce(const QString& path);
    void openWorkbook(const QString& path);
    bool workbookLost();
    AfterLoss afterServerLoss(const QString& path, int sheet, int count, const QString& why, ServerLosses& losses);
    void reportSkipped(ServerLosses& losses, int last, const QString& tail);
    void settle(int sheetsLeftInFlight);
    void settleAll() { settle(0); }
    void failFrom(const SheetEvent& event, const QString& why);
    void assignLatestPicture();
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
    EndReport notes_;
    QHash<QString, WrittenFile> written_;
    QString lastWrittenFolder_;

    // The workbook being converted (one pass over a ticked row) and whether one of its
    // worksheets failed.
    struct Pass {
        int id = 0;
        QString path;
        int count = 0;
    };
    Pass pass_;
    bool workbookFailed_ = false;

    // What became of the worksheets, in their order, kept until every worksheet before them
    // has been written: a failure ends its workbook, and what came after it there is then
    // reported as skipped, not one by one. Saves of one workbook may still run while the
    // next one is opened.
    struct SheetEvent {
        enum class Kind { Drawing, Refused, Failed } kind;
        Pass pass;
        int sheet = 0;
        QString why; // Refused, Failed
        std::shared_future<SheetOutcome> outcome; // Drawing
        QString fileName;
        QString folder;
        int lastSheet = 0;       // Refused: the last of a range of worksheets, when it is one
        bool fromBitmap = false; // Drawing: drawn from the server's bitmap, not a metafile
        bool fromPrint = false;  // Drawing: drawn from the office's print, as it copied nothing
    };
    std::shared_ptr<LatestPicture> latest_ = std::make_shared<LatestPicture>();
    std::deque<SheetEvent> events_;
    int sheetsInFlight_ = 0;
    // The last worksheet handed to the background: the next one starts when it ends, so
    // that pictures are drawn one at a time and files written in order. The drawing and the
    // end of the last one may be those of an earlier run, still in the background.
    std::shared_future<SheetOutcome> lastSheet_;
    std::shared_future<void> lastDrawn_;
    std::shared_future<void> lastDone_;
    int lastSheetPass_ = 0;
    std::int64_t lastSheetBytes_ = 0;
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

// The bytes of the framed picture the captured sheet will give, 0 when its size is out of
// range (drawing it then fails on its own).
std::int64_t framedBytes(const CapturedSheet& sheet)
{
    try {
        const std::int64_t width = std::int64_t(ScaledLength(sheet.scalePercent, sheet.picture.width()))
            + sheet.left + sheet.right;
        const std::int64_t height = std::int64_t(ScaledLength(sheet.scalePercent, sheet.picture.height()))
            + sheet.top + sheet.bottom;
        return width > 0 && height > 0 ? width * height * 4 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void Run::startSheet(CapturedSheet captured, const QString& fileName, int sheet, const QString& folder)
{
    // Two worksheets may be encoded at once, the next one drawn as soon as the previous one
    // has been: pictures are played one at a time, and each file is written only once the
    // one before it has been, so that files come in order and none follows a failed one.
    // A large picture is neither drawn nor encoded beside another one.
    const std::int64_t bytes = framedBytes(captured);
    const bool fromBitmap = !captured.bitmap.isNull();
    const bool fromPrint = !captured.printed.isEmpty();
    const bool alone = bytes > kPictureBytesBesideAnother || lastSheetBytes_ > kPictureBytesBesideAnother;
    std::promise<void> drawnPromise;
    std::shared_future<void> drawn = drawnPromise.get_future().share();
    std::promise<void> donePromise;
    std::shared_future<void> done = donePromise.get_future().share();
    auto work = [format = format_, captured = std::move(captured), fileName, previous = lastSheet_,
                 previousDrawn = lastDrawn_, previousDone = lastDone_, samePass = lastSheetPass_ == pass_.id,
                 alone, latest = latest_, drawnPromise = std::move(drawnPromise),
                 donePromise = std::move(donePromise)]() mutable -> SheetOutcome {
        struct Told {
            std::promise<void>& promise;
            bool told = false;
            void tell()
            {
                if (!told)
                    promise.set_value();
                told = true;
            }
            ~Told() { tell(); }
        };
        yieldToTheServer();
        // Declared first, told last: the picture is gone by then.
        Told done{donePromise};
        Told drawn{drawnPromise};
        const auto previousFailed = [&] {
            if (!previous.valid() || !samePass)
                return false;
            const SheetOutcome& before = previous.get();
            return before.failed || before.skipped;
        };

        SheetOutcome outcome;
        if (alone && previousDone.valid())
            previousDone.wait();
        else if (previousDrawn.valid())
            previousDrawn.wait();
        if (previous.valid() && previous.wait_for(std::chrono::seconds(0)) == std::future_status::ready
            && previousFailed()) {
            outcome.skipped = true;
            return outcome;
        }
        {
            std::lock_guard lock(latest->mutex);
            latest->picture.reset();
        }
        QElapsedTimer timer;
        timer.start();
        try {
            if (IsVectorFormat(format)) {
                // Drawn straight into the document, no bitmap: only the bytes are kept.
                MemorySink encoded;
                WriteVectorWorksheet(captured, format, QFileInfo(fileName).completeBaseName(), encoded);
                drawn.tell();
                outcome.playback = timer.nsecsElapsed();
                if (previous.valid())
                    previous.wait();
                if (previousFailed()) {
                    outcome.skipped = true;
                    return outcome;
                }
                timer.restart();
                SaveFile file(fileName);
                file.write(encoded.bytes().data(), encoded.bytes().size());
                file.commit();
                outcome.saving = timer.nsecsElapsed();
                return outcome;
            }
            Bitmap picture = ComposeWorksheet(captured);
            {
                std::lock_guard lock(latest->mutex);
                latest->picture = picture;
            }
            drawn.tell();
            outcome.playback = timer.nsecsElapsed();
            timer.restart();
            // Holders of the save's own, sharing the picture's pixels: the window's holders
            // are the GUI thread's. PNG and JPEG are encoded before their turn to be written.
            MemorySink encoded;
            switch (format) {
            case ConversionFormat::Jpeg: {
                JpegHolder holder;
                holder.Assign(picture);
                holder.WriteTo(encoded);
                break;
            }
            case ConversionFormat::Png: {
                PngHolder holder;
                holder.Assign(picture);
                holder.WriteTo(encoded);
                break;
            }
            case ConversionFormat::Bmp:
            case ConversionFormat::Svg:
            case ConversionFormat::Pdf: break;
            }
            if (format != ConversionFormat::Bmp)
                picture = Bitmap();
            const std::int64_t encoding = timer.nsecsElapsed();
            if (previous.valid())
                previous.wait();
            if (previousFailed()) {
                outcome.skipped = true;
                return outcome;
            }
            timer.restart();
            if (format == ConversionFormat::Bmp) {
                BitmapHolder holder;
                holder.Assign(picture);
                holder.SaveToFile(fileName);
            } else {
                SaveFile file(fileName);
                file.write(encoded.bytes().data(), encoded.bytes().size());
                file.commit();
            }
            outcome.saving = encoding + timer.nsecsElapsed();
        } catch (const std::exception& e) {
            outcome.failed = true;
            outcome.error = errorText(e);
        } catch (...) {
            outcome.failed = true;
            outcome.error = QStringLiteral("unknown error");
        }
        // A failure is reported in its turn, after the worksheets before it.
        drawn.tell();
        if (previous.valid())
            previous.wait();
        return outcome;
    };
    lastSheet_ = std::async(std::launch::async, std::move(work)).share();
    lastDrawn_ = drawn;
    lastDone_ = done;
    lastSheetPass_ = pass_.id;
    lastSheetBytes_ = bytes;
    events_.push_back(
        {SheetEvent::Kind::Drawing, pass_, sheet, {}, lastSheet_, fileName, folder, 0, fromBitmap, fromPrint});
    ++sheetsInFlight_;
}

void Run::failFrom(const SheetEvent& event, const QString& why)
{
    notWritten(event.pass.path, event.sheet, event.sheet, why);
    notWritten(event.pass.path, event.sheet + 1, event.pass.count,
               QStringLiteral("skipped after the failure of sheet %1").arg(event.sheet));
    if (event.pass.id == pass_.id)
        workbookFailed_ = true;
}

// The window's holders end with the last picture drawn, as after a capture.
// Called once everything has settled.
void Run::assignLatestPicture()
{
    std::optional<Bitmap> picture;
    {
        std::lock_guard lock(latest_->mutex);
        picture.swap(latest_->picture);
    }
    if (!picture)
        return;
    QElapsedTimer assigning;
    assigning.start();
    holders_.bitmap.Assign(*picture);
    holders_.jpeg.Assign(*picture);
    holders_.png.Assign(*picture);
    report_.times.holders += assigning.nsecsElapsed();
}

// Reports, in worksheet order, what has ended: every event before the first worksheet
// still in the background, and the oldest of those until no more than sheetsLeftInFlight
// remain (waiting for them). A failure ends its workbook there: the later events of that
// workbook are dropped, their worksheets being reported as skipped.
void Run::settle(int sheetsLeftInFlight)
{
    while (!events_.empty()) {
        SheetEvent& front = events_.front();
        if (front.kind == SheetEvent::Kind::Drawing && sheetsInFlight_ <= sheetsLeftInFlight
            && front.outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        SheetEvent event = std::move(front);
        events_.pop_front();
        QString failure;
        if (event.kind == SheetEvent::Kind::Refused) {
            notWritten(event.pass.path, event.sheet, std::max(event.sheet, event.lastSheet), event.why);
            continue;
        }
        if (event.kind == SheetEvent::Kind::Failed) {
            failure = event.why;
        } else {
            --sheetsInFlight_;
            QElapsedTimer waited;
            waited.start();
            const SheetOutcome& outcome = event.outcome.get();
            report_.times.waiting += waited.nsecsElapsed();
            report_.times.playback += outcome.playback;
            report_.times.saving += outcome.saving;
            if (!outcome.failed && !outcome.skipped) {
                if (event.fromBitmap)
                    notes_.add(event.pass.path,
                               QStringLiteral("sheet %1: drawn from the bitmap the server offered, as it offered "
                                              "no metafile; it is less sharp than a metafile's picture")
                                   .arg(event.sheet));
                if (event.fromPrint) {
                    notes_.add(event.pass.path,
                               QStringLiteral("sheet %1: drawn from the office's print of it, as its copy "
                                              "offered no picture")
                                   .arg(event.sheet));
                    report_.printed.push_back({event.pass.path, event.sheet});
                }
                recordWritten(event.fileName, event.pass.path, event.sheet);
                lastWrittenFolder_ = event.folder;
                continue;
            }
            failure = outcome.error;
        }
        failFrom(event, failure);
        // The later worksheets of that workbook are neither drawn nor written; they end at once.
        for (auto it = events_.begin(); it != events_.end();) {
            if (it->pass.id != event.pass.id) {
                ++it;
                continue;
            }
            if (it->kind == SheetEvent::Kind::Drawing) {
                it->outcome.wait();
                --sheetsInFlight_;
            }
            it = events_.erase(it);
        }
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
    report_.notes = notes_.lines();
    if (report_.written > 0)
        view_.openFolder(lastWrittenFolder_);
}

void Run::openWorkbookOnce(const QString& path)
{
    QElapsedTimer opening;
    opening.start();
    application_.getObject(QStringLiteral("WorkBooks")).call(QStringLiteral("Open"), {path});
    report_.times.workbooks += opening.nsecsElapsed();
}

// Opens the workbook; on the command line, an office lost while opening it is replaced
// by a new one, which opens it once more.
void Run::openWorkbook(const QString& path)
{
    try {
        openWorkbookOnce(path);
    } catch (const ServerLostError& e) {
        if (!options_.reopenAfterServerLoss)
            throw;
        openWorkbookOnce(path);
        notes_.add(path, QStringLiteral("the server ended while opening it (%1); a new one opened it")
                             .arg(errorText(e)));
    }
}

// Whether the open workbook went with its server (it ended, or was stopped for not
// answering): the server then holds no workbook at all.
bool Run::workbookLost()
{
    if (!options_.reopenAfterServerLoss)
        return false;
    try {
        return variantToInt32(application_.getObject(QStringLiteral("Workbooks")).get(QStringLiteral("Count"))) == 0;
    } catch (const std::exception&) {
        return true;
    }
}

// The worksheets skipped in a row, up to `last`, as one line of the report; `tail` says
// what became of the rest when it was given up.
void Run::reportSkipped(ServerLosses& losses, int last, const QString& tail)
{
    if (losses.firstSkipped == 0)
        return;
    const bool one = losses.firstSkipped == losses.lastSkipped;
    QString why = one ? QStringLiteral("the server ended twice while copying it (%1); skipped").arg(losses.why)
                      : QStringLiteral("the server ended twice while copying each of %1 (%2); skipped")
                            .arg(sheetRange(losses.firstSkipped, losses.lastSkipped), losses.why);
    if (!tail.isEmpty())
        why += QStringLiteral("; ") + tail;
    events_.push_back({SheetEvent::Kind::Refused, pass_, losses.firstSkipped, why, {}, {}, {}, last});
    losses.firstSkipped = losses.lastSkipped = 0;
}

// After the copy of a worksheet lost the server: the workbook is opened again (by a new
// office) to try the worksheet once more, or to go on after it when it has lost the server
// twice. Three worksheets skipped in a row, or a workbook that no longer opens, end the
// workbook with one line for all that is left.
Run::AfterLoss Run::afterServerLoss(const QString& path, int sheet, int count, const QString& why,
                                    ServerLosses& losses)
{
    constexpr int kLossesBeforeSkipping = 2;
    constexpr int kSkippedBeforeGivingUp = 3;
    if (losses.sheet != sheet) {
        losses.sheet = sheet;
        losses.ofSheet = 0;
    }
    ++losses.ofSheet;
    losses.why = why;
    const bool skip = losses.ofSheet >= kLossesBeforeSkipping;
    if (skip) {
        if (losses.firstSkipped == 0)
            losses.firstSkipped = sheet;
        losses.lastSkipped = sheet;
        if (losses.lastSkipped - losses.firstSkipped + 1 >= kSkippedBeforeGivingUp && sheet < count) {
            reportSkipped(losses, count, QStringLiteral("the rest of the workbook was given up"));
            return AfterLoss::GiveUp;
        }
        if (sheet == count)
            return AfterLoss::Skip;
    }
    try {
        openWorkbookOnce(path);
    } catch (const std::exception& e) {
        const QString again = QStringLiteral("the workbook could not be opened again: %1").arg(errorText(e));
        if (losses.firstSkipped != 0) {
            reportSkipped(losses, count, again);
        } else {
            events_.push_back({SheetEvent::Kind::Refused, pass_, sheet,
                               QStringLiteral("the server ended while copying it (%1), and %2").arg(why, again),
                               {}, {}, {}, count});
        }
        return AfterLoss::GiveUp;
    }
    return skip ? AfterLoss::Skip : AfterLoss::Retry;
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
        settleAll();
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

    pass_ = Pass{pass_.id + 1, path, count};
    workbookFailed_ = false;
    // Once a worksheet failed, it and the rest are counted; without a folder all were.
    const bool folderFailed = !folderError.isEmpty();
    ServerLosses losses;
    for (int j = 0; j < count && !workbookFailed_; ++j) {
        const int n = j + 1;
        QString lost; // why the copy failed, when the workbook went with the server
        bool retrying = false;
        try {
            UpdateProgress(view_, count, n);
            if (!folderFailed) {
                // A worksheet that has failed meanwhile ends the workbook before the next capture.
                settle(kSheetsInFlight - 1);
                if (workbookFailed_)
                    break;
                QString refusal;
                CapturedSheet sheet;
                if (CaptureSheet(view_, j, *clipboard_, application_, sheet, &refusal, &report_.times,
                                 options_.drawBitmapWithoutMetafile)) {
                    reportSkipped(losses, losses.lastSkipped, {});
                    if (losses.sheet == n)
                        notes_.add(path, QStringLiteral("sheet %1: the server ended while copying it (%2); "
                                                        "a new one copied it")
                                             .arg(n)
                                             .arg(losses.why));
                    startSheet(std::move(sheet), OutputFileName(baseName, n, format_), n, folder);
                } else if (workbookLost()) {
                    lost = refusal;
                } else {
                    reportSkipped(losses, losses.lastSkipped, {});
                    events_.push_back({SheetEvent::Kind::Refused, pass_, n,
                                       QStringLiteral("the sheet could not be copied: %1").arg(refusal), {}, {}, {}});
                }
            }
        } catch (const std::exception& e) {
            if (workbookLost()) {
                lost = errorText(e);
            } else {
                reportSkipped(losses, losses.lastSkipped, {});
                events_.push_back({SheetEvent::Kind::Failed, pass_, n, errorText(e), {}, {}, {}});
                workbookFailed_ = true;
            }
        } catch (...) {
            reportSkipped(losses, losses.lastSkipped, {});
            events_.push_back({SheetEvent::Kind::Failed, pass_, n, QStringLiteral("unknown error"), {}, {}, {}});
            workbookFailed_ = true;
        }
        if (!lost.isEmpty()) {
            const AfterLoss step = afterServerLoss(path, n, count, lost, losses);
            if (step == AfterLoss::GiveUp)
                break;
            if (step == AfterLoss::Retry) {
                --j;
                retrying = true;
            }
        }
        // Tested after every worksheet, written or not: Stop means "after the current one".
        if (view_.stopRequested()) {
            view_.clearStopRequested();
            reportSkipped(losses, losses.lastSkipped, {});
            settleAll();
            // A worksheet waiting to be tried again is one of those left.
            if (!workbookFailed_ && !folderFailed)
                report_.notWritten += count - n + (retrying ? 1 : 0);
            return WorkbookEnd::Stopped;
        }
    }
    reportSkipped(losses, losses.lastSkipped, {});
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
        report_.times.workbooks += closing.nsecsElapsed();
    } catch (const std::exception& e) {
        // Every worksheet was copied before the server went; what went with it needs no close.
        if (workbookLost())
            return WorkbookEnd::Done;
        settleAll();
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

void Run::walk()
{
    view_.repaintWindow();
    try {
        application_ = AutomationRegistry::instance().create(QStringLiteral("Excel.Application"));
    } catch (const std::exception& e) {
        report_.end = RunEnd::ServerFailed;
        report_.problems.append(errorText(e));
        view_.showMessage(QStringLiteral("Error"),
                          QStringLiteral("Failed to connect LibreOffice Calc. Please install LibreOffice Calc."));
        return;
    }

    view_.setProgressVisible(true);
    view_.setStatusText(QStringLiteral("Converting..."));
    view_.repaintStatus();
    application_.put(QStringLiteral("Visible"), true);
    application_.put(QStringLiteral("WindowState"), std::int32_t(2));

    Clipboard clipboard;
    CurrentClipboardScope clipboardScope(clipboard);
    clipboard_ = &clipboard;
    const auto endWalk = [&](RunEnd end) {
        clipboard_ = nullptr;
        quitServer();
        report_.end = end;
    };

    rowCountAtStart_ = view_.rowCount();
    for (int row = 0; row < rowCountAtStart_; ++row) {
        view_.processEvents();
        if (row >= view_.rowCount())
            break;
        if (!view_.rowChecked(row))
            continue;

        const QString path = view_.rowPath(row);
        try {
            openWorkbook(path);
        } catch (const std::exception& e) {
            view_.showMessage(QStringLiteral("Error"),
                              QStringLiteral("Failed to open the Excel document.\n") + path);
            ++report_.workbooksNotConverted;
            if (options_.continueAfterOpenFailure) {
                // The report follows the order of the run: the workbooks before this one first.
                settleAll();
                problems_.add(path, QStringLiteral("the workbook could not be opened: %1").arg(errorText(e)));
                continue;
            }
            report_.workbooksNotConverted += tickedRowsAfter(row);
            endWalk(RunEnd::OpenFailed);
            return;
        }

        const WorkbookEnd end = convertWorkbook(row, path);
        if (end == WorkbookEnd::Stopped) {
            report_.workbooksNotConverted += tickedRowsAfter(row);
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
    if (report_.end == RunEnd::ServerFailed)
        return report_;
    settleAll();
    assignLatestPicture();
    view_.setProgressVisible(false);
    switch (report_.end) {
    case RunEnd::OpenFailed: view_.setStatusText(QString()); break;
    case RunEnd::Stopped: view_.setStatusText(QStringLiteral("Stopped!")); break;
    default: {
        const bool complete =
            problems_.isEmpty() && report_.notWritten == 0 && report_.workbooksNotConverted == 0;
        view_.setStatusText(complete ? QStringLiteral("Successed!")
                                     : FinishedWithErrorsText(report_.notWritten, report_.worksheets,
                                                              report_.workbooksNotConverted));
        break;
    }
    }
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
    Run run(view, holders, format, options, {});
    run.walk();
    return run.finish();
}

struct PendingRun::State {
    State(RunView& view, OutputHolders& holders, ConversionFormat format, const RunOptions& options,
          const DrawingChain& after)
        : run(view, holders, format, options, after)
    {
    }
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

PendingRun StartConversion(RunView& view, OutputHolders& holders, ConversionFormat format,
                           const RunOptions& options, const DrawingChain& after)
{
    if (running)
        throw std::logic_error("StartConversion inside another run on the same thread");
    PendingRun pending;
    {
        RunningFlag flag;
        pending.state_ = std::make_unique<PendingRun::State>(view, holders, format, options, after);
        pending.state_->run.walk();
    }
    return pending;
}

} // namespace tabulo
