#pragma once

namespace tabulo {

// Ctrl-C (SIGINT) and SIGTERM, while a scope lives, ask every job to stop after its current
// worksheet; a second one ends the process at once. The scope puts back the earlier actions.
class StopSignalScope {
public:
    StopSignalScope();
    ~StopSignalScope();
    StopSignalScope(const StopSignalScope&) = delete;
    StopSignalScope& operator=(const StopSignalScope&) = delete;
};

// True once a stop signal came during the current scope. Safe from any thread.
bool StopSignalled();

} // namespace tabulo
