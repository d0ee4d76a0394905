// A file held in memory as a byte source, and the views a source gives by
// default: none.

#include "pdf/document/byte_source.hpp"

#include <cstring>

namespace orv {
namespace pdf {

std::unique_ptr<byte_view> byte_source::view(std::uint64_t, std::size_t) const
{
    return nullptr;
}

void memory_source::read(std::uint64_t offset, char* into, std::size_t count) const
{
    // memcpy must not get a null pointer, even for zero bytes.
    if (count > 0)
        std::memcpy(into, begin_ + offset, count);
}

} // namespace pdf
} // namespace orv
