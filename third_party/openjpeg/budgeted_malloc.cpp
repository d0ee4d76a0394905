// OpenJPEG's memory functions, compiled in place of its opj_malloc.c: the
// same contract (a null pointer for size 0 or no memory; realloc leaves the
// block alone when it fails), every block aligned to 32 bytes (the most
// any caller asks for) and preceded by its size and the budget it counts
// against, so that a block freed on another thread goes back to the right
// budget. A block ends where the system's allocation ends, so that the
// sanitizers see a read or write past it.

#include "third_party/openjpeg/allocation_budget.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <malloc.h>
#endif

#define OPJ_SKIP_POISON
extern "C" {
#include "opj_malloc.h"
}

namespace orv {
namespace openjpeg {

namespace {

thread_local allocation_budget* innermost = nullptr;
std::atomic<std::uint64_t> refusals{0};
thread_local long allocations_until_failure = -1;

struct block_header
{
    std::size_t size;
    allocation_budget* budget;
};

constexpr std::size_t alignment = 32;
// In front of every block: its header, padded to keep the block aligned.
constexpr std::size_t front = alignment;
static_assert(sizeof(block_header) <= front, "the header fits in front of the block");
constexpr std::size_t max_size = std::numeric_limits<std::size_t>::max() - front;

char* system_allocate(std::size_t bytes)
{
    if (allocations_until_failure >= 0 && allocations_until_failure-- == 0)
        return nullptr;
#if defined(_WIN32)
    return static_cast<char*>(_aligned_malloc(bytes, alignment));
#else
    void* p = nullptr;
    return posix_memalign(&p, alignment, bytes) == 0 ? static_cast<char*>(p) : nullptr;
#endif
}

void system_free(char* base)
{
#if defined(_WIN32)
    _aligned_free(base);
#else
    std::free(base);
#endif
}

block_header& header_of(void* block)
{
    return reinterpret_cast<block_header*>(block)[-1];
}

char* base_of(void* block)
{
    return static_cast<char*>(block) - front;
}

void note_refusal(allocation_budget* budget)
{
    refusals.fetch_add(1, std::memory_order_relaxed);
    if (budget)
        budget->note_exhausted();
}

void* allocate(std::size_t size, bool zeroed)
{
    if (size == 0)
        return nullptr;
    allocation_budget* budget = allocation_budget::current();
    if (budget && !budget->charge(size))
        return nullptr;
    if (size > max_size)
        return nullptr;
    char* base = system_allocate(size + front);
    if (!base) {
        if (budget)
            budget->release(size);
        note_refusal(budget);
        return nullptr;
    }
    char* block = base + front;
    if (zeroed)
        std::memset(block, 0, size);
    header_of(block) = block_header{size, budget};
    return block;
}

void* reallocate(void* block, std::size_t size)
{
    if (size == 0)
        return nullptr;
    if (!block)
        return allocate(size, false);
    const block_header old = header_of(block);
    if (size > old.size && old.budget && !old.budget->charge(size - old.size))
        return nullptr;
    if (size > max_size)
        return nullptr;
#if defined(_WIN32)
    char* base = static_cast<char*>(_aligned_realloc(base_of(block), size + front, alignment));
#else
    // glibc's realloc keeps no alignment: a fresh block, and the old one's
    // bytes copied, so that the old block stays whole when there is no memory.
    char* base = system_allocate(size + front);
    if (base) {
        std::memcpy(base + front, block, size < old.size ? size : old.size);
        system_free(base_of(block));
    }
#endif
    if (!base) {
        if (size > old.size && old.budget)
            old.budget->release(size - old.size);
        note_refusal(old.budget);
        return nullptr;
    }
    char* moved = base + front;
    header_of(moved) = block_header{size, old.budget};
    if (size < old.size && old.budget)
        old.budget->release(old.size - size);
    return moved;
}

void release(void* block)
{
    if (!block)
        return;
    const block_header h = header_of(block);
    if (h.budget)
        h.budget->release(h.size);
    system_free(base_of(block));
}

} // namespace

allocation_budget::allocation_budget(std::size_t limit) : limit_(limit), outer_(innermost)
{
    innermost = this;
}

allocation_budget::~allocation_budget()
{
    innermost = outer_;
}

allocation_budget* allocation_budget::current()
{
    return innermost;
}

bool allocation_budget::charge(std::size_t bytes)
{
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ - used) {
            exceeded_.store(true, std::memory_order_relaxed);
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    while (used + bytes > peak && !peak_.compare_exchange_weak(peak, used + bytes, std::memory_order_relaxed)) {
    }
    return true;
}

std::uint64_t refused_allocations()
{
    return refusals.load(std::memory_order_relaxed);
}

void fail_system_allocation(long index)
{
    allocations_until_failure = index;
}

} // namespace openjpeg
} // namespace orv

using orv::openjpeg::allocate;
using orv::openjpeg::reallocate;
using orv::openjpeg::release;

extern "C" {

void* opj_malloc(size_t size)
{
    return allocate(size, false);
}

void* opj_calloc(size_t count, size_t size)
{
    if (count == 0 || size == 0)
        return nullptr;
    if (count > std::numeric_limits<std::size_t>::max() / size)
        return allocate(std::numeric_limits<std::size_t>::max(), true);
    return allocate(count * size, true);
}

void* opj_realloc(void* block, size_t size)
{
    return reallocate(block, size);
}

void opj_free(void* block)
{
    release(block);
}

void* opj_aligned_malloc(size_t size)
{
    return allocate(size, false);
}

void* opj_aligned_realloc(void* block, size_t size)
{
    return reallocate(block, size);
}

void* opj_aligned_32_malloc(size_t size)
{
    return allocate(size, false);
}

void* opj_aligned_32_realloc(void* block, size_t size)
{
    return reallocate(block, size);
}

void opj_aligned_free(void* block)
{
    release(block);
}

} // extern "C"
