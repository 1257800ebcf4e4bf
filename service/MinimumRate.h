#pragma once

#include <chrono>
#include <cstdint>

namespace tabulo {

// Whether a client keeps to the slowest rate the service takes from it. Only time the service
// spends waiting on the client counts (for the rest of its body, or to take the answer), so
// that a client is never blamed for the service's own pace. After a grace, every window of
// such time must see bytesPerSecond times the window's length moved; a poor link's stalls of
// a few seconds pass, a trickle of a byte now and then does not.
class MinimumRate {
public:
    MinimumRate(std::int64_t bytesPerSecond, std::chrono::milliseconds grace, std::chrono::milliseconds window);

    void moved(std::int64_t bytes) { windowBytes_ += bytes; }
    // This much time went by waiting on the client; false once a window fell short.
    bool waited(std::chrono::milliseconds time);

private:
    std::int64_t needed_; // per window
    std::chrono::milliseconds window_;
    std::chrono::milliseconds graceLeft_;
    std::chrono::milliseconds windowTime_{0};
    std::int64_t windowBytes_ = 0;
};

} // namespace tabulo
