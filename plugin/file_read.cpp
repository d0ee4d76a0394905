// Files opened by their wide names, so that any name a host can pass opens,
// and positioned reads, which leave the file pointer alone so that threads
// may share the handle.

#include "plugin/file_read.hpp"

#include <algorithm>

namespace orv {
namespace plugin {

file_handle open_for_reading(const std::wstring& name)
{
    const HANDLE opened =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_handle(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
}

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
