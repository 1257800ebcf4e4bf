#include "platform/WaitPump.h"

#include <QThread>

#include <atomic>

namespace tabulo {

struct detail::InstalledWaitPump {
    std::function<void()> pump;
    QThread* thread;
};

namespace {

std::atomic<detail::InstalledWaitPump*>& current()
{
    static std::atomic<detail::InstalledWaitPump*> installed{nullptr};
    return installed;
}

// A pump that repaints may itself reach a wait (a paint handler never should, but a wait
// inside a pump must not recurse without end).
thread_local bool pumping = false;

} // namespace

void PumpWhileWaiting()
{
    detail::InstalledWaitPump* installed = current().load();
    if (!installed || installed->thread != QThread::currentThread() || pumping)
        return;
    pumping = true;
    struct Reset {
        ~Reset() { pumping = false; }
    } reset;
    installed->pump();
}

ScopedWaitPump::ScopedWaitPump(std::function<void()> pump)
    : previous_(current().load()), mine_(new detail::InstalledWaitPump{std::move(pump), QThread::currentThread()})
{
    current().store(mine_);
}

ScopedWaitPump::~ScopedWaitPump()
{
    current().store(previous_);
    delete mine_;
}

} // namespace tabulo
