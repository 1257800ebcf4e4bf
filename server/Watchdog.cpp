#include "server/Watchdog.h"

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

void Watchdog::arm(std::chrono::milliseconds limit, std::function<void()> onExpiry)
{
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
        expired_ = false;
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
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_
            && std::chrono::steady_clock::now() >= deadline_) {
            armed_ = false;
            expired_ = true;
            // Runs under the lock so that disarm() cannot return before the kill is done.
            if (onExpiry_)
                onExpiry_();
            onExpiry_ = nullptr;
        }
    }
}

} // namespace tabulo
