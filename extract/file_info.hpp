// The host interface's entry record. It lives in the core because the page
// walk fills it; the plug-in hands it to the host byte for byte.
//
// 64-bit hosts speak the same interface with wider numbers: the four
// numeric fields grow to 8 bytes and the record ends on a multiple of 8, so
// it is 448 bytes instead of 428. Everything else is the same record, and
// every build but the 64-bit Windows one (the native core included) keeps
// the 32-bit layout.

#ifndef ORV_EXTRACT_FILE_INFO_HPP
#define ORV_EXTRACT_FILE_INFO_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(_WIN64)
typedef std::uint64_t file_info_number;
typedef std::uint64_t file_info_time;
#else
typedef std::uint32_t file_info_number;
typedef std::int32_t file_info_time;
#endif

#pragma pack(push, 1)
struct fileInfo
{
    unsigned char method[8];
    file_info_number position;
    file_info_number compsize;
    file_info_number filesize;
    file_info_time timestamp;
    char path[200];
    char filename[200];
    std::uint32_t crc;
#if defined(_WIN64)
    unsigned char padding[4];
#endif
};
#pragma pack(pop)

namespace orv {
namespace extract {

// Where the host expects each field.
struct file_info_layout
{
    std::size_t size, position, compsize, filesize, timestamp, path, filename, crc;
};
constexpr file_info_layout file_info_layout_32 = {428, 8, 12, 16, 20, 24, 224, 424};
constexpr file_info_layout file_info_layout_64 = {448, 8, 16, 24, 32, 40, 240, 440};
#if defined(_WIN64)
constexpr file_info_layout host_file_info_layout = file_info_layout_64;
#else
constexpr file_info_layout host_file_info_layout = file_info_layout_32;
#endif

} // namespace extract
} // namespace orv

static_assert(sizeof(fileInfo) == orv::extract::host_file_info_layout.size, "fileInfo size");
static_assert(offsetof(fileInfo, method) == 0, "fileInfo layout");
static_assert(offsetof(fileInfo, position) == orv::extract::host_file_info_layout.position, "fileInfo layout");
static_assert(offsetof(fileInfo, compsize) == orv::extract::host_file_info_layout.compsize, "fileInfo layout");
static_assert(offsetof(fileInfo, filesize) == orv::extract::host_file_info_layout.filesize, "fileInfo layout");
static_assert(offsetof(fileInfo, timestamp) == orv::extract::host_file_info_layout.timestamp, "fileInfo layout");
static_assert(offsetof(fileInfo, path) == orv::extract::host_file_info_layout.path, "fileInfo layout");
static_assert(offsetof(fileInfo, filename) == orv::extract::host_file_info_layout.filename, "fileInfo layout");
static_assert(offsetof(fileInfo, crc) == orv::extract::host_file_info_layout.crc, "fileInfo layout");

namespace orv {
namespace extract {

typedef std::vector<fileInfo> record_list;

} // namespace extract
} // namespace orv

#endif
