// Listings of files, kept so that the host's usual sequence (list once,
// then fetch each entry) parses a PDF once, and the entries built last.

#ifndef ORV_PLUGIN_ARCHIVE_CACHE_HPP
#define ORV_PLUGIN_ARCHIVE_CACHE_HPP

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "extract/entry_recipe.hpp"
#include "extract/file_info.hpp"
#include "pdf/document/byte_source.hpp"
#include "plugin/host_name.hpp"

namespace orv {
namespace plugin {

// One listed PDF: recipes[i] makes the bytes of records[i] again from the
// file, whose listed bytes start at `start`.
struct archive_listing
{
    extract::record_list records;
    extract::recipe_list recipes;
    std::uint64_t start = 0;
};

// A file as the host named it (no case folding, no normalisation; in wide
// characters, so that the ANSI and the wide exports share listings), its size
// and its last-write time: a file that changes is listed again. The every-
// picture setting is part of it, unlike the duplicate setting: a user turns
// it on to open again a file that showed no pictures, and expects them.
struct cache_key
{
    std::wstring name;
    std::uint64_t size = 0;
    std::uint64_t last_write = 0;
    bool all_pictures = false;
};

bool operator<(const cache_key& left, const cache_key& right);
bool operator==(const cache_key& left, const cache_key& right);

// The key for a file listed with `all_pictures`; nothing when the file's
// state cannot be queried, so that no listing is ever stored under an
// undefined one.
std::optional<cache_key> make_cache_key(const std::wstring& file_name, bool all_pictures);

// Listings kept within a byte budget, the least recently used going first.
// A viewer lists file after file for hours; each listing is small (records
// and recipes), but they add up in a 32-bit host. 64 MiB holds the listings
// of a few hundred books; a dropped listing is simply made again.
constexpr std::uint64_t listing_cache_budget = 64u * 1024u * 1024u;

class listing_cache
{
public:
    // The listing of `key`, now the most recently used; null when none.
    const archive_listing* find(const cache_key& key);
    // Keeps the listing as the most recently used, in place of any other of
    // the same file name (an older state of the file), then drops the least
    // recently used ones beyond the budget; the newest stays even alone.
    void store(const cache_key& key, archive_listing listing);

private:
    struct kept
    {
        cache_key key;
        archive_listing listing;
        std::uint64_t bytes;
    };
    void drop(std::list<kept>::iterator it);

    std::list<kept> order_; // most recently used first
    std::map<cache_key, std::list<kept>::iterator> index_;
    std::uint64_t bytes_ = 0;
};

extern listing_cache listings;

// Entries built last, so that a host asking for a picture again (to show it
// after its thumbnail, or going back a page) does not wait for a second
// decode. Only built bitmaps are kept: a JPEG entry is one read of the file.
// 64 MiB holds two A4 colour pages at 300 dpi and many smaller pictures, a
// small share of a 32-bit host's 2 GiB.
constexpr std::uint64_t built_entry_cache_budget = 64u * 1024u * 1024u;

class built_entry_cache
{
public:
    // The bytes of entry `index` of the listing of `key`; null when not kept.
    const std::vector<char>* find(const cache_key& key, std::size_t index);
    // Keeps a copy (nothing when it is larger than the budget), the least
    // recently built going first.
    void store(const cache_key& key, std::size_t index, const char* bytes, std::size_t size);

private:
    struct kept
    {
        cache_key key;
        std::size_t index;
        std::vector<char> bytes;
    };
    std::list<kept> order_; // most recently used first
    std::uint64_t bytes_ = 0;
};

extern built_entry_cache built_entries;

// Which records a host's block holds: the ANSI exports' or the wide ones'.
enum class record_form
{
    ansi,
    wide
};

// The entry list block the host receives: the records in `form` and one
// record of zero bytes, in a movable local block. False, with
// *info_handle_out left alone, when no block can be had.
bool make_info_block(const extract::record_list& records, record_form form, HLOCAL* info_handle_out);

// The PDF bytes a listing is asked for. A memory image is all there; a
// file is opened for its size and the start the trace shows, and mapped
// (or read through windows) only when it must be listed, since a cached
// listing never reads it (mapping costs several times what opening does).
class listing_input
{
public:
    virtual ~listing_input() = default;
    virtual std::uint32_t size() const = 0;
    // The first min(size, traced_bytes) bytes.
    virtual const char* head() const = 0;
    // All of them, in memory or read through windows.
    virtual const pdf::byte_source* source() = 0;
    // Where they start in the file (0 for a memory image).
    virtual std::uint64_t start() const = 0;
};

// Trace lines show at most this many bytes of a PDF or of a name.
constexpr std::uint32_t traced_bytes = 1024;

// Lists the input, from the cache when `file_name` is given and its key is
// cached; stores a fresh listing of a named file in the cache. The block
// holds records in `form`. A named file's key goes to `key_out`, if given,
// when the call succeeds.
int GetArchiveInfoImp(listing_input& input, HLOCAL* info_handle_out, const host_name* file_name,
                      record_form form, std::optional<cache_key>* key_out = nullptr);

} // namespace plugin
} // namespace orv

#endif
