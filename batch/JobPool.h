#pragma once

#include "batch/WorkbookEvents.h"
#include "convert/Run.h"

#include "platform/Automation.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tabulo {

class Progress;

struct PoolSettings {
    int jobs = 1;
    ConversionFormat format = ConversionFormat::Png;
    QString scale;
    QStringList workbooks;
    // What to picture of each workbook and how to name it.
    PictureChoice choice;
    // The folder each workbook's files go to, by position in the list.
    std::function<QString(int)> stagedFolder;
    // Makes a job's office; called on the job's own thread.
    AutomationRegistry::Factory createServer;
};

// Several offices, each on a thread of its own with its own clipboard and holders, take the
// workbooks of the list from one queue. While it runs, "Excel.Application" gives each job's
// run its own office, kept open from one workbook to the next; each office is quit when its
// job ends.
class JobPool {
public:
    enum class End {
        Walked,       // every workbook was delivered, or the run was stopped
        ServerFailed, // no office could be started
    };

    // Called on the calling thread with every workbook's outcome in list order; returns
    // false to end the run (the other jobs stop after their current worksheet).
    using Deliver = std::function<bool(int position, WorkbookOutcome& outcome)>;
    // Called on the calling thread for the workbooks never taken because the run stopped.
    using Untaken = std::function<void(int position)>;

    static End run(const PoolSettings& settings, Progress& progress, const Deliver& deliver, const Untaken& untaken,
                   QStringList* serverErrors);
};

// The order in which the jobs take the workbooks of the list: the list's own for one job;
// for several, the largest file among the next kTakingWindowPerJob x jobs of the list, so
// that the last to finish tends to be a small one while no workbook waits long behind
// later ones. Results are still delivered in the list's order.
inline constexpr int kTakingWindowPerJob = 4;
std::vector<int> TakingOrder(const QStringList& workbooks, int jobs);

} // namespace tabulo
