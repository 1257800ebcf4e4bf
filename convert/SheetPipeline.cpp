#include "convert/SheetPipeline.h"

#include "output/EncodedPicture.h"
#include "output/OutputErrors.h"
#include "output/SaveFile.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <mutex>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tabulo {

namespace {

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

// The bytes of the framed picture the captured sheet will give, 0 when its size is out of
// range (drawing it then fails on its own).
std::int64_t framedBytes(const CapturedSheet& sheet)
{
    try {
        const std::int64_t width = std::int64_t(ScaledLength(sheet.scalePercent, sheet.picture.width())) + sheet.left
            + sheet.right;
        const std::int64_t height = std::int64_t(ScaledLength(sheet.scalePercent, sheet.picture.height())) + sheet.top
            + sheet.bottom;
        return width > 0 && height > 0 ? width * height * 4 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Keeps a promise once, at the latest when it goes out of scope.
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

} // namespace

QString ErrorText(const std::exception& e)
{
    // "Stream write error" alone does not tell a full disk from a failing one.
    if (const auto* write = dynamic_cast<const WriteError*>(&e); write && write->systemError() != 0)
        return QStringLiteral("%1: %2").arg(QString::fromUtf8(e.what()),
                                            QString::fromLocal8Bit(std::strerror(write->systemError())));
    return QString::fromUtf8(e.what());
}

// The picture drawn last in the background, which a window's holders take when the run
// ends. Mid-run nobody reads the holders, and keeping one picture fewer matters for large
// scales: each picture is dropped before the next one is drawn.
struct SheetPipeline::LatestPicture {
    std::mutex mutex;
    std::optional<Bitmap> picture;
};

SheetPipeline::SheetPipeline(ConversionFormat format, const DrawingChain& after)
    : format_(format), latest_(std::make_shared<LatestPicture>()), lastDrawn_(after.drawn), lastDone_(after.done),
      lastSheetBytes_(after.bytes)
{}

std::optional<Bitmap> SheetPipeline::takeLatestPicture()
{
    std::optional<Bitmap> picture;
    std::lock_guard lock(latest_->mutex);
    picture.swap(latest_->picture);
    return picture;
}

std::shared_future<SheetOutcome> SheetPipeline::start(CapturedSheet captured, const QString& fileName, int workbook)
{
    // Two worksheets may be encoded at once, the next one drawn as soon as the previous one
    // has been: pictures are played one at a time, and each file is written only once the
    // one before it has been, so that files come in order and none follows a failed one.
    // A large picture is neither drawn nor encoded beside another one.
    const std::int64_t bytes = framedBytes(captured);
    const bool alone = bytes > kPictureBytesBesideAnother || lastSheetBytes_ > kPictureBytesBesideAnother;
    std::promise<void> drawnPromise;
    std::shared_future<void> drawn = drawnPromise.get_future().share();
    std::promise<void> donePromise;
    std::shared_future<void> done = donePromise.get_future().share();
    auto work = [format = format_, captured = std::move(captured), fileName, previous = lastSheet_,
                 previousDrawn = lastDrawn_, previousDone = lastDone_, sameWorkbook = lastSheetWorkbook_ == workbook,
                 alone, latest = latest_, drawnPromise = std::move(drawnPromise),
                 donePromise = std::move(donePromise)]() mutable -> SheetOutcome {
        yieldToTheServer();
        // Declared first, told last: the picture is gone by then.
        Told done{donePromise};
        Told drawn{drawnPromise};
        const auto previousFailed = [&] {
            if (!previous.valid() || !sameWorkbook)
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
            std::optional<EncodedPicture> encoded;
            if (IsVectorFormat(format)) {
                // Drawn straight into the document, no bitmap: only the bytes are kept.
                MemorySink document;
                WriteVectorWorksheet(captured, format, QFileInfo(fileName).completeBaseName(), document);
                FramedTarget(captured, &outcome.size);
                drawn.tell();
                outcome.playback = timer.nsecsElapsed();
                encoded = EncodedPicture::ofBytes(document.take());
            } else {
                Bitmap picture = ComposeWorksheet(captured);
                {
                    std::lock_guard lock(latest->mutex);
                    latest->picture = picture;
                }
                drawn.tell();
                outcome.playback = timer.nsecsElapsed();
                outcome.size = QSize(picture.width(), picture.height());
                timer.restart();
                // PNG and JPEG are encoded before their turn to be written.
                encoded = EncodedPicture::encode(std::move(picture), format);
            }
            const std::int64_t encoding = IsVectorFormat(format) ? 0 : timer.nsecsElapsed();
            if (previous.valid())
                previous.wait();
            if (previousFailed()) {
                outcome.skipped = true;
                return outcome;
            }
            timer.restart();
            encoded->save(fileName);
            outcome.saving = encoding + timer.nsecsElapsed();
            outcome.bytes = QFileInfo(fileName).size();
        } catch (const std::exception& e) {
            outcome.failed = true;
            outcome.error = ErrorText(e);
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
    lastSheetWorkbook_ = workbook;
    lastSheetBytes_ = bytes;
    return lastSheet_;
}

} // namespace tabulo
