// The listing cache and the built-entry cache: listings keyed by the file's
// name, size and last-write time and the setting they were made with, the
// least recently used dropped beyond each cache's budget.

#include "plugin/archive_cache.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <tuple>
#include <utility>

#include "plugin/file_info_w.hpp"

namespace orv {
namespace plugin {

// Both caches keep their items in a list ordered by last use, with a running byte total, and evict
// from the back. A lookup starts from make_cache_key, so a file whose size or write time has
// changed gets a different key and misses. Listings are also reached through a map of list
// iterators that must stay in step with the list, while built entries are found by walking it.
// Neither cache takes a lock, so calls must not overlap.
listing_cache listings;
built_entry_cache built_entries;

bool operator<(const cache_key& left, const cache_key& right)
{
    // Names compare by their UTF-16 units, a prefix first.
    return std::tie(left.name, left.size, left.last_write, left.all_pictures) <
           std::tie(right.name, right.size, right.last_write, right.all_pictures);
}

bool operator==(const cache_key& left, const cache_key& right)
{
    return std::tie(left.name, left.size, left.last_write, left.all_pictures) ==
           std::tie(right.name, right.size, right.last_write, right.all_pictures);
}

std::optional<cache_key> make_cache_key(const std::wstring& file_name, bool all_pictures)
{
    WIN32_FILE_ATTRIBUTE_DATA status;
    if (!GetFileAttributesExW(file_name.c_str(), GetFileExInfoStandard, &status))
        return std::nullopt;
    cache_key key;
    key.name = file_name;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    key.size = (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow;
    key.last_write = (static_cast<std::uint64_t>(status.ftLastWriteTime.dwHighDateTime) << 32) |
                     status.ftLastWriteTime.dwLowDateTime;
    key.all_pictures = all_pictures;
    return key;
}

namespace {

// What a listing holds, as near as it matters for the budget: its blocks
// and each bitmap recipe's palette (shared ones counted each time).
std::uint64_t listing_bytes(const cache_key& key, const archive_listing& listing)
{
    std::uint64_t bytes = sizeof(archive_listing) + key.name.size() * sizeof(wchar_t) +
                          listing.records.capacity() * sizeof(fileInfo) +
                          listing.recipes.capacity() * sizeof(extract::entry_recipe);
    for (const extract::entry_recipe& recipe : listing.recipes) {
        if (recipe.bitmap)
            bytes += sizeof(extract::bitmap_recipe) +
                     recipe.bitmap->builder.palette().size() * sizeof(extract::rgb_quad);
        if (recipe.held)
            bytes += recipe.held->size();
        if (recipe.unwrapping)
            bytes += sizeof(pdf::decode_plan) +
                     recipe.unwrapping->leading.size() * sizeof(pdf::decode_plan::filter_step);
    }
    return bytes;
}

} // namespace

const archive_listing* listing_cache::find(const cache_key& key)
{
    const auto found = index_.find(key);
    if (found == index_.end())
        return nullptr;
    // Splicing relinks the node without copying it, so the iterators in index_ stay valid. The
    // returned pointer holds until a store drops that listing.
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->listing;
}

void listing_cache::drop(std::list<kept>::iterator it)
{
    // The order matters: the byte count and the key live in the node that the last line destroys.
    bytes_ -= it->bytes;
    index_.erase(it->key);
    order_.erase(it);
}

void listing_cache::store(const cache_key& key, archive_listing listing)
{
    for (auto it = order_.begin(); it != order_.end();) {
        // Taken first, because drop invalidates `it`.
        const auto next = std::next(it);
        if (it->key.name == key.name)
            drop(it);
        it = next;
    }
    // Measured before the move below empties the listing.
    const std::uint64_t bytes = listing_bytes(key, listing);
    order_.push_front(kept{key, std::move(listing), bytes});
    try {
        index_.emplace(key, order_.begin());
    } catch (...) {
        // bytes_ has not grown yet, so removing the node restores a consistent state.
        order_.pop_front();
        throw;
    }
    bytes_ += bytes;
    while (bytes_ > listing_cache_budget && order_.size() > 1)
        drop(std::prev(order_.end()));
}

const std::vector<char>* built_entry_cache::find(const cache_key& key, std::size_t index)
{
    for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (it->index == index && it->key == key) {
            order_.splice(order_.begin(), order_, it);
            return &order_.front().bytes;
        }
    }
    return nullptr;
}

void built_entry_cache::store(const cache_key& key, std::size_t index, const char* bytes, std::size_t size)
{
    if (size > built_entry_cache_budget)
        return;
    // Room is made before the copy is allocated. With 40 MiB and an older 20 MiB held, a new 10
    // MiB entry would reach 70, so the older one goes and 50 remain.
    while (!order_.empty() && bytes_ + size > built_entry_cache_budget) {
        bytes_ -= order_.back().bytes.size();
        order_.pop_back();
    }
    try {
        order_.push_front(kept{key, index, std::vector<char>(bytes, bytes + size)});
    } catch (const std::bad_alloc&) {
        return; // not kept: the next request builds it again
    }
    bytes_ += size;
}

namespace {

// The pointer parameter only selects the overload by record type; its value is never used.
const fileInfo& record_as(const fileInfo& record, const fileInfo*)
{
    return record;
}

fileInfoW record_as(const fileInfo& record, const fileInfoW*)
{
    return wide_record(record);
}

template <class Record>
bool make_block(const extract::record_list& records, HLOCAL* info_handle_out)
{
    const std::size_t record_size = sizeof(Record);
    // Keeps the product below from wrapping, the extra record included. With 100-byte records and
    // a 32-bit size_t, at most 42949670 records pass, giving 4294967100 bytes.
    if (records.size() >= std::numeric_limits<std::size_t>::max() / record_size - 1)
        return false;
    const std::size_t block_size = (records.size() + 1) * record_size;

    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, block_size);
    if (!block)
        return false;
    Record* const into = static_cast<Record*>(LocalLock(block));
    if (!into) {
        LocalFree(block);
        return false;
    }
    // The loop fills all records but the last, which stays zero and marks the end: file_info stops
    // at an empty method.
    std::memset(into, 0, block_size);
    for (std::size_t i = 0; i < records.size(); ++i)
        into[i] = record_as(records[i], into);
    LocalUnlock(block);
    *info_handle_out = block;
    return true;
}

} // namespace

bool make_info_block(const extract::record_list& records, record_form form, HLOCAL* info_handle_out)
{
    return form == record_form::wide ? make_block<fileInfoW>(records, info_handle_out)
                                     : make_block<fileInfo>(records, info_handle_out);
}

} // namespace plugin
} // namespace orv
