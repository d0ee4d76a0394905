// The two listing exports in both widths and the routine behind them.

#include "plugin/archive_info.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <boost/interprocess/mapped_region.hpp>

#include "extract/extract_images.hpp"
#include "plugin/archive_cache.hpp"
#include "plugin/export_lock.hpp"
#include "plugin/file_read.hpp"
#include "plugin/exports.hpp"
#include "plugin/file_info_w.hpp"
#include "plugin/state.hpp"
#include "plugin/trace.hpp"
#include "plugin/user_message.hpp"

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
template <class Char>
bytes_field source_bytes(const Char* source, const std::optional<host_name>& name, LONG_PTR length,
                         unsigned int flags)
{
    if (!source)
        return bytes_field{nullptr, 0};
    const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(length), traced_bytes);
    switch (source_type(flags)) {
    case source_memory:
        return bytes_field{reinterpret_cast<const char*>(source), limit};
    case source_file:
        return bytes_field{name->shown.data(), std::min(name->shown.size(), limit)};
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

// A range of a mapped file, unmapped when it goes.
class mapped_view : public pdf::byte_view
{
public:
    mapped_view(const void* base, const char* data) : base_(base), data_(data) {}
    ~mapped_view() override { UnmapViewOfFile(base_); }
    const char* data() const override { return data_; }

private:
    const void* base_;
    const char* data_;
};

// The file from `offset` to its end, read as the listing asks, and mapped a
// picture's range at a time for the check of its data: a view of a few
// megabytes fits where the whole file does not, and its pages come from
// the system's cache without a copy.
class file_window_source : public pdf::byte_source
{
public:
    file_window_source(HANDLE file, std::uint64_t offset, std::uint32_t size)
        : file_(file), offset_(offset), size_(size),
          mapping_(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr))
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        granularity_ = system.dwAllocationGranularity;
    }
    std::uint64_t size() const override { return size_; }
    const char* bytes() const override { return nullptr; }
    void read(std::uint64_t offset, char* into, std::size_t count) const override
    {
        if (!read_at(file_, offset_ + offset, into, count))
            throw pdf::read_error("The file cannot be read.");
    }
    std::unique_ptr<pdf::byte_view> view(std::uint64_t offset, std::size_t count) const override
    {
        if (!mapping_ || count == 0)
            return nullptr;
        // A view starts on a multiple of the allocation granularity.
        const std::uint64_t at = offset_ + offset;
        const std::uint64_t start = at - at % granularity_;
        const std::uint64_t length = at - start + count;
        if (length > std::numeric_limits<SIZE_T>::max())
            return nullptr;
        const void* base = MapViewOfFile(mapping_.get(), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                         static_cast<DWORD>(start), static_cast<SIZE_T>(length));
        if (!base)
            return nullptr;
        std::unique_ptr<pdf::byte_view> mapped;
        try {
            mapped.reset(new mapped_view(base, static_cast<const char*>(base) + (at - start)));
        } catch (...) {
            UnmapViewOfFile(base);
            throw;
        }
        return mapped;
    }

private:
    HANDLE file_;
    std::uint64_t offset_;
    std::uint32_t size_;
    file_handle mapping_; // null when the file cannot be mapped: read instead
    std::uint64_t granularity_;
};

// An open file as the mapping takes it: boost's own file_mapping opens
// files by ANSI names only.
struct mappable_file
{
    HANDLE file;
    bip::mapping_handle_t get_mapping_handle() const { return bip::ipcdetail::mapping_handle_from_file_handle(file); }
};

// The file from `offset` to its end. Opening it and reading its start is
// all a cached listing needs; the mapping (or the window source) comes on
// the first call of source().
class file_input : public listing_input
{
public:
    file_input(std::uint64_t offset, std::uint32_t size, file_handle file, std::vector<char> head)
        : offset_(offset), size_(size), file_(std::move(file)), head_(std::move(head))
    {
    }
    std::uint32_t size() const override { return size_; }
    const char* head() const override { return head_.data(); }
    const pdf::byte_source* source() override
    {
        if (!source_ && size_ <= max_mapped_file_bytes) {
            try {
                bip::mapped_region(mappable_file{file_.get()}, bip::read_only,
                                   static_cast<bip::offset_t>(offset_), size_)
                    .swap(region_);
                const char* begin = static_cast<const char*>(region_.get_address());
                source_.reset(new pdf::memory_source(begin, begin + size_));
            } catch (const bip::interprocess_exception&) {
                // No block that large is free: read through windows.
            }
        }
        if (!source_)
            source_.reset(new file_window_source(file_.get(), offset_, size_));
        return source_.get();
    }
    std::uint64_t start() const override { return offset_; }
    // The file, for a caller that reads it on; the input is done with.
    file_handle take_file()
    {
        source_.reset();
        bip::mapped_region().swap(region_);
        return std::move(file_);
    }

private:
    std::uint64_t offset_;
    std::uint32_t size_;
    file_handle file_;
    std::vector<char> head_;
    bip::mapped_region region_;
    std::unique_ptr<pdf::byte_source> source_;
};

