// The listing export in either width, as GetFileInfo and GetFile list
// through it: the ANSI form hands out ANSI records, the wide one wide ones.

#ifndef ORV_PLUGIN_ARCHIVE_INFO_HPP
#define ORV_PLUGIN_ARCHIVE_INFO_HPP

#include <optional>

#include <windows.h>

#include "plugin/archive_cache.hpp"
#include "plugin/file_read.hpp"

namespace orv {
namespace plugin {

// What a successful listing of a file leaves its caller, given `listed`:
// the file, still open, and the key its listing is cached under, so that
// GetFile reads its entry without opening and querying the file again.
struct listed_file
{
    file_handle file;
    std::optional<cache_key> key;
};

int archive_info(const char* source, LONG_PTR length, unsigned int flags, HLOCAL* info_handle_out,
                 listed_file* listed = nullptr);
int archive_info(const wchar_t* source, LONG_PTR length, unsigned int flags, HLOCAL* info_handle_out,
                 listed_file* listed = nullptr);

} // namespace plugin
} // namespace orv

#endif
