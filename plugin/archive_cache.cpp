#include "plugin/archive_cache.hpp"

#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <tuple>

namespace orv {
namespace plugin {

archive_cache_map archive_cache;

bool operator<(const cache_key& left, const cache_key& right)
{
    // std::string compares its bytes as unsigned char, a prefix first.
    return std::tie(left.name, left.size) < std::tie(right.name, right.size);
}

std::optional<cache_key> make_cache_key(const char* file_name)
{
    struct stat status;
    if (!file_name || ::stat(file_name, &status) != 0)
        return std::nullopt;
    return cache_key{file_name, static_cast<std::uint32_t>(status.st_size)};
}

bool make_info_block(const extract::record_list& records, HLOCAL* info_handle_out)
{
    const std::size_t record_size = sizeof(fileInfo);
    if (records.size() >= std::numeric_limits<std::size_t>::max() / record_size - 1)
        return false;
    const std::size_t block_size = (records.size() + 1) * record_size;

    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, block_size);
    if (!block)
        return false;
    void* bytes = LocalLock(block);
    if (!bytes) {
        LocalFree(block);
        return false;
    }
    std::memset(bytes, 0, block_size);
    if (!records.empty())
        std::memcpy(bytes, records.data(), records.size() * record_size);
    LocalUnlock(block);
    *info_handle_out = block;
    return true;
}

} // namespace plugin
} // namespace orv