// Lists the file from `offset` to its end. A file that cannot be opened,
// read or mapped (missing, a folder, empty, offset at or past its end)
// ends the call with 8: the host gets a result code, not a message about
// the file.
int list_file(const std::optional<host_name>& file_name, LONG_PTR offset, HLOCAL* info_handle_out,
              record_form form, listed_file* listed)
{
    if (!file_name || offset < 0)
        return result_failure;

    file_handle file = open_for_reading(file_name->wide);
    if (!file)
        return result_failure;
    const HANDLE handle = file.get();
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(handle, &file_size) || file_size.QuadPart <= offset ||
        file_size.QuadPart - offset > std::numeric_limits<std::uint32_t>::max())
        return result_failure;
    const std::uint32_t size = static_cast<std::uint32_t>(file_size.QuadPart - offset);

    std::vector<char> head(std::min(size, traced_bytes));
    if (!read_at(handle, static_cast<std::uint64_t>(offset), head.data(), head.size()))
        return result_failure;
    file_input input(static_cast<std::uint64_t>(offset), size, std::move(file), std::move(head));
    std::optional<cache_key> key;
    const int result = GetArchiveInfoImp(input, info_handle_out, &*file_name, form, listed ? &key : nullptr);
    if (listed && result == result_success) {
        listed->file = input.take_file();
        listed->key = std::move(key);
    }
    return result;
}

int list_memory(const char* source, LONG_PTR length, HLOCAL* info_handle_out, record_form form)
{
    // A negative size or a missing image would send the extraction through
    // memory the host never gave us. The listing measures its range in 32
    // bits, as a mapped file does: a larger 64-bit image is refused rather
    // than read cut short.
    if (length < 0 || (!source && length > 0) ||
        static_cast<std::uint64_t>(length) > std::numeric_limits<std::uint32_t>::max())
        return result_failure;
    memory_input input(source, static_cast<std::uint32_t>(length));
    return GetArchiveInfoImp(input, info_handle_out, nullptr, form);
}

int compare_names(const char* left, const char* right, bool ignore_case)
{
    return ignore_case ? lstrcmpiA(left, right) : lstrcmpA(left, right);
}

int compare_names(const wchar_t* left, const wchar_t* right, bool ignore_case)
{
    return ignore_case ? lstrcmpiW(left, right) : lstrcmpW(left, right);
}

record_form form_of(const char*)
{
    return record_form::ansi;
}

record_form form_of(const wchar_t*)
{
    return record_form::wide;
}

} // namespace

namespace {

// Tells the user and the host that the listing found no memory. Nothing is
// cached: a later call, with memory free again, lists the file anew.
int out_of_memory()
{
    tell_user(extract::out_of_memory_message);
    return result_out_of_memory;
}

} // namespace

