#include "batch/JobPool.h"

#include "batch/JobOffice.h"

#include "batch/Progress.h"
#include "batch/StopSignals.h"
#include "batch/WorkbookEvents.h"

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tabulo {

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<WorkbookOutcome>> outcomes;
    // The positions in the order the jobs take them, and how many have been taken.
    std::vector<int> order;
    std::vector<bool> taken;
    int next = 0;
    int alive = 0;   // jobs still running
    int started = 0; // jobs whose office started
    QStringList serverErrors;
    std::atomic<bool> abandon{false};
};

void job(const PoolSettings& settings, Progress& progress, Shared& shared)
{
    AutomationObject office;
    try {
        office = settings.createServer();
        if (office.isNull())
            throw AutomationError(QStringLiteral("The office could not be created"));
    } catch (const std::exception& e) {
        std::lock_guard lock(shared.mutex);
        shared.serverErrors.append(QString::fromUtf8(e.what()));
        --shared.alive;
        shared.changed.notify_all();
        return;
    }
    {
        std::lock_guard lock(shared.mutex);
        ++shared.started;
    }
    SetThreadOffice(office);
    // Every job must see the stop, so the one that obeys first does not clear it.
    const StopToken stop([&shared] { return StopSignalled() || shared.abandon.load(); });
    // A workbook's run, with what it reads and tells, which must outlive its walk.
    struct Started {
        int position = 0;
        std::unique_ptr<FixedInputs> inputs;
        std::unique_ptr<WorkbookEvents> events;
        PendingRun run;
        WorkbookOutcome outcome;
    };
    // A workbook whose walk with the office has ended, its last pictures still being drawn
    // and written: it is finished once the office has walked the next one.
    std::optional<Started> walked;
    const auto store = [&](Started& started) {
        started.events->finishInto(started.outcome);
        std::lock_guard lock(shared.mutex);
        shared.outcomes[std::size_t(started.position)] = std::move(started.outcome);
        shared.changed.notify_all();
    };
    const auto finishWalked = [&] {
        if (!walked)
            return;
        try {
            walked->outcome.report = walked->run.finish();
        } catch (const std::exception& e) {
            walked->outcome.failure = QString::fromUtf8(e.what());
        } catch (...) {
            walked->outcome.failure = QStringLiteral("unknown error");
        }
        store(*walked);
        walked.reset();
    };

    for (;;) {
        int position = 0;
        {
            std::lock_guard lock(shared.mutex);
            if (StopSignalled() || shared.abandon.load() || shared.next >= int(shared.order.size()))
                break;
            position = shared.order[std::size_t(shared.next++)];
            shared.taken[std::size_t(position)] = true;
        }
        Started next;
        next.position = position;
        next.outcome.stagedFolder = settings.stagedFolder(position);
        next.inputs = std::make_unique<FixedInputs>(WorkbookRunRequest(
            settings.workbooks.at(position), next.outcome.stagedFolder, settings.scale, settings.format, settings.choice));
        next.events = std::make_unique<WorkbookEvents>(progress, position);
        const RunSetup setup
            = WorkbookRunSetup(settings.format, stop, walked ? walked->run.chain() : DrawingChain{});
        bool started = false;
        try {
            next.run = StartRun(*next.inputs, *next.events, setup);
            started = true;
        } catch (const std::exception& e) {
            next.outcome.failure = QString::fromUtf8(e.what());
        } catch (...) {
            next.outcome.failure = QStringLiteral("unknown error");
        }
        finishWalked();
        if (started)
            walked = std::move(next);
        else
            store(next);
    }
    finishWalked();

    SetThreadOffice({});
    try {
        office.call(QStringLiteral("Quit"));
    } catch (const std::exception&) {
        // An office that is gone has nothing left to end.
    }
    office.clear();
    std::lock_guard lock(shared.mutex);
    --shared.alive;
    shared.changed.notify_all();
}

} // namespace

std::vector<int> TakingOrder(const QStringList& workbooks, int jobs)
{
    std::vector<int> order;
    order.reserve(std::size_t(workbooks.size()));
    if (jobs <= 1) {
        for (int i = 0; i < int(workbooks.size()); ++i)
            order.push_back(i);
        return order;
    }
    // The largest of the next few workbooks first: a long workbook taken last would keep
    // one office busy while the others idle. The window bounds how long a workbook's report
    // lines, given in list order, can wait for one taken later. The size of the file is what
    // is known of the work before it is opened.
    const std::size_t window = std::size_t(jobs) * kTakingWindowPerJob;
    struct Waiting {
        qint64 size;
        int position;
        std::size_t since; // how many had been taken when it joined the window
    };
    std::deque<Waiting> waiting; // in list order
    int next = 0;
    while (next < int(workbooks.size()) || !waiting.empty()) {
        while (waiting.size() < window && next < int(workbooks.size())) {
            waiting.push_back({QFileInfo(workbooks.at(next)).size(), next, order.size()});
            ++next;
        }
        // One that has watched a window's worth of others go first goes now, however small.
        auto chosen = waiting.begin();
        if (order.size() - chosen->since < window)
            chosen = std::max_element(waiting.begin(), waiting.end(),
                                      [](const Waiting& a, const Waiting& b) { return a.size < b.size; });
        order.push_back(chosen->position);
        waiting.erase(chosen);
    }
    return order;
}

JobPool::End JobPool::run(const PoolSettings& settings, Progress& progress, const Deliver& deliver,
                          const Untaken& untaken, QStringList* serverErrors)
{
    const int count = int(settings.workbooks.size());
    const int jobs = std::max(1, std::min(settings.jobs, count));
    Shared shared;
    shared.outcomes.resize(std::size_t(count));
    shared.order = TakingOrder(settings.workbooks, jobs);
    shared.taken.assign(std::size_t(count), false);
    shared.alive = jobs;

    JobServerRegistration registration;
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(jobs));
    for (int i = 0; i < jobs; ++i)
        threads.emplace_back(job, std::cref(settings), std::ref(progress), std::ref(shared));

    bool serverFailed = false;
    for (int position = 0; position < count; ++position) {
        std::unique_lock lock(shared.mutex);
        shared.changed.wait(lock, [&] {
            return shared.outcomes[std::size_t(position)].has_value()
                || (shared.alive == 0 && !shared.taken[std::size_t(position)]);
        });
        if (!shared.outcomes[std::size_t(position)]) {
            // No job is left to take it: stopped, or no office would start.
            if (shared.started == 0) {
                serverFailed = true;
                break;
            }
            lock.unlock();
            untaken(position);
            continue;
        }
        WorkbookOutcome outcome = std::move(*shared.outcomes[std::size_t(position)]);
        shared.outcomes[std::size_t(position)].reset();
        lock.unlock();
        if (!deliver(position, outcome)) {
            shared.abandon.store(true);
            break;
        }
    }

    for (std::thread& thread : threads)
        thread.join();
    if (serverErrors)
        *serverErrors = shared.serverErrors;
    return serverFailed ? End::ServerFailed : End::Walked;
}

} // namespace tabulo
