#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tabulo {

// Bounds the time of blocking calls that have no timeout of their own (UNO calls wait for
// the office forever). A call arms it with a time limit; when the limit passes before it
// is disarmed, onExpiry runs on the watchdog's thread, which must make the call return
// (we kill the office: every pending call then fails at once).
class Watchdog {
public:
    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(std::chrono::milliseconds limit, std::function<void()> onExpiry);
    // Returns true when the limit passed (and onExpiry ran) since the last arm.
    bool disarm();
    // While armed, asked every `every` whether what the call waits on has outgrown its
    // bounds (an office's memory); when it has, onExpiry runs as when the time passes.
    void setMonitor(std::function<bool()> overBounds, std::chrono::milliseconds every);
    // Whether the last expiry was the monitor's, not the time's.
    bool overBounds() const;

    // Arms for the life of a scope.
    class Scope {
    public:
        Scope(Watchdog& watchdog, std::chrono::milliseconds limit, std::function<void()> onExpiry) : watchdog_(watchdog)
        {
            watchdog_.arm(limit, std::move(onExpiry));
        }
        ~Scope()
        {
            if (!done_)
                watchdog_.disarm();
        }
        bool expired()
        {
            done_ = true;
            return watchdog_.disarm();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Watchdog& watchdog_;
        bool done_ = false;
    };

private:
    void run();
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool expired_ = false;
    bool quitting_ = false;
    bool overBounds_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::function<void()> onExpiry_;
    std::function<bool()> monitor_;
    std::chrono::milliseconds monitorEvery_{250};
    std::thread thread_;
};

} // namespace tabulo
