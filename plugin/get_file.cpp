// Extraction of one entry from a file's cached listing.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/archive_cache.hpp"
#include "plugin/export_lock.hpp"
#include "plugin/exports.hpp"
#include "plugin/trace.hpp"

namespace orv {
namespace plugin {

namespace {

int deliver_to_memory(const std::vector<char>& bytes, HLOCAL* handle_out)
{
    // An empty entry still gets its own block of size 0, which cannot be
    // locked and needs no filling.
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, bytes.size());
    if (!block)
        return result_failure;
    if (!bytes.empty()) {
        void* target = LocalLock(block);
        if (!target) {
            LocalFree(block);
            return result_failure;
        }
        std::memcpy(target, bytes.data(), bytes.size());
        LocalUnlock(block);
    }
    *handle_out = block;
    return result_success;
}

// Writes the entry as <directory>\<filename>, replacing a file of that name.
// A file that cannot be written completely is removed again, so the host
// never mistakes a partial file for the entry.
int deliver_to_directory(const std::vector<char>& bytes, const char* directory,
                         const fileInfo& record)
{
    std::string path(directory);
    path += '\\';
    path.append(record.filename, strnlen(record.filename, sizeof record.filename));

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return result_failure;
    bool written = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    if (std::fclose(file) != 0)
        written = false;
    if (!written) {
        std::remove(path.c_str());
        return result_failure;
    }
    return result_success;
}

} // namespace

} // namespace plugin
} // namespace orv

using namespace orv::plugin;

extern "C" int WINAPI GetFile(const char* source, LONG_PTR position, char* destination, unsigned int flags,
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

        if (destination_type(flags) == destination_directory)
            trace << "Destination is file: " << text_field{destination} << std::endl;
        else if (destination_type(flags) == destination_memory)
            trace << "Destination is memory: " << pointer_field{destination} << std::endl;

        // The listing always starts at offset 0: `position` names an entry,
        // and a PDF read from any other offset would not fit its own xref.
        if (GetArchiveInfo(source, 0, source_type(flags), nullptr) != result_success) {
            trace << "GetFile(): position not found" << std::endl;
            return result_failure;
        }
        trace << "GetFile(): GetArvhiveInfo() returned" << std::endl;

        const std::optional<cache_key> key = make_cache_key(source);
        const archive_cache_map::const_iterator cached =
            key ? archive_cache.find(*key) : archive_cache.end();
        if (cached == archive_cache.end()) {
            trace << "GetFile(): " << text_field{source} << " not cached" << std::endl;
            return result_failure;
        }

        const archive_listing& listing = cached->second;
        // Compared at the record's own width: 32 bits for a 32-bit host, 64 for
        // a 64-bit one.
        const file_info_number wanted = static_cast<file_info_number>(position);
        const auto record = std::find_if(listing.records.begin(), listing.records.end(),
                                         [wanted](const fileInfo& r) { return r.position == wanted; });
        if (record == listing.records.end()) {
            trace << "GetFile(): position not found" << std::endl;
            return result_failure;
        }
        trace << "GetFile(): position found" << std::endl;
        const std::vector<char>& bytes = listing.data.at(record - listing.records.begin());

        if (destination_type(flags) != destination_directory) {
            if (!destination)
                return result_failure;
            trace << "GetFile(): size: " << bytes.size() << " head: "
                  << bytes_field{bytes.data(), std::min<std::size_t>(bytes.size(), 4)} << std::endl;
            return deliver_to_memory(bytes, reinterpret_cast<HLOCAL*>(destination));
        }
        if (!destination)
            return result_failure;
        return deliver_to_directory(bytes, destination, *record);
    } catch (...) {
        return result_failure;
    }
}
