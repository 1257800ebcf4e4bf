/*
 * Maps each thread to the session offices registered for it, in one multimap guarded by one mutex,
 * so that another thread can kill them. Registering, unregistering and both stop functions take
 * that same lock, so an entry cannot be unregistered while its killOffice runs.
 */
#include "server/OfficeStopper.h"

#include <map>
#include <mutex>

namespace tabulo {

namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::multimap<std::thread::id, detail::OfficeStopperEntry*>& registry()
{
    static std::multimap<std::thread::id, detail::OfficeStopperEntry*> entries;
    return entries;
}

} // namespace

namespace detail {

void registerOffice(std::thread::id thread, OfficeStopperEntry* entry)
{
    std::lock_guard lock(registryMutex());
    registry().emplace(thread, entry);
}

void unregisterOffice(OfficeStopperEntry* entry)
{
    std::lock_guard lock(registryMutex());
    // Removes every pairing of this entry, whichever thread it was registered under.
    for (auto it = registry().begin(); it != registry().end();)
        it = it->second == entry ? registry().erase(it) : std::next(it);
}

} // namespace detail

// Under the lock, so that a session cannot go while its office is being killed.
void stopOfficesOfThread(std::thread::id thread)
{
    std::lock_guard lock(registryMutex());
    const auto [first, last] = registry().equal_range(thread);
    for (auto it = first; it != last; ++it)
        it->second->killOffice();
}

void stopAllOffices()
{
    std::lock_guard lock(registryMutex());
    for (const auto& [thread, entry] : registry())
        entry->killOffice();
}

} // namespace tabulo
