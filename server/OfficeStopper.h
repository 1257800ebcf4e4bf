#pragma once

#include <thread>

namespace tabulo {

// Stops, from any thread, the offices another thread works with: a request past its time
// frees its office at once instead of after the worksheet it is on, and a service that
// stops ends its offices when their grace is over. The thread's next workbook starts a new
// office, as after any office that ended.
void stopOfficesOfThread(std::thread::id thread);
void stopAllOffices();

namespace detail {
// Each session's office, known by the thread that made the session.
class OfficeStopperEntry {
public:
    virtual void killOffice() = 0;

protected:
    ~OfficeStopperEntry() = default;
};
void registerOffice(std::thread::id thread, OfficeStopperEntry* entry);
void unregisterOffice(OfficeStopperEntry* entry);
} // namespace detail

} // namespace tabulo
