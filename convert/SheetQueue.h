#pragma once

#include "convert/ReportBuilder.h"
#include "convert/RunEvents.h"
#include "convert/SheetPipeline.h"

#include <QString>

#include <deque>
#include <future>
#include <memory>

namespace tabulo {

// One pass of a run over a workbook.
struct WorkbookPass {
    int id = 0; // grows with every pass
    QString path;
    int count = 0; // its pictures
    // How the report names them.
    std::shared_ptr<const PictureLabels> labels = std::make_shared<PictureLabels>();
};

// What became of a run's worksheets, kept in their order until every worksheet before them
// has been written: files are booked in order, and a failure ends its workbook there, what
// came after it being booked as skipped rather than one by one. Worksheets of one workbook
// may still be in the background while the next one is walked.
class SheetQueue {
public:
    explicit SheetQueue(ReportBuilder& books) : books_(books) {}

    struct Drawing {
        std::shared_future<SheetOutcome> outcome;
        QString fileName;
        QString folder;
        bool fromBitmap = false; // drawn from the server's bitmap, not a metafile
        bool fromPrint = false;  // drawn from the office's print, as it copied nothing
        QString range;           // the cells pictured, "A1:H30"
    };
    // Handed to the background.
    void drawing(const WorkbookPass& pass, int sheet, Drawing drawing);
    // Worksheets sheet..lastSheet (or sheet alone) have no file, for why.
    void refused(const WorkbookPass& pass, int sheet, int lastSheet, SheetFailure kind, const QString& why);
    // The worksheet failed: the rest of its workbook is skipped.
    void failed(const WorkbookPass& pass, int sheet, const QString& why);

    // Books, in order, what has ended: everything before the first worksheet still in the
    // background, and the oldest of those until no more than sheetsLeftInFlight remain
    // (waiting for them).
    void settle(int sheetsLeftInFlight, RunTimes& times);
    // Whether a worksheet of the pass has failed (booked, or not yet).
    bool failedIn(const WorkbookPass& pass) const { return lastFailedPass_ == pass.id; }

private:
    struct Event {
        enum class Kind { Drawing, Refused, Failed } kind = Kind::Drawing;
        WorkbookPass pass;
        int sheet = 0;
        QString why; // Refused, Failed
        SheetFailure failure = SheetFailure::Failed;
        int lastSheet = 0; // Refused: the last of a range of worksheets, when it is one
        Drawing drawing;
    };
    void failFrom(const Event& event, const QString& why);
    void written(const Event& event, const SheetOutcome& outcome);
    void dropTheRestOf(const WorkbookPass& pass);

    ReportBuilder& books_;
    std::deque<Event> events_;
    int sheetsInFlight_ = 0;
    int lastFailedPass_ = 0;
};

} // namespace tabulo
