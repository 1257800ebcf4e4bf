/*
 * Keeps a run's worksheet events in a deque, in the order they are handed over, and books them
 * into the ReportBuilder only from the front, so the report follows worksheet order. drawing,
 * refused and failed only queue; settle pops, waiting on background outcomes as its limit demands,
 * and sends each to written, notWritten, or failFrom and then dropTheRestOf.
 */
#include "convert/SheetQueue.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>

namespace tabulo {

void SheetQueue::drawing(const WorkbookPass& pass, int sheet, Drawing drawing)
{
    Event event;
    event.pass = pass;
    event.sheet = sheet;
    event.drawing = std::move(drawing);
    events_.push_back(std::move(event));
    // Only drawings count as in flight; settle or dropTheRestOf takes each off once.
    ++sheetsInFlight_;
}

void SheetQueue::refused(const WorkbookPass& pass, int sheet, int lastSheet, SheetFailure kind, const QString& why)
{
    Event event;
    event.kind = Event::Kind::Refused;
    event.pass = pass;
    event.sheet = sheet;
    event.why = why;
    event.failure = kind;
    event.lastSheet = lastSheet;
    events_.push_back(std::move(event));
}

void SheetQueue::failed(const WorkbookPass& pass, int sheet, const QString& why)
{
    Event event;
    event.kind = Event::Kind::Failed;
    event.pass = pass;
    event.sheet = sheet;
    event.why = why;
    events_.push_back(std::move(event));
    // Pass ids grow, so max keeps the newest failed pass, the only one failedIn then reports.
    lastFailedPass_ = std::max(lastFailedPass_, pass.id);
}

void SheetQueue::failFrom(const Event& event, const QString& why)
{
    const PictureLabels& labels = *event.pass.labels;
    books_.notWritten(event.pass.path, labels, event.sheet, event.sheet, SheetFailure::Failed, why);
    // Example: worksheet 3 of 7 fails: 3 is booked Failed, and 4 to 7 as AfterFailure in one call.
    books_.notWritten(event.pass.path, labels, event.sheet + 1, event.pass.count, SheetFailure::AfterFailure,
                      QStringLiteral("skipped after the failure of %1").arg(labels.one(event.sheet)));
    lastFailedPass_ = std::max(lastFailedPass_, event.pass.id);
}

void SheetQueue::written(const Event& event, const SheetOutcome& outcome)
{
    const QString& workbook = event.pass.path;
    if (event.drawing.fromBitmap)
        books_.note(workbook, *event.pass.labels, event.sheet, NoteKind::FromBitmap,
                    QStringLiteral("drawn from the bitmap the server offered, as it offered no metafile; it "
                                   "is less sharp than a metafile's picture"));
    if (event.drawing.fromPrint) {
        books_.note(workbook, *event.pass.labels, event.sheet, NoteKind::FromPrint,
                    QStringLiteral("drawn from the office's print of it, as its copy offered no picture"));
        books_.printed(workbook, event.sheet);
    }
    books_.written({workbook, event.sheet, event.drawing.fileName, outcome.size, outcome.bytes, event.drawing.range},
                   event.pass.labels->one(event.sheet), event.drawing.folder);
}

// The later worksheets of a failed workbook are neither drawn nor written; they end at once.
void SheetQueue::dropTheRestOf(const WorkbookPass& pass)
{
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->pass.id != pass.id) {
            ++it;
            continue;
        }
        if (it->kind == Event::Kind::Drawing) {
            // Waited for, so no worksheet of the dropped pass is still being drawn or written once
            // this returns.
            it->drawing.outcome.wait();
            --sheetsInFlight_;
        }
        it = events_.erase(it);
    }
}

void SheetQueue::settle(int sheetsLeftInFlight, RunTimes& times)
{
    while (!events_.empty()) {
        Event& front = events_.front();
        // Example with sheetsLeftInFlight 1 and two drawings in flight, neither done: 2 is above
        // 1, so the front one is waited for below; then one remains and, not ready, ends the loop.
        // With 0, every drawing is waited for.
        if (front.kind == Event::Kind::Drawing && sheetsInFlight_ <= sheetsLeftInFlight
            && front.drawing.outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        Event event = std::move(front);
        events_.pop_front();
        if (event.kind == Event::Kind::Refused) {
            // A lastSheet of 0, or below sheet, books sheet alone.
            books_.notWritten(event.pass.path, *event.pass.labels, event.sheet, std::max(event.sheet, event.lastSheet),
                              event.failure, event.why);
            continue;
        }
        QString failure;
        if (event.kind == Event::Kind::Failed) {
            failure = event.why;
        } else {
            --sheetsInFlight_;
            QElapsedTimer waited;
            waited.start();
            const SheetOutcome& outcome = event.drawing.outcome.get();
            // Only the time blocked in get() counts as waiting; the background's own times come
            // from the outcome.
            times.waiting += waited.nsecsElapsed();
            times.playback += outcome.playback;
            times.saving += outcome.saving;
            if (!outcome.failed && !outcome.skipped) {
                written(event, outcome);
                continue;
            }
            failure = outcome.error;
        }
        // A failed or skipped outcome, like a Failed event, ends the pass here: what is queued
        // after it for the pass is dropped unbooked, as failFrom has booked its later worksheets.
        failFrom(event, failure);
        dropTheRestOf(event.pass);
    }
}

} // namespace tabulo
