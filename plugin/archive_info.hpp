// The listing export in either width, as GetFileInfo and GetFile list
// through it: the ANSI form hands out ANSI records, the wide one wide ones.

#ifndef ORV_PLUGIN_ARCHIVE_INFO_HPP
#define ORV_PLUGIN_ARCHIVE_INFO_HPP

#include <windows.h>

namespace orv {
namespace plugin {

int archive_info(const char* source, LONG_PTR length, unsigned int flags, HLOCAL* info_handle_out);
int archive_info(const wchar_t* source, LONG_PTR length, unsigned int flags, HLOCAL* info_handle_out);

} // namespace plugin
} // namespace orv

#endif
