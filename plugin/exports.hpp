// The host interface of an archive plug-in ("00AM"). The library exports
// these under their plain names (tobri.def); a host finds them with
// GetProcAddress and calls them with the system calling convention.
//
// The forms ending in W take names in UTF-16 and hand out records whose
// names are UTF-16 (fileInfoW); they behave exactly as the ANSI forms, which
// take names in the ANSI code page, and the two share listings.
//
// The 64-bit interface (tobri--.sph) widens exactly the arguments that carry
// a size, an offset, a position or a host value to pointer size: LONG_PTR
// and ULONG_PTR are long and unsigned long in a 32-bit build, as before, and
// 64-bit wide in a 64-bit one.

#ifndef ORV_PLUGIN_EXPORTS_HPP
#define ORV_PLUGIN_EXPORTS_HPP

#include <windows.h>

#include "extract/file_info.hpp"
#include "plugin/file_info_w.hpp"

extern "C" {

int WINAPI GetPluginInfo(int index, char* buffer, int buffer_length);
int WINAPI IsSupported(const char* file_name, ULONG_PTR header_or_handle);
int WINAPI GetArchiveInfo(const char* source, LONG_PTR length, unsigned int flags,
                          HLOCAL* info_handle_out);
int WINAPI GetFileInfo(const char* source, LONG_PTR length, const char* entry_name,
                       unsigned int flags, fileInfo* info_out);
int WINAPI GetFile(const char* source, LONG_PTR position, char* destination, unsigned int flags,
                   FARPROC progress_callback, LONG_PTR user_data);
int WINAPI ConfigurationDlg(HWND parent_window, int dialog_kind);

int WINAPI GetPluginInfoW(int index, wchar_t* buffer, int buffer_length);
int WINAPI IsSupportedW(const wchar_t* file_name, ULONG_PTR header_or_handle);
int WINAPI GetArchiveInfoW(const wchar_t* source, LONG_PTR length, unsigned int flags,
                           HLOCAL* info_handle_out);
int WINAPI GetFileInfoW(const wchar_t* source, LONG_PTR length, const wchar_t* entry_name,
                        unsigned int flags, fileInfoW* info_out);
int WINAPI GetFileW(const wchar_t* source, LONG_PTR position, wchar_t* destination, unsigned int flags,
                    FARPROC progress_callback, LONG_PTR user_data);

} // extern "C"

namespace orv {
namespace plugin {

// Pointer types of the exports, for programs that load the library.
typedef int(WINAPI* get_plugin_info_fn)(int, char*, int);
typedef int(WINAPI* is_supported_fn)(const char*, ULONG_PTR);
typedef int(WINAPI* get_archive_info_fn)(const char*, LONG_PTR, unsigned int, HLOCAL*);
typedef int(WINAPI* get_file_info_fn)(const char*, LONG_PTR, const char*, unsigned int, fileInfo*);
typedef int(WINAPI* get_file_fn)(const char*, LONG_PTR, char*, unsigned int, FARPROC, LONG_PTR);
typedef int(WINAPI* configuration_dlg_fn)(HWND, int);
typedef int(WINAPI* get_plugin_info_w_fn)(int, wchar_t*, int);
typedef int(WINAPI* is_supported_w_fn)(const wchar_t*, ULONG_PTR);
typedef int(WINAPI* get_archive_info_w_fn)(const wchar_t*, LONG_PTR, unsigned int, HLOCAL*);
typedef int(WINAPI* get_file_info_w_fn)(const wchar_t*, LONG_PTR, const wchar_t*, unsigned int, fileInfoW*);
typedef int(WINAPI* get_file_w_fn)(const wchar_t*, LONG_PTR, wchar_t*, unsigned int, FARPROC, LONG_PTR);

// Result codes of the listing and extraction exports.
const int result_success = 0;
const int result_cancelled = 1;
// The data is not what its format says: a PDF that cannot be listed, or a
// picture listed without decoding (every picture listed) that cannot be.
const int result_broken_data = 3;
const int result_out_of_memory = 4;
const int result_failure = 8;
const int result_not_provided = -1;

// Fields of the flag word.
inline unsigned int source_type(unsigned int flags)
{
    return flags & 7;
}
inline unsigned int destination_type(unsigned int flags)
{
    return (flags >> 8) & 7;
}
const unsigned int source_file = 0;
const unsigned int source_memory = 1;
const unsigned int destination_directory = 0;
const unsigned int destination_memory = 1;
const unsigned int flag_ignore_case = 0x80;

} // namespace plugin
} // namespace orv

#endif
