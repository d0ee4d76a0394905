// Files opened by their wide names, and positioned reads of an open file.

#ifndef ORV_PLUGIN_FILE_READ_HPP
#define ORV_PLUGIN_FILE_READ_HPP

#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

namespace orv {
namespace plugin {

// Closes a file handle when it goes.
struct handle_closer
{
    void operator()(HANDLE h) const { CloseHandle(h); }
};
typedef std::unique_ptr<void, handle_closer> file_handle;

// The file opened for reading, sharing it with every other reader and
// writer, as viewers that show a file while it is written expect; null
// when it cannot be opened (missing, a folder, no access).
file_handle open_for_reading(const std::wstring& name);

// Reads `size` bytes at `offset` of an open file, whatever its file
// pointer (so several threads may read one handle); false on any shortfall.
bool read_at(HANDLE file, std::uint64_t offset, char* into, std::uint64_t size);

} // namespace plugin
} // namespace orv

#endif
