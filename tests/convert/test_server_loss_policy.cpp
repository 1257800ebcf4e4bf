// The recovery after a lost office, step by step and without one: what the run is told to
// do after each loss, and the report line it gets for the worksheets it gives up.
#include "convert/ServerLossPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tabulo {
namespace {

using Step = ServerLossPolicy::Step;

// One thing that happens to the workbook's worksheets, in order.
struct Happening {
    enum Kind { Lost, Copied } kind;
    int sheet;
};

struct LossCase {
    const char* name;
    int count;
    std::vector<Happening> happenings;
    // What the last loss was answered with.
    Step step;
    bool reopen;
    // The line for the skipped or given-up worksheets, when one is due ("" for none): on a
    // give-up the decision's own, otherwise what takeSkipped gives at the end.
    int first, last;
    const char* line;
};

TEST(ServerLossPolicyTest, EachLossIsAnsweredAndTheSkippedWorksheetsMakeOneLine)
{
    const std::vector<LossCase> cases = {
        {"a first loss is tried again in a reopened workbook", 5, {{Happening::Lost, 2}}, Step::Retry, true, 0, 0, ""},
        {"a second loss of the same worksheet skips it",
         5,
         {{Happening::Lost, 2}, {Happening::Lost, 2}},
         Step::Skip,
         true,
         2,
         2,
         "the server ended twice while copying it (gone); skipped"},
        {"losses of different worksheets are counted apart",
         5,
         {{Happening::Lost, 2}, {Happening::Copied, 2}, {Happening::Lost, 3}},
         Step::Retry,
         true,
         0,
         0,
         ""},
        {"the last worksheet skipped needs no reopening",
         4,
         {{Happening::Lost, 4}, {Happening::Lost, 4}},
         Step::Skip,
         false,
         4,
         4,
         "the server ended twice while copying it (gone); skipped"},
        {"three skipped in a row give up the rest",
         6,
         {{Happening::Lost, 2},
          {Happening::Lost, 2},
          {Happening::Lost, 3},
          {Happening::Lost, 3},
          {Happening::Lost, 4},
          {Happening::Lost, 4}},
         Step::GiveUp,
         false,
         2,
         6,
         "the server ended twice while copying each of sheets 2 to 4 (gone); skipped; the rest of the workbook "
         "was given up"},
        {"three in a row ending on the last worksheet give up nothing",
         4,
         {{Happening::Lost, 2},
          {Happening::Lost, 2},
          {Happening::Lost, 3},
          {Happening::Lost, 3},
          {Happening::Lost, 4},
          {Happening::Lost, 4}},
         Step::Skip,
         false,
         2,
         4,
         "the server ended twice while copying each of sheets 2 to 4 (gone); skipped"},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServerLossPolicy policy;
        ServerLossPolicy::Decision decision;
        for (const Happening& h : c.happenings) {
            if (h.kind == Happening::Lost) {
                decision = policy.lost(h.sheet, c.count, QStringLiteral("gone"));
            } else {
                // A copied worksheet ends the skipped run so far, as the run reports it.
                EXPECT_TRUE(policy.lostAt(h.sheet));
                policy.takeSkipped(policy.lastSkipped());
            }
        }
        EXPECT_EQ(decision.step, c.step);
        EXPECT_EQ(decision.reopen, c.reopen);
        std::optional<SkippedSheets> line = decision.line;
        if (c.step != Step::GiveUp)
            line = policy.takeSkipped(policy.lastSkipped());
        if (std::string(c.line).empty()) {
            EXPECT_FALSE(line.has_value());
            continue;
        }
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->first, c.first);
        EXPECT_EQ(line->last, c.last);
        EXPECT_EQ(line->reason.toStdString(), c.line);
        // Taken once: the next line starts afresh.
        EXPECT_FALSE(policy.takeSkipped(c.count).has_value());
    }
}

TEST(ServerLossPolicyTest, AWorkbookThatWillNotReopenEndsWithOneLineForAllThatIsLeft)
{
    {
        SCOPED_TRACE("nothing skipped before: the worksheet and the rest");
        ServerLossPolicy policy;
        policy.lost(3, 7, QStringLiteral("crashed"));
        const SkippedSheets line = policy.reopenFailed(3, 7, QStringLiteral("no office"));
        EXPECT_EQ(line.first, 3);
        EXPECT_EQ(line.last, 7);
        EXPECT_EQ(line.reason.toStdString(),
                  "the server ended while copying it (crashed), and the workbook could not be opened again: no office");
    }
    {
        SCOPED_TRACE("a worksheet skipped before: the line starts there");
        ServerLossPolicy policy;
        policy.lost(2, 7, QStringLiteral("crashed"));
        policy.lost(2, 7, QStringLiteral("crashed"));
        const SkippedSheets line = policy.reopenFailed(2, 7, QStringLiteral("no office"));
        EXPECT_EQ(line.first, 2);
        EXPECT_EQ(line.last, 7);
        EXPECT_EQ(line.reason.toStdString(),
                  "the server ended twice while copying it (crashed); skipped; the workbook could not be opened "
                  "again: no office");
    }
}

} // namespace
} // namespace tabulo
