// Extraction of one entry: made again from the file with its listing's
// recipe, when the host asks for it.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "extract/entry_recipe.hpp"
#include "extract/platform.hpp"
#include "plugin/archive_cache.hpp"
#include "plugin/archive_info.hpp"
#include "plugin/export_lock.hpp"
#include "plugin/exports.hpp"
#include "plugin/file_read.hpp"
#include "plugin/host_name.hpp"
#include "plugin/state.hpp"
#include "plugin/trace.hpp"

namespace orv {
namespace plugin {

namespace {

// The host's progress callback: told the steps done and in all; a non-zero
// return asks to stop.
typedef int(WINAPI* progress_callback_fn)(int done, int total, LONG_PTR user_data);

extract::build_progress host_progress(FARPROC callback, LONG_PTR user_data)
{
    if (!callback)
        return extract::build_progress();
    const progress_callback_fn call = reinterpret_cast<progress_callback_fn>(callback);
    return [call, user_data](std::uint64_t done, std::uint64_t total) {
        return call(static_cast<int>(done), static_cast<int>(total), user_data) == 0;
    };
}

// One entry to be made: what its listing says, copied, so that nothing of
// the cache is used while the host's callback runs (it may call in again),
// and the file its listing opened, read again for the entry's data.
struct wanted_entry
{
    cache_key key;
    std::size_t index;
    fileInfo record;
    extract::entry_recipe recipe;
    std::uint64_t start; // of the listed bytes in the file
    HANDLE file;
};

// Makes the entry's bytes into `out` (entry_size bytes, all zero): from the
// entries built last, or from the file, whose bytes must still be those the
// listing saw.
int make_entry(const wanted_entry& entry, char* out, const extract::build_progress& progress)
{
    if (const std::vector<char>* built = built_entries.find(entry.key, entry.index)) {
        // Told in the steps a build takes (the bitmap's rows), done at once.
        const std::uint64_t rows = static_cast<std::uint64_t>(entry.recipe.bitmap->builder.height());
        if (progress && !progress(0, rows))
            return result_cancelled;
        std::memcpy(out, built->data(), built->size());
        return !progress || progress(rows, rows) ? result_success : result_cancelled;
    }

    const extract::entry_recipe& recipe = entry.recipe;
    std::vector<char> raw_copy;
    const char* raw = nullptr;
    if (recipe.held) {
        raw = recipe.held->data();
    } else {
        // An entry that is its raw data is read straight into its block.
        char* into = out;
        if (extract::decodes(recipe)) {
            raw_copy.resize(static_cast<std::size_t>(recipe.length));
            into = raw_copy.data();
        }
        if (!read_at(entry.file, entry.start + recipe.offset, into, recipe.length))
            return result_failure;
        raw = into;
    }
    if (!extract::raw_data_matches(recipe, raw)) {
        platform::debug_output("The file has changed since it was listed.");
        return result_failure;
    }
    try {
        if (!extract::build_entry(recipe, raw, out, progress))
            return result_cancelled;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        platform::debug_output(e.what());
        return result_broken_data;
    }
    if (recipe.bitmap)
        built_entries.store(entry.key, entry.index, out,
                            static_cast<std::size_t>(extract::entry_size(recipe)));
    return result_success;
}

int deliver_to_memory(const wanted_entry& entry, const extract::build_progress& progress, HLOCAL* handle_out)
{
    const std::uint64_t size = extract::entry_size(entry.recipe);
    // An empty entry still gets its own block of size 0, which cannot be
    // locked and is made from nothing.
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, static_cast<SIZE_T>(size));
    if (!block)
        return result_out_of_memory;
    char* target = nullptr;
    if (size > 0 && (target = static_cast<char*>(LocalLock(block))) == nullptr) {
        LocalFree(block);
        return result_out_of_memory;
    }
    int result = result_failure;
    try {
        result = make_entry(entry, target, progress);
    } catch (...) {
        if (target)
            LocalUnlock(block);
        LocalFree(block);
        throw;
    }
    if (result == result_success)
        trace << "GetFile(): size: " << size << " head: "
              << bytes_field{target, static_cast<std::size_t>(std::min<std::uint64_t>(size, 4))} << std::endl;
    if (target)
        LocalUnlock(block);
    if (result != result_success) {
        LocalFree(block);
        return result;
    }
    *handle_out = block;
    return result_success;
}

// Writes the entry as <directory>\<filename>, replacing a file of that name.
// A file that cannot be made completely is removed again, so the host never
// mistakes a partial file for the entry.
int deliver_to_directory(const wanted_entry& entry, const extract::build_progress& progress,
                         const std::wstring& directory)
{
    std::vector<char> bytes(static_cast<std::size_t>(extract::entry_size(entry.recipe)));
    const int made = make_entry(entry, bytes.data(), progress);
    if (made != result_success)
        return made;

    std::wstring path(directory);
    path += L'\\';
    path += widen(entry.record.filename, strnlen(entry.record.filename, sizeof entry.record.filename));
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return result_failure;
    bool written = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    if (std::fclose(file) != 0)
        written = false;
    if (!written) {
        _wremove(path.c_str());
        return result_failure;
    }
    return result_success;
}

template <class Char>
int get_file(const Char* source, LONG_PTR position, Char* destination, unsigned int flags,
             FARPROC progress_callback, LONG_PTR user_data)
{
    try {
        const export_lock lock;
        trace << "GetFile(" << "," << position << "," << "," << flags << ","
              << pointer_field{reinterpret_cast<const void*>(progress_callback)} << "," << user_data << ")"
              << std::endl;

        if (source_type(flags) == source_memory) {
            trace << "Source is memory" << std::endl;
            return result_not_provided;
        }
        if (source_type(flags) == source_file)
            trace << "Source is file" << std::endl;

        const bool to_directory = destination_type(flags) == destination_directory;
        const std::optional<host_name> folder = to_directory ? take_name(destination) : std::nullopt;
        if (to_directory)
            trace << "Destination is file: " << text_field{folder ? folder->shown.c_str() : nullptr} << std::endl;
        else if (destination_type(flags) == destination_memory)
            trace << "Destination is memory: " << pointer_field{destination} << std::endl;

        // The listing always starts at offset 0: `position` names an entry,
        // and a PDF read from any other offset would not fit its own xref.
        // The listing leaves the file open and its key made: one open and
        // one query of the file serve the whole call, which a viewer
        // fetching every page of a long file makes thousands of times.
        listed_file file;
        const int listed = archive_info(source, 0, source_type(flags), nullptr, &file);
        if (listed != result_success) {
            trace << "GetFile(): position not found" << std::endl;
            return listed == result_out_of_memory ? result_out_of_memory : result_failure;
        }
        trace << "GetFile(): GetArvhiveInfo() returned" << std::endl;

        const archive_listing* listing = file.key ? listings.find(*file.key) : nullptr;
        if (!listing) {
            // Listed, so named.
            trace << "GetFile(): " << text_field{take_name(source)->shown.c_str()} << " not cached" << std::endl;
            return result_failure;
        }
        const cache_key& key = *file.key;

        // Compared at the record's own width: 32 bits for a 32-bit host, 64 for
        // a 64-bit one.
        // Entries are numbered in listing order, so the records are sorted
        // by position: a viewer fetching each of thousands of entries must
        // not scan the list each time.
        const file_info_number wanted = static_cast<file_info_number>(position);
        const auto record = std::lower_bound(
            listing->records.begin(), listing->records.end(), wanted,
            [](const fileInfo& r, file_info_number p) { return r.position < p; });
        if (record == listing->records.end() || record->position != wanted) {
            trace << "GetFile(): position not found" << std::endl;
            return result_failure;
        }
        trace << "GetFile(): position found" << std::endl;
        const std::size_t index = static_cast<std::size_t>(record - listing->records.begin());
        const wanted_entry entry{key, index, *record, listing->recipes.at(index), listing->start, file.file.get()};
        const orv::extract::build_progress progress = host_progress(progress_callback, user_data);

        if (!destination)
            return result_failure;
        if (!to_directory)
            return deliver_to_memory(entry, progress, reinterpret_cast<HLOCAL*>(destination));
        return deliver_to_directory(entry, progress, folder->wide);
    } catch (const std::bad_alloc&) {
        return result_out_of_memory;
    } catch (...) {
        return result_failure;
    }
}

} // namespace

} // namespace plugin
} // namespace orv

extern "C" int WINAPI GetFile(const char* source, LONG_PTR position, char* destination, unsigned int flags,
                              FARPROC progress_callback, LONG_PTR user_data)
{
    return orv::plugin::get_file(source, position, destination, flags, progress_callback, user_data);
}

extern "C" int WINAPI GetFileW(const wchar_t* source, LONG_PTR position, wchar_t* destination, unsigned int flags,
                               FARPROC progress_callback, LONG_PTR user_data)
{
    return orv::plugin::get_file(source, position, destination, flags, progress_callback, user_data);
}
