#pragma once

#include "convert/CaptureWorksheet.h"

#include "output/ConversionFormat.h"
#include "platform/Bitmap.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>

namespace tabulo {

// Where a run's background drawing stands: a run that starts with it draws its first
// picture only after the last one of the earlier run, as a run's own pictures are drawn one
// after the other, and a large one only once that earlier one is written.
struct DrawingChain {
    std::shared_future<void> drawn; // the last picture handed to the background was drawn
    std::shared_future<void> done;  // ...and written, or given up
    std::int64_t bytes = 0;         // its size in memory
};

// How the drawing and the save of one worksheet in the background ended.
struct SheetOutcome {
    std::int64_t playback = 0; // nanoseconds
    std::int64_t saving = 0;
    bool failed = false;
    // An earlier worksheet of the same workbook failed: this one was neither drawn nor written.
    bool skipped = false;
    QString error;
    QSize size;             // written: the picture's pixels, a vector picture's framed size
    std::int64_t bytes = 0; // written: the file's size
};

// Worksheets captured by the server, drawn (one at a time) and encoded and written (two at
// a time, each file in its turn) in the background while the server goes on with the next
// ones. Files come in the order the worksheets were handed over, and none is written after
// a failed one of the same workbook.
class SheetPipeline {
public:
    SheetPipeline(ConversionFormat format, const DrawingChain& after);

    // Hands a worksheet to the background, to be written to fileName; workbook tells the
    // worksheets of one workbook (one pass over it) from the next one's.
    std::shared_future<SheetOutcome> start(CapturedSheet captured, const QString& fileName, int workbook);

    DrawingChain chain() const { return {lastDrawn_, lastDone_, lastSheetBytes_}; }

    // The picture drawn last, once everything has settled (a window's holders take it).
    std::optional<Bitmap> takeLatestPicture();

private:
    struct LatestPicture;

    ConversionFormat format_;
    std::shared_ptr<LatestPicture> latest_;
    // The last worksheet handed to the background: the next one starts when it ends, so
    // that pictures are drawn one at a time and files written in order. The drawing and the
    // end of the last one may be those of an earlier run, still in the background.
    std::shared_future<SheetOutcome> lastSheet_;
    std::shared_future<void> lastDrawn_;
    std::shared_future<void> lastDone_;
    int lastSheetWorkbook_ = 0;
    std::int64_t lastSheetBytes_ = 0;
};

// A failure's words for the report: a failed write says why the system refused it.
QString ErrorText(const std::exception& e);

} // namespace tabulo
