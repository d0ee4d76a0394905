#ifndef ORV_PLUGIN_ARCHIVE_CACHE_HPP
#define ORV_PLUGIN_ARCHIVE_CACHE_HPP

// Listings of files, kept for the library's lifetime so that the host's
// usual sequence (list once, then fetch each entry) parses a PDF once.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <windows.h>

#include "extract/file_info.hpp"

namespace orv {
namespace plugin {

// One extracted PDF: data[i] holds the bytes of records[i]. The buffers are
// copies, so a listing outlives the mapping it was made from.
struct archive_listing
{
    extract::record_list records;
    extract::data_list data;
};

// A file as the host named it (no case folding, no normalisation) and its
// size at the time: a file that grows or shrinks is listed again.
struct cache_key
{
    std::string name;
    std::uint32_t size;
};

bool operator<(const cache_key& left, const cache_key& right);

typedef std::map<cache_key, archive_listing> archive_cache_map;

// Never shrinks: there is no eviction until the library is unloaded.
extern archive_cache_map archive_cache;

// The key for a file; nothing when the file's size cannot be queried, so
// that no listing is ever stored under an undefined size.
std::optional<cache_key> make_cache_key(const char* file_name);

// The entry list block the host receives: the records and one record of
// zero bytes, in a movable local block. False, with *info_handle_out left
// alone, when no block can be had.
bool make_info_block(const extract::record_list& records, HLOCAL* info_handle_out);

// The PDF bytes a listing is asked for. A memory image is all there; a
// file is opened for its size and the start the trace shows, and mapped
// only when it must be extracted, since a cached listing never reads it
// (mapping costs several times what opening does).
class listing_input
{
public:
    virtual ~listing_input() = default;
    virtual std::uint32_t size() const = 0;
    // The first min(size, traced_bytes) bytes.
    virtual const char* head() const = 0;
    // All of them; null when a file can no longer be mapped.
    virtual const char* bytes() = 0;
};

// Trace lines show at most this many bytes of a PDF or of a name.
constexpr std::uint32_t traced_bytes = 1024;

// Lists the input, from the cache when `file_name` is given and its key is
// cached; stores a fresh listing of a named file in the cache.
int GetArchiveInfoImp(listing_input& input, HLOCAL* info_handle_out, const char* file_name);

} // namespace plugin
} // namespace orv

#endif
