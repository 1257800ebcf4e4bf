#pragma once

#include "service/Metrics.h"

#include "platform/Automation.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tabulo {

// Offices kept warm, each on a thread of its own, taking work from one bounded queue. While a
// piece of work runs, "Excel.Application" answers its thread with that thread's office (a
// JobServerRegistration must live meanwhile). An office that ends is started again by the
// server at the next workbook, as in the batch run.
class OfficePool {
public:
    using Work = std::function<void()>;

    OfficePool(int offices, int queue, AutomationRegistry::Factory createOffice, ServiceMetrics& metrics);
    // Lets the work taken finish, drops the rest, and quits every office.
    ~OfficePool();
    OfficePool(const OfficePool&) = delete;
    OfficePool& operator=(const OfficePool&) = delete;

    // Queues the work; false when as much is waiting as the queue holds.
    bool submit(Work work);
    // Whether an office has started and is taking work.
    bool ready() const;
    int waiting() const;

private:
    void worker();

    int queue_;
    AutomationRegistry::Factory createOffice_;
    ServiceMetrics& metrics_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Work> work_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

} // namespace tabulo
