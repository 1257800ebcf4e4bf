/*
 * Judges a client's pace over windows of time spent waiting on it. The caller adds bytes with
 * moved() and reports waiting time with waited(). waited() first spends the grace, then fills
 * windows and judges each one as it completes.
 */
#include "service/MinimumRate.h"

#include <algorithm>

namespace tabulo {

MinimumRate::MinimumRate(std::int64_t bytesPerSecond, std::chrono::milliseconds grace, std::chrono::milliseconds window)
    : needed_(bytesPerSecond * window.count() / 1000), window_(std::max(window, std::chrono::milliseconds(1))),
      graceLeft_(grace)
{
}

bool MinimumRate::waited(std::chrono::milliseconds time)
{
    using std::chrono::milliseconds;
    while (time > milliseconds(0)) {
        if (graceLeft_ > milliseconds(0)) {
            const milliseconds step = std::min(time, graceLeft_);
            graceLeft_ -= step;
            time -= step;
            // What came during the grace is not owed to the first window.
            if (graceLeft_ == milliseconds(0))
                windowBytes_ = 0;
            continue;
        }
        // A long wait is split at window ends. With a 5000 ms window, 7000 ms fills and judges one
        // window, then starts the next at 2000 ms with zero bytes.
        const milliseconds step = std::min(time, window_ - windowTime_);
        windowTime_ += step;
        time -= step;
        if (windowTime_ == window_) {
            if (windowBytes_ < needed_)
                return false;
            windowTime_ = milliseconds(0);
            windowBytes_ = 0;
        }
    }
    return true;
}

} // namespace tabulo
