// Positioned reads of an open file.

#ifndef ORV_PLUGIN_FILE_READ_HPP
#define ORV_PLUGIN_FILE_READ_HPP

#include <cstdint>

#include <windows.h>

namespace orv {
namespace plugin {

// Reads `size` bytes at `offset` of an open file, whatever its file
// pointer (so several threads may read one handle); false on any shortfall.
bool read_at(HANDLE file, std::uint64_t offset, char* into, std::uint64_t size);

} // namespace plugin
} // namespace orv

#endif
