#pragma once

#include "convert/PicturePlan.h"

#include <QString>

#include <optional>

namespace tabulo {

// Worksheets that end without a file for one reason: one line of the report.
struct SkippedSheets {
    int first = 0;
    int last = 0;
    QString reason;
};

// What a run does when the copy of a worksheet loses the server (the office ended, or was
// stopped for not answering) and the workbook went with it. The workbook is opened again,
// by a new office, to try the worksheet once more; a worksheet that has lost it twice is
// skipped; three skipped in a row, or a workbook that no longer opens, end the workbook
// with one line for all that is left. Knows nothing of the office: the run opens the
// workbook again when told to and says when that failed.
class ServerLossPolicy {
public:
    ServerLossPolicy() = default;
    // Names the worksheets in its lines as the labels do; they must outlive the policy.
    explicit ServerLossPolicy(const PictureLabels& labels) : labels_(&labels) {}

    enum class Step { Retry, Skip, GiveUp };
    struct Decision {
        Step step = Step::Retry;
        // Open the workbook again before going on.
        bool reopen = false;
        // Given up: the line for the rest of the workbook.
        std::optional<SkippedSheets> line;
    };

    // The copy of worksheet `sheet` of `count` lost the server, for `why`.
    Decision lost(int sheet, int count, const QString& why);
    // The workbook could not be opened again after the loss at `sheet`: the line that
    // ends it.
    SkippedSheets reopenFailed(int sheet, int count, const QString& error);
    // The worksheets skipped in a row so far, as one line reaching to `last`, ended by what
    // became of the rest when there is a tail; none when nothing was skipped. Clears them.
    std::optional<SkippedSheets> takeSkipped(int last, const QString& tail = {});
    // The last of the skipped worksheets, 0 when none is waiting to be reported.
    int lastSkipped() const { return lastSkipped_; }
    // Whether `sheet` is the one the last loss happened on (copied now by a new office).
    bool lostAt(int sheet) const { return sheet_ == sheet; }
    const QString& reason() const { return why_; }

    static constexpr int kLossesBeforeSkipping = 2;
    static constexpr int kSkippedBeforeGivingUp = 3;

private:
    const PictureLabels* labels_ = nullptr;
    int sheet_ = 0;        // the worksheet the last loss happened on
    int ofSheet_ = 0;      // how many times that worksheet lost it
    int firstSkipped_ = 0; // the worksheets skipped in a row, 0 when none
    int lastSkipped_ = 0;
    QString why_;
};

} // namespace tabulo
