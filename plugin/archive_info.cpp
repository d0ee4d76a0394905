// The two listing exports and the routine behind them.

#include "plugin/archive_cache.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include "extract/extract_images.hpp"
#include "plugin/export_lock.hpp"
#include "plugin/file_read.hpp"
#include "plugin/exports.hpp"
#include "plugin/file_name.h"
#include "plugin/state.hpp"
#include "plugin/trace.hpp"

namespace orv {
namespace plugin {

namespace {

namespace bip = boost::interprocess;

// The GetArchiveInfo and GetFileInfo call lines show the start of the
// source: a memory image's bytes, or for a file the first `length`
// characters of its name (with the usual start offset 0, nothing). Other
// source types show nothing, as nobody knows what `source` points to then.
// The bound is compared unsigned at full width: a negative length counts as
// huge, and a 64-bit length never wraps into a small one.
bytes_field source_bytes(const char* source, LONG_PTR length, unsigned int flags)
{
    if (!source)
        return bytes_field{nullptr, 0};
    const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(length), traced_bytes);
    switch (source_type(flags)) {
    case source_memory:
        return bytes_field{source, limit};
    case source_file:
        return bytes_field{source, strnlen(source, limit)};
    default:
        return bytes_field{nullptr, 0};
    }
}

class memory_input : public listing_input
{
public:
    memory_input(const char* begin, std::uint32_t size) : begin_(begin), size_(size), source_(begin, begin + size)
    {
    }
    std::uint32_t size() const override { return size_; }
    const char* head() const override { return begin_; }
    const pdf::byte_source* source() override { return &source_; }
    std::uint64_t start() const override { return 0; }

private:
    const char* begin_;
    std::uint32_t size_;
    pdf::memory_source source_;
};

// A file mapped whole takes as much address space as it is large, and the
// largest free block of a 32-bit host that shows pictures is a few hundred
// megabytes: a larger file is read a window at a time (64 MiB at most, see
// pdf::window_sizes), and one up to that size is mapped, which costs no
// more. A 64-bit host has the room to map any file.
#if defined(_WIN64)
constexpr std::uint64_t max_mapped_file_bytes = UINT64_MAX;
#else
constexpr std::uint64_t max_mapped_file_bytes = 64u * 1024u * 1024u;
#endif

// The file from `offset` to its end, read as the listing asks.
class file_window_source : public pdf::byte_source
{
public:
    file_window_source(HANDLE file, std::uint64_t offset, std::uint32_t size)
        : file_(file), offset_(offset), size_(size)
    {
    }
    std::uint64_t size() const override { return size_; }
    const char* bytes() const override { return nullptr; }
    void read(std::uint64_t offset, char* into, std::size_t count) const override
    {
        if (!read_at(file_, offset_ + offset, into, count))
            throw pdf::read_error("The file cannot be read.");
    }

private:
    HANDLE file_;
    std::uint64_t offset_;
    std::uint32_t size_;
};

// The file from `offset` to its end. Opening it and reading its start is
// all a cached listing needs; the mapping (or the window source) comes on
// the first call of source().
class file_input : public listing_input
{
public:
    file_input(std::uint64_t offset, std::uint32_t size, bip::file_mapping file, std::vector<char> head)
        : offset_(offset), size_(size), file_(std::move(file)), head_(std::move(head))
    {
    }
    std::uint32_t size() const override { return size_; }
    const char* head() const override { return head_.data(); }
    const pdf::byte_source* source() override
    {
        if (!source_ && size_ <= max_mapped_file_bytes) {
            try {
                bip::mapped_region(file_, bip::read_only, static_cast<bip::offset_t>(offset_), size_)
                    .swap(region_);
                const char* begin = static_cast<const char*>(region_.get_address());
                source_.reset(new pdf::memory_source(begin, begin + size_));
            } catch (const bip::interprocess_exception&) {
                // No block that large is free: read through windows.
            }
        }
        if (!source_)
            source_.reset(new file_window_source(static_cast<HANDLE>(file_.get_mapping_handle().handle),
                                                 offset_, size_));
        return source_.get();
    }
    std::uint64_t start() const override { return offset_; }

private:
    std::uint64_t offset_;
    std::uint32_t size_;
    bip::file_mapping file_;
    std::vector<char> head_;
    bip::mapped_region region_;
    std::unique_ptr<pdf::byte_source> source_;
};

// Lists the file from `offset` to its end. A file that cannot be opened,
// read or mapped (missing, a folder, empty, offset at or past its end)
// ends the call with 8: the host gets a result code, not a message about
// the file.
int list_file(const char* file_name, LONG_PTR offset, HLOCAL* info_handle_out)
{
    if (!file_name || offset < 0)
        return result_failure;

    bip::file_mapping file;
    try {
        bip::file_mapping(file_name, bip::read_only).swap(file);
    } catch (const std::exception&) {
        return result_failure;
    }
    const HANDLE handle = static_cast<HANDLE>(file.get_mapping_handle().handle);
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(handle, &file_size) || file_size.QuadPart <= offset ||
        file_size.QuadPart - offset > std::numeric_limits<std::uint32_t>::max())
        return result_failure;
    const std::uint32_t size = static_cast<std::uint32_t>(file_size.QuadPart - offset);

