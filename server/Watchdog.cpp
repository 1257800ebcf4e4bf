/*
 * One background thread sleeps until armed, then wakes at the deadline or the next monitor check,
 * whichever comes first, and fires the expiry callback under the mutex. arm, disarm and setMonitor
 * only change shared fields under that mutex; the destructor sets quitting_, wakes the thread and
 * joins it.
 */
#include "server/Watchdog.h"

#include <algorithm>

namespace tabulo {

Watchdog::Watchdog() : thread_([this] { run(); })
{}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::setMonitor(std::function<bool()> overBounds, std::chrono::milliseconds every)
{
    std::lock_guard lock(mutex_);
    monitor_ = std::move(overBounds);
    monitorEvery_ = every;
}

bool Watchdog::overBounds() const
{
    std::lock_guard lock(mutex_);
    return overBounds_;
}

void Watchdog::arm(std::chrono::milliseconds limit, std::function<void()> onExpiry)
{
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
        expired_ = false;
        overBounds_ = false;
        deadline_ = std::chrono::steady_clock::now() + limit;
        onExpiry_ = std::move(onExpiry);
    }
    changed_.notify_all();
}

bool Watchdog::disarm()
{
    std::lock_guard lock(mutex_);
    armed_ = false;
    onExpiry_ = nullptr;
    // expired_ is cleared by each arm, so this reports only on the latest arming.
    return expired_;
}

void Watchdog::run()
{
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        if (!armed_) {
            changed_.wait(lock);
            continue;
        }
        // With a 120 s deadline and the default 250 ms interval, the thread wakes every 250 ms to
        // ask the monitor; without a monitor it sleeps straight to the deadline.
        const auto wake = monitor_ ? std::min(deadline_, std::chrono::steady_clock::now() + monitorEvery_) : deadline_;
        // A notify from arm, disarm or the destructor (or a spurious wake) restarts the loop, so a
        // new deadline or a disarm is seen before anything fires.
        if (changed_.wait_until(lock, wake) != std::cv_status::timeout || !armed_)
            continue;
        const bool late = std::chrono::steady_clock::now() >= deadline_;
        // Asked under the lock: cheap (a read of /proc), and a disarm waits for it.
        const bool outgrown = !late && monitor_ && monitor_();
        if (late || outgrown) {
            armed_ = false;
            expired_ = true;
            overBounds_ = outgrown;
            // Runs under the lock so that disarm() cannot return before the kill is done.
            if (onExpiry_)
                onExpiry_();
            onExpiry_ = nullptr;
        }
    }
}

} // namespace tabulo
