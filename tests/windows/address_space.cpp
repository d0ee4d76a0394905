#include "windows/address_space.hpp"

#include <windows.h>

namespace orv {
namespace testing {

namespace {

constexpr SIZE_T granularity = 64 * 1024;

} // namespace

address_space_squeeze::address_space_squeeze()
{
    if (sizeof(void*) != 4)
        return;
    // Room for every block of a 4 GiB space, taken before anything is
    // reserved: the vector must not need to grow while nothing is free.
    blocks_.reserve(65536);
    for (SIZE_T size = SIZE_T(1) << 30; size >= granularity; size /= 2) {
        while (blocks_.size() < blocks_.capacity()) {
            void* address = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (!address)
                break;
            blocks_.push_back(block{address, size});
        }
    }
    // A message box loads libraries and makes a window surface: it needs
    // some room in one piece.
    give_back(16 * 1024 * 1024, 2);
    give_back(1024 * 1024, 8);
    give_back(granularity, 64);
    squeezed_ = true;
}

void address_space_squeeze::give_back(std::size_t size, int count)
{
    for (auto it = blocks_.begin(); it != blocks_.end() && count > 0;) {
        if (it->size == size) {
            VirtualFree(it->address, 0, MEM_RELEASE);
            it = blocks_.erase(it);
            --count;
        } else {
            ++it;
        }
    }
}

address_space_squeeze::~address_space_squeeze()
{
    release();
}

void address_space_squeeze::release()
{
    for (const block& b : blocks_)
        VirtualFree(b.address, 0, MEM_RELEASE);
    blocks_.clear();
    squeezed_ = false;
}

} // namespace testing
} // namespace orv
