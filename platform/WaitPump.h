#pragma once

#include <functional>

namespace tabulo {

// Some calls keep the GUI thread waiting for seconds: the office starting up, a long range
// copied band by band. The code that waits calls PumpWhileWaiting() between its short
// sleeps or steps; a window installs a pump that lets it repaint meanwhile (the core cannot
// depend on Widgets, and a console run has nothing to repaint). The pump runs only on the
// thread that installed it, so offices driven from worker threads never touch the window.
void PumpWhileWaiting();

namespace detail {
struct InstalledWaitPump;
}

// Installs pump for the lifetime of this object, on the calling thread, and puts the
// previous one back afterwards.
class ScopedWaitPump {
public:
    explicit ScopedWaitPump(std::function<void()> pump);
    ~ScopedWaitPump();
    ScopedWaitPump(const ScopedWaitPump&) = delete;
    ScopedWaitPump& operator=(const ScopedWaitPump&) = delete;

private:
    detail::InstalledWaitPump* previous_;
    detail::InstalledWaitPump* mine_;
};

} // namespace tabulo
