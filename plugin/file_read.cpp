// Positioned reads of an open file, which leave its file pointer alone so
// that threads may share the handle.

#include "plugin/file_read.hpp"

#include <algorithm>

namespace orv {
namespace plugin {

bool read_at(HANDLE file, std::uint64_t offset, char* into, std::uint64_t size)
{
    // ReadFile takes 32-bit counts; read in steps that any host's I/O takes.
    const std::uint64_t step = 64u * 1024u * 1024u;
    while (size > 0) {
        const DWORD wanted = static_cast<DWORD>(std::min(size, step));
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(file, into, wanted, &got, &at) || got != wanted)
            return false;
        into += got;
        offset += got;
        size -= got;
    }
    return true;
}

} // namespace plugin
} // namespace orv