int GetArchiveInfoImp(listing_input& input, HLOCAL* info_handle_out, const host_name* file_name,
                      record_form form, std::optional<cache_key>* key_out)
{
    const std::uint32_t size = input.size();
    trace << "GetArchiveInfoImp(" << bytes_field{input.head(), std::min(size, traced_bytes)} << "," << size
          << "," << pointer_field{info_handle_out} << ","
          << text_field{file_name ? file_name->shown.c_str() : nullptr} << ")" << std::endl;

    // The block goes to the host only once everything else has worked, so a
    // failure later on never leaves the host a block nobody frees.
    HLOCAL block = nullptr;
    // Read once: the settings dialog may change it while the file is listed.
    const bool every_picture = all_pictures;
    try {
        if (file_name) {
            trace << "GetArchiveInfoImp - Filename specified: check cache" << std::endl;
            const std::optional<cache_key> key = make_cache_key(file_name->wide, every_picture);
            if (!key)
                return result_failure;
            if (const archive_listing* cached = listings.find(*key)) {
                if (info_handle_out && !make_info_block(cached->records, form, info_handle_out))
                    return out_of_memory();
                if (key_out)
                    *key_out = *key;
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

        if (info_handle_out && !make_info_block(listing.records, form, &block))
            return out_of_memory();

        if (file_name) {
            trace << "GetArchiveInfoImp - Filename specified: set cache" << std::endl;
            const std::optional<cache_key> key = make_cache_key(file_name->wide, every_picture);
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
            if (key_out)
                *key_out = *key;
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
        tell_user(error.what());
        return result_broken_data;
    } catch (...) {
        if (block)
            LocalFree(block);
        return result_broken_data;
    }
}

namespace {

template <class Char>
int list_source(const Char* source, LONG_PTR length, unsigned int flags, HLOCAL* info_handle_out,
                listed_file* listed)
{
    int result = result_failure;
    try {
        const export_lock lock;
        const std::optional<host_name> name =
            source_type(flags) == source_file ? take_name(source) : std::nullopt;
        trace << "GetArchiveInfo(" << source_bytes(source, name, length, flags) << "," << length << ","
              << hex8_field{flags} << "," << pointer_field{info_handle_out} << ")" << std::endl;

        switch (source_type(flags)) {
        case source_memory:
            trace << "Memory" << std::endl;
            result = list_memory(reinterpret_cast<const char*>(source), length, info_handle_out,
                                 form_of(source));
            break;
        case source_file:
            trace << "File" << std::endl;
            result = list_file(name, length, info_handle_out, form_of(source), listed);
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

} // namespace

int archive_info(const char* source, LONG_PTR length, unsigned int flags, HLOCAL* info_handle_out,
                 listed_file* listed)
{
    return list_source(source, length, flags, info_handle_out, listed);
}

int archive_info(const wchar_t* source, LONG_PTR length, unsigned int flags, HLOCAL* info_handle_out,
                 listed_file* listed)
{
    return list_source(source, length, flags, info_handle_out, listed);
}

namespace {

template <class Char, class Record>
int file_info(const Char* source, LONG_PTR length, const Char* entry_name, unsigned int flags,
              Record* info_out)
{
    try {
        const export_lock lock;
        const bool ignore_case = (flags & flag_ignore_case) != 0;
        const std::optional<host_name> name =
            source_type(flags) == source_file ? take_name(source) : std::nullopt;
        const std::optional<host_name> entry = take_name(entry_name);
        trace << "GetFileInfo(" << source_bytes(source, name, length, flags) << "," << length << ","
              << text_field{entry ? entry->shown.c_str() : nullptr} << "," << hex8_field{flags} << ","
              << pointer_field{info_out} << ")" << std::endl;
        trace << (ignore_case ? "Case-insensitive" : "Case-sensitive") << std::endl;
        if (source_type(flags) == source_file)
            trace << "File" << std::endl;
        else if (source_type(flags) == source_memory)
            trace << "Memory" << std::endl;

        HLOCAL block = nullptr;
        if (archive_info(source, length, source_type(flags), &block) != result_success || !block)
            return result_failure;

        int result = result_failure;
        const Record* records = static_cast<const Record*>(LocalLock(block));
        if (records && entry_name && info_out) {
            const std::size_t count = LocalSize(block) / sizeof(Record);
            for (std::size_t i = 0; i < count && records[i].method[0] != 0; ++i) {
                if (compare_names(records[i].filename, entry_name, ignore_case) == 0) {
                    std::memcpy(info_out, &records[i], sizeof(Record));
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

} // namespace

} // namespace plugin
} // namespace orv

extern "C" int WINAPI GetArchiveInfo(const char* source, LONG_PTR length, unsigned int flags,
                                     HLOCAL* info_handle_out)
{
    return orv::plugin::archive_info(source, length, flags, info_handle_out);
}

extern "C" int WINAPI GetArchiveInfoW(const wchar_t* source, LONG_PTR length, unsigned int flags,
                                      HLOCAL* info_handle_out)
{
    return orv::plugin::archive_info(source, length, flags, info_handle_out);
}

extern "C" int WINAPI GetFileInfo(const char* source, LONG_PTR length, const char* entry_name,
                                  unsigned int flags, fileInfo* info_out)
{
    return orv::plugin::file_info(source, length, entry_name, flags, info_out);
}

extern "C" int WINAPI GetFileInfoW(const wchar_t* source, LONG_PTR length, const wchar_t* entry_name,
                                   unsigned int flags, fileInfoW* info_out)
{
    return orv::plugin::file_info(source, length, entry_name, flags, info_out);
}