    std::vector<char> head(std::min(size, traced_bytes));
    if (!read_at(handle, static_cast<std::uint64_t>(offset), head.data(), head.size()))
        return result_failure;
    file_input input(static_cast<std::uint64_t>(offset), size, std::move(file), std::move(head));
    return GetArchiveInfoImp(input, info_handle_out, file_name);
}

int list_memory(const char* source, LONG_PTR length, HLOCAL* info_handle_out)
{
    // A negative size or a missing image would send the extraction through
    // memory the host never gave us. The listing measures its range in 32
    // bits, as a mapped file does: a larger 64-bit image is refused rather
    // than read cut short.
    if (length < 0 || (!source && length > 0) ||
        static_cast<std::uint64_t>(length) > std::numeric_limits<std::uint32_t>::max())
        return result_failure;
    memory_input input(source, static_cast<std::uint32_t>(length));
    return GetArchiveInfoImp(input, info_handle_out, nullptr);
}

int compare_names(const char* left, const char* right, bool ignore_case)
{
    return ignore_case ? lstrcmpiA(left, right) : lstrcmpA(left, right);
}

} // namespace

namespace {

// Tells the user and the host that the listing found no memory. Nothing is
// cached: a later call, with memory free again, lists the file anew.
int out_of_memory()
{
    const export_unlock unlocked;
    MessageBoxA(nullptr, extract::out_of_memory_message, TOBRI_PLUGIN_FILE_NAME, MB_OK);
    return result_out_of_memory;
}

} // namespace

