#ifndef ORV_TESTS_SUPPORT_FAILING_ALLOCATION_HPP
#define ORV_TESTS_SUPPORT_FAILING_ALLOCATION_HPP

// Out of memory on demand: the test program's operator new counts the
// allocations made while a failing_allocation lives, on every thread, and
// the one it names fails with std::bad_alloc (or a null pointer, from the
// nothrow forms), as it would in a host whose memory is gone. Every other
// allocation succeeds.

namespace orv {
namespace test {

class failing_allocation
{
public:
    // The allocation `index` from now (0: the next one) fails; a negative
    // index fails none and only counts.
    explicit failing_allocation(long index);
    ~failing_allocation();
    failing_allocation(const failing_allocation&) = delete;
    failing_allocation& operator=(const failing_allocation&) = delete;

    // Allocations made so far while this one lives.
    long made() const;
    // Whether the allocation it names was reached.
    bool failed() const;
    // Whether that allocation threw, rather than giving a nothrow caller a
    // null pointer to cope with.
    bool threw() const;
};

} // namespace test
} // namespace orv

#endif
