#ifndef ORV_THIRD_PARTY_OPENJPEG_ALLOCATION_BUDGET_HPP
#define ORV_THIRD_PARTY_OPENJPEG_ALLOCATION_BUDGET_HPP

// OpenJPEG is built here with its memory functions replaced (opj_malloc.c
// gives way to budgeted_malloc.cpp), for two reasons. A file controls much
// of what the library allocates (coding parameters for every tile, a
// structure for every code-block, planes of 32-bit samples), and a 32-bit
// viewer has no room to let it; and the library answers a failed
// allocation the way it answers damaged data, with a null pointer or
// false, so the caller could not otherwise tell a file that is damaged
// from a machine that is out of memory.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orv {
namespace openjpeg {

// The memory OpenJPEG may hold at once for one task, on the thread that
// creates the budget and for as long as it lives (budgets nest; the
// innermost counts). An allocation that would pass the limit fails as if
// the system had no memory, and so does one the system refuses; the
// budget records which of the two happened. Every block counted must be
// freed while the budget lives (destroy the codec, stream and image
// first). Allocations on OpenJPEG's own worker threads are not counted:
// they are sized by a code-block or by the input.
class allocation_budget
{
public:
    explicit allocation_budget(std::size_t limit);
    ~allocation_budget();
    allocation_budget(const allocation_budget&) = delete;
    allocation_budget& operator=(const allocation_budget&) = delete;

    // A request was refused because it would have passed the limit.
    bool exceeded() const { return exceeded_.load(std::memory_order_relaxed); }
    // The system had no memory for a request within the limit.
    bool exhausted() const { return exhausted_.load(std::memory_order_relaxed); }
    std::size_t in_use() const { return used_.load(std::memory_order_relaxed); }
    // The most that was in use at once.
    std::size_t peak() const { return peak_.load(std::memory_order_relaxed); }

    // For budgeted_malloc.cpp.
    bool charge(std::size_t bytes);
    void release(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
    void note_exhausted() { exhausted_.store(true, std::memory_order_relaxed); }
    static allocation_budget* current();

private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
    std::atomic<std::size_t> peak_{0};
    std::atomic<bool> exceeded_{false};
    std::atomic<bool> exhausted_{false};
    allocation_budget* outer_;
};

// Requests the system refused, on every thread, counted or not, since the
// program started. A worker thread's failure reaches the caller only as a
// failed call, so the caller compares the count before and after it.
std::uint64_t refused_allocations();

// For tests: the system allocation `index` from now on this thread (0: the
// next one) fails as if there were no memory; a negative index fails none.
void fail_system_allocation(long index);

} // namespace openjpeg
} // namespace orv

#endif
