#include "service/OfficePool.h"

#include "batch/JobOffice.h"

#include <chrono>

namespace tabulo {

namespace {

// An office that would not start is tried again after this long, not in a tight loop.
constexpr std::chrono::seconds kRetryStart{5};

} // namespace

OfficePool::OfficePool(int offices, int queue, AutomationRegistry::Factory createOffice, ServiceMetrics& metrics)
    : queue_(queue), createOffice_(std::move(createOffice)), metrics_(metrics)
{
    for (int i = 0; i < offices; ++i)
        threads_.emplace_back([this] { worker(); });
}

OfficePool::~OfficePool()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        work_.clear();
        metrics_.queueLength = 0;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

bool OfficePool::submit(Work work)
{
    {
        std::lock_guard lock(mutex_);
        if (closing_ || int(work_.size()) >= std::max(queue_, 1))
            return false;
        work_.push_back(std::move(work));
        metrics_.queueLength = int(work_.size());
    }
    changed_.notify_one();
    return true;
}

bool OfficePool::ready() const
{
    return metrics_.officesRunning.load() > 0;
}

int OfficePool::waiting() const
{
    std::lock_guard lock(mutex_);
    return int(work_.size());
}

void OfficePool::worker()
{
    AutomationObject office;
    for (;;) {
        // Warm before any request comes: the office starts while the service waits.
        if (office.isNull()) {
            try {
                office = createOffice_();
                metrics_.officesRunning.fetch_add(1);
            } catch (const std::exception&) {
                office.clear();
                std::unique_lock lock(mutex_);
                if (changed_.wait_for(lock, kRetryStart, [this] { return closing_; }))
                    break;
                continue;
            }
        }
        Work work;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !work_.empty(); });
            if (closing_)
                break;
            work = std::move(work_.front());
            work_.pop_front();
            metrics_.queueLength = int(work_.size());
        }
        SetThreadOffice(office);
        try {
            work();
        } catch (...) {
            // Work answers its own failures; one that escapes must not take the office's
            // thread with it.
        }
        SetThreadOffice({});
    }
    if (!office.isNull()) {
        metrics_.officesRunning.fetch_sub(1);
        try {
            office.call(QStringLiteral("Quit"));
        } catch (const std::exception&) {
            // An office that is gone has nothing left to end.
        }
    }
}

} // namespace tabulo
