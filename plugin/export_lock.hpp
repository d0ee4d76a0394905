// One process-wide lock around every export that touches shared state.
//
// The plug-in was first written to take no locks, on the assumption that a
// host calls it from one thread. Viewers with thumbnail workers call it from
// several at once, and then two listings could fill the cache together or
// one could read an entry while another replaces it, and the trace lines of
// different calls would interleave. So each export holds this lock for its
// whole call. The lock is re-entrant, because GetFileInfo and GetFile call
// GetArchiveInfo. It is never held while a modal window runs: a message box
// or dialog waits for the user, and every other thread of the host would
// wait with it (and a window procedure calling back into the plug-in on the
// same thread must still get in).

#ifndef ORV_PLUGIN_EXPORT_LOCK_HPP
#define ORV_PLUGIN_EXPORT_LOCK_HPP

namespace orv {
namespace plugin {

// Holds the lock for as long as it lives.
class export_lock
{
public:
    export_lock();
    ~export_lock();
    export_lock(const export_lock&) = delete;
    export_lock& operator=(const export_lock&) = delete;
};

// Lets go of every level of the lock this thread holds for as long as it
// lives (a modal window runs meanwhile), then takes them all back. Does
// nothing on a thread that does not hold the lock.
class export_unlock
{
public:
    export_unlock();
    ~export_unlock();
    export_unlock(const export_unlock&) = delete;
    export_unlock& operator=(const export_unlock&) = delete;

private:
    int released_;
};

} // namespace plugin
} // namespace orv

#endif
