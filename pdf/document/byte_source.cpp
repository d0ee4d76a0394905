// A file held in memory as a byte source.

#include "pdf/document/byte_source.hpp"

#include <cstring>

namespace orv {
namespace pdf {

void memory_source::read(std::uint64_t offset, char* into, std::size_t count) const
{
    if (count > 0)
        std::memcpy(into, begin_ + offset, count);
}

} // namespace pdf
} // namespace orv
