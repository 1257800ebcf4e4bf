/*
 * Decides, loss by loss, whether a worksheet whose copy lost the server is retried, skipped or
 * ends the workbook, counting losses per worksheet and the run of skipped ones; takeSkipped turns
 * that run into one report line and clears it, and reopenFailed ends the workbook with such a
 * line.
 */
#include "convert/ServerLossPolicy.h"

#include "convert/RunEvents.h"

namespace tabulo {

ServerLossPolicy::Decision ServerLossPolicy::lost(int sheet, int count, const QString& why)
{
    // Losses are counted per worksheet: a loss on another one starts the count again at 1.
    if (sheet_ != sheet) {
        sheet_ = sheet;
        ofSheet_ = 0;
    }
    ++ofSheet_;
    why_ = why;
    const bool skip = ofSheet_ >= kLossesBeforeSkipping;
    if (skip) {
        if (firstSkipped_ == 0)
            firstSkipped_ = sheet;
        lastSkipped_ = sheet;
        // Example: worksheets 4, 5 and 6 of 10 each lost it twice: 6 - 4 + 1 = 3, so one line
        // covers 4 to 10.
        if (lastSkipped_ - firstSkipped_ + 1 >= kSkippedBeforeGivingUp && sheet < count)
            return {Step::GiveUp, false, takeSkipped(count, QStringLiteral("the rest of the workbook was given up"))};
        // The last worksheet skipped: there is nothing left to open the workbook for.
        if (sheet == count)
            return {Step::Skip, false, std::nullopt};
    }
    // Retry and Skip both reopen, so the next try, or the next worksheet, has a workbook to work
    // on.
    return {skip ? Step::Skip : Step::Retry, true, std::nullopt};
}

SkippedSheets ServerLossPolicy::reopenFailed(int sheet, int count, const QString& error)
{
    const QString again = QStringLiteral("the workbook could not be opened again: %1").arg(error);
    if (std::optional<SkippedSheets> skipped = takeSkipped(count, again))
        return *skipped;
    return {sheet, count, QStringLiteral("the server ended while copying it (%1), and %2").arg(why_, again)};
}

std::optional<SkippedSheets> ServerLossPolicy::takeSkipped(int last, const QString& tail)
{
    if (firstSkipped_ == 0)
        return std::nullopt;
    const bool one = firstSkipped_ == lastSkipped_;
    QString why = one ? QStringLiteral("the server ended twice while copying it (%1); skipped").arg(why_)
                      : QStringLiteral("the server ended twice while copying each of %1 (%2); skipped")
                            .arg(labels_ ? labels_->span(firstSkipped_, lastSkipped_)
                                         : SheetRangeText(firstSkipped_, lastSkipped_),
                                 why_);
    if (!tail.isEmpty())
        why += QStringLiteral("; ") + tail;
    SkippedSheets line{firstSkipped_, last, why};
    firstSkipped_ = lastSkipped_ = 0;
    return line;
}

} // namespace tabulo
