#ifndef ORV_EXTRACT_FILE_INFO_HPP
#define ORV_EXTRACT_FILE_INFO_HPP

// The host interface's entry record. It lives in the core because the page
// walk fills it; the plug-in hands it to the host byte for byte.

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct fileInfo
{
    unsigned char method[8];
    std::uint32_t position;
    std::uint32_t compsize;
    std::uint32_t filesize;
    std::int32_t timestamp;
    char path[200];
    char filename[200];
    std::uint32_t crc;
};
#pragma pack(pop)

static_assert(sizeof(fileInfo) == 428, "fileInfo is a 428-byte host record");
static_assert(offsetof(fileInfo, method) == 0, "fileInfo layout");
static_assert(offsetof(fileInfo, position) == 8, "fileInfo layout");
static_assert(offsetof(fileInfo, compsize) == 12, "fileInfo layout");
static_assert(offsetof(fileInfo, filesize) == 16, "fileInfo layout");
static_assert(offsetof(fileInfo, timestamp) == 20, "fileInfo layout");
static_assert(offsetof(fileInfo, path) == 24, "fileInfo layout");
static_assert(offsetof(fileInfo, filename) == 224, "fileInfo layout");
static_assert(offsetof(fileInfo, crc) == 424, "fileInfo layout");

namespace orv {
namespace extract {

typedef std::vector<fileInfo> record_list;
typedef std::vector<std::vector<char>> data_list;

} // namespace extract
} // namespace orv

#endif
