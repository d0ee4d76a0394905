/*
 * Replaces the program's global operator new and delete with malloc and free, sending each form of
 * new through allocate(), which counts and fails the chosen request. The state is global, so only
 * one failing_allocation may live at a time.
 */
#include "support/failing_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> made_count{0};
std::atomic<long> failing_index{-1};
std::atomic<bool> reached{false};
std::atomic<bool> reached_throwing{false};

void* allocate(std::size_t size, bool throwing)
{
    if (counting.load(std::memory_order_relaxed)) {
        // fetch_add gives each allocation its own index even across threads, so at most one
        // matches; the index -1 matches none.
        const long index = made_count.fetch_add(1);
        if (index == failing_index.load()) {
            reached = true;
            reached_throwing = throwing;
            return nullptr;
        }
    }
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size)
{
    void* p = allocate(size, true);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate_or_throw(size);
}

void* operator new[](std::size_t size)
{
    return allocate_or_throw(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, false);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, false);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace orv {
namespace test {

failing_allocation::failing_allocation(long index)
{
    made_count = 0;
    reached = false;
    reached_throwing = false;
    failing_index = index;
    // Armed last, so that no allocation is counted before the counters are reset.
    counting = true;
}

failing_allocation::~failing_allocation()
{
    counting = false;
    failing_index = -1;
}

long failing_allocation::made() const
{
    return made_count.load();
}

bool failing_allocation::failed() const
{
    return reached.load();
}

bool failing_allocation::threw() const
{
    return reached_throwing.load();
}

} // namespace test
} // namespace orv
