// The entry record of the wide-character exports: the ANSI record with its
// two names in UTF-16 and its time as wide as a pointer.

#ifndef ORV_PLUGIN_FILE_INFO_W_HPP
#define ORV_PLUGIN_FILE_INFO_W_HPP

#include <cstddef>

#include <windows.h>

#include "extract/file_info.hpp"

#pragma pack(push, 1)
struct fileInfoW
{
    unsigned char method[8];
    ULONG_PTR position;
    ULONG_PTR compsize;
    ULONG_PTR filesize;
    ULONG_PTR timestamp;
    WCHAR path[200];
    WCHAR filename[200];
    unsigned long crc;
#if defined(_WIN64)
    // Hosts step through the block in records of 848 bytes, as the ANSI
    // record is padded from 444 to 448.
    unsigned char padding[4];
#endif
};
#pragma pack(pop)

namespace orv {
namespace plugin {

constexpr extract::file_info_layout file_info_w_layout_32 = {828, 8, 12, 16, 20, 24, 424, 824};
constexpr extract::file_info_layout file_info_w_layout_64 = {848, 8, 16, 24, 32, 40, 440, 840};
#if defined(_WIN64)
constexpr extract::file_info_layout host_file_info_w_layout = file_info_w_layout_64;
#else
constexpr extract::file_info_layout host_file_info_w_layout = file_info_w_layout_32;
#endif

// The wide record of the same entry; the names are ASCII or in the ANSI
// code page, as the listing writes them.
fileInfoW wide_record(const fileInfo& record);

} // namespace plugin
} // namespace orv

static_assert(sizeof(fileInfoW) == orv::plugin::host_file_info_w_layout.size, "fileInfoW size");
static_assert(offsetof(fileInfoW, method) == 0, "fileInfoW layout");
static_assert(offsetof(fileInfoW, position) == orv::plugin::host_file_info_w_layout.position, "fileInfoW layout");
static_assert(offsetof(fileInfoW, compsize) == orv::plugin::host_file_info_w_layout.compsize, "fileInfoW layout");
static_assert(offsetof(fileInfoW, filesize) == orv::plugin::host_file_info_w_layout.filesize, "fileInfoW layout");
static_assert(offsetof(fileInfoW, timestamp) == orv::plugin::host_file_info_w_layout.timestamp,
              "fileInfoW layout");
static_assert(offsetof(fileInfoW, path) == orv::plugin::host_file_info_w_layout.path, "fileInfoW layout");
static_assert(offsetof(fileInfoW, filename) == orv::plugin::host_file_info_w_layout.filename, "fileInfoW layout");
static_assert(offsetof(fileInfoW, crc) == orv::plugin::host_file_info_w_layout.crc, "fileInfoW layout");

#endif
