#include "batch/StopSignals.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace tabulo {

namespace {

// Lock-free, so the handler may set it whichever thread the kernel picks to run it on.
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

extern "C" void onStopSignal(int)
{
    signalled.store(true);
    static const char note[] = "\nStopping after the current worksheet (again to abort).\n";
    // write() is safe in a signal handler; a short write only loses the note.
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, note, sizeof note - 1);
}

} // namespace

StopSignalScope::StopSignalScope()
{
    signalled.store(false);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal takes the default action and ends the process.
    // SA_RESTART: a server call blocked in a read must not fail because of the signal.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInterrupt);
    ::sigaction(SIGTERM, &action, &previousTerminate);
}

StopSignalScope::~StopSignalScope()
{
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
    ::sigaction(SIGTERM, &previousTerminate, nullptr);
}

bool StopSignalled()
{
    return signalled.load();
}

} // namespace tabulo
