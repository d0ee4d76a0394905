#ifndef ORV_TESTS_WINDOWS_ADDRESS_SPACE_HPP
#define ORV_TESTS_WINDOWS_ADDRESS_SPACE_HPP

// A 32-bit host out of memory, made on demand: the free address space of
// the test process is reserved for as long as an address_space_squeeze
// lives, all but small scattered pieces, so that the plug-in's small
// allocations (and a message box) still succeed and any large one fails, as
// in a viewer that holds many pictures. A 64-bit process has too much
// address space to fill; there, squeezing reports that it cannot.

#include <cstddef>
#include <vector>

namespace orv {
namespace testing {

class address_space_squeeze
{
public:
    // Leaves a few blocks of 16 MiB, 1 MiB and 64 KiB unreserved: room for
    // the heap's small blocks and a message box, none for a large
    // allocation.
    address_space_squeeze();
    ~address_space_squeeze();
    address_space_squeeze(const address_space_squeeze&) = delete;
    address_space_squeeze& operator=(const address_space_squeeze&) = delete;

    // Whether the address space is squeezed (false in a 64-bit process).
    bool squeezed() const { return squeezed_; }
    // Gives the space back early.
    void release();

private:
    void give_back(std::size_t size, int count);

    struct block
    {
        void* address;
        std::size_t size;
    };
    std::vector<block> blocks_;
    bool squeezed_ = false;
};

} // namespace testing
} // namespace orv

#endif
