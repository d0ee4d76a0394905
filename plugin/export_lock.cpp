// The process-wide export lock: one re-entrant critical section, let go while
// a dialog waits for the user.

#include "plugin/export_lock.hpp"

#include <atomic>

#include <windows.h>

namespace orv {
namespace plugin {

namespace {

// A critical section is re-entrant and needs no failure handling once
// initialised. It is set up with the module's static objects, before any
// export can run, and lives as long as the module.
struct process_lock
{
    process_lock() { InitializeCriticalSection(&section); }
    ~process_lock() { DeleteCriticalSection(&section); }

    CRITICAL_SECTION section;
    // Levels held by the owning thread; only the owner reads or writes it.
    int depth = 0;
    // Read by any thread that wants to know whether it is the owner.
    std::atomic<DWORD> owner{0};
};

// Built at load time, so that the first exports racing each other do not
// race the lock's construction as well.
process_lock lock_instance;

process_lock& the_lock()
{
    return lock_instance;
}

} // namespace

export_lock::export_lock()
{
    process_lock& lock = the_lock();
    EnterCriticalSection(&lock.section);
    lock.owner = GetCurrentThreadId();
    ++lock.depth;
}

export_lock::~export_lock()
{
    process_lock& lock = the_lock();
    if (--lock.depth == 0)
        lock.owner = 0;
    LeaveCriticalSection(&lock.section);
}

export_unlock::export_unlock() : released_(0)
{
    process_lock& lock = the_lock();
    // Another thread may be taking or leaving the lock, but only the owner
    // ever finds its own id here.
    if (lock.owner != GetCurrentThreadId())
        return;
    released_ = lock.depth;
    lock.depth = 0;
    lock.owner = 0;
    for (int i = 0; i < released_; ++i)
        LeaveCriticalSection(&lock.section);
}

export_unlock::~export_unlock()
{
    if (released_ == 0)
        return;
    process_lock& lock = the_lock();
    for (int i = 0; i < released_; ++i)
        EnterCriticalSection(&lock.section);
    lock.owner = GetCurrentThreadId();
    lock.depth = released_;
}

} // namespace plugin
} // namespace orv