int GetArchiveInfoImp(listing_input& input, HLOCAL* info_handle_out, const char* file_name)
{
    const std::uint32_t size = input.size();
    trace << "GetArchiveInfoImp(" << bytes_field{input.head(), std::min(size, traced_bytes)} << "," << size
          << "," << pointer_field{info_handle_out} << "," << text_field{file_name} << ")" << std::endl;

    // The block goes to the host only once everything else has worked, so a
    // failure later on never leaves the host a block nobody frees.
    HLOCAL block = nullptr;
    // Read once: the settings dialog may change it while the file is listed.
    const bool every_picture = all_pictures;
    try {
        if (file_name) {
            trace << "GetArchiveInfoImp - Filename specified: check cache" << std::endl;
            const std::optional<cache_key> key = make_cache_key(file_name, every_picture);
            if (!key)
                return result_failure;
            if (const archive_listing* cached = listings.find(*key)) {
                if (info_handle_out && !make_info_block(cached->records, info_handle_out))
                    return out_of_memory();
                return result_success;
            }
        }

        const pdf::byte_source* const source = input.source();

        archive_listing listing;
        listing.start = input.start();
        extract::extract_options options;
        options.duplicate = duplicate;
        options.all_pictures = every_picture;
        extract::extract_images(listing.records, listing.recipes, *source, options);

        if (info_handle_out && !make_info_block(listing.records, &block))
            return out_of_memory();

        if (file_name) {
            trace << "GetArchiveInfoImp - Filename specified: set cache" << std::endl;
            const std::optional<cache_key> key = make_cache_key(file_name, every_picture);
            if (!key) {
                if (block)
                    LocalFree(block);
                return result_failure;
            }
            // The lists grew by doubling; the cache keeps them, so without
            // the slack.
            listing.records.shrink_to_fit();
            listing.recipes.shrink_to_fit();
            listings.store(*key, std::move(listing));
        }
        if (info_handle_out)
            *info_handle_out = block;
        return result_success;
    } catch (const std::bad_alloc&) {
        if (block)
            LocalFree(block);
        return out_of_memory();
    } catch (const std::exception& error) {
        if (block)
            LocalFree(block);
        const export_unlock unlocked;
        MessageBoxA(nullptr, error.what(), TOBRI_PLUGIN_FILE_NAME, MB_OK);
        return result_broken_data;
    } catch (...) {
        if (block)
            LocalFree(block);
        return result_broken_data;
    }
}

} // namespace plugin
} // namespace orv

using namespace orv::plugin;

extern "C" int WINAPI GetArchiveInfo(const char* source, LONG_PTR length, unsigned int flags,
                                     HLOCAL* info_handle_out)
{
    int result = result_failure;
    try {
        const export_lock lock;
        trace << "GetArchiveInfo(" << source_bytes(source, length, flags) << "," << length << ","
              << hex8_field{flags} << "," << pointer_field{info_handle_out} << ")" << std::endl;

        switch (source_type(flags)) {
        case source_memory:
            trace << "Memory" << std::endl;
            result = list_memory(source, length, info_handle_out);
            break;
        case source_file:
            trace << "File" << std::endl;
            result = list_file(source, length, info_handle_out);
            break;
        default:
            result = result_failure;
            break;
        }
    } catch (...) {
        result = result_failure;
    }
    // A host that reads its handle after a failure finds no stale block.
    if (result != result_success && info_handle_out)
        *info_handle_out = nullptr;
    return result;
}

extern "C" int WINAPI GetFileInfo(const char* source, LONG_PTR length, const char* entry_name,
                                  unsigned int flags, fileInfo* info_out)
{
    try {
        const export_lock lock;
        const bool ignore_case = (flags & flag_ignore_case) != 0;
        trace << "GetFileInfo(" << source_bytes(source, length, flags) << "," << length << ","
              << text_field{entry_name} << "," << hex8_field{flags} << "," << pointer_field{info_out}
              << ")" << std::endl;
        trace << (ignore_case ? "Case-insensitive" : "Case-sensitive") << std::endl;
        if (source_type(flags) == source_file)
            trace << "File" << std::endl;
        else if (source_type(flags) == source_memory)
            trace << "Memory" << std::endl;

        HLOCAL block = nullptr;
        if (GetArchiveInfo(source, length, source_type(flags), &block) != result_success || !block)
            return result_failure;

        int result = result_failure;
        const fileInfo* records = static_cast<const fileInfo*>(LocalLock(block));
        if (records && entry_name && info_out) {
            const std::size_t count = LocalSize(block) / sizeof(fileInfo);
            for (std::size_t i = 0; i < count && records[i].method[0] != 0; ++i) {
                if (compare_names(records[i].filename, entry_name, ignore_case) == 0) {
                    std::memcpy(info_out, &records[i], sizeof(fileInfo));
                    result = result_success;
                    break;
                }
            }
        }
        if (records)
            LocalUnlock(block);
        LocalFree(block);
        return result;
    } catch (...) {
        return result_failure;
    }
}
