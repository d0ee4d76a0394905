// A minimal viewer: loads an archive plug-in, asks it who it is, lists a
// file with it and extracts every entry into a folder, calling the exports
// in the order a Susie host does.
//
//   spi_host PLUGIN FILE OUTDIR [OUTDIR_AS_SHOWN]
//   spi_host --list-sha256 PLUGIN FILE
//   spi_host --time PLUGIN FILE...
//   spi_host --list-records PLUGIN FILE...
//
// The --list-sha256 form is for scripts: it lists the file, extracts every
// entry to memory and prints one tab-separated line per entry, "entry",
// name, method, size from the record, SHA-256 of the bytes and their count;
// or, when the listing fails, "error" and the text of the plug-in's box.
//
// --list-records shows what the entry list block holds, for comparing the
// 32-bit and the 64-bit plug-in: for each file "file" and its name as
// given, "result" and GetArchiveInfo's result, then for a listing "block"
// and "ok" or "bad" (the block is whole records ending in one zero record)
// and one "record" line per entry with every field of the record as a
// number or text, whatever its width.
//
// With --time it measures a viewer's wait instead: GetArchiveInfo once,
// then GetFile into memory for every entry, and prints the seconds of each
// part and of the whole and the process's peak and final commit charge
// (nothing is written), one line per file; several files are visited one
// after the other in the same process, as a viewer browses them.
//
// A plug-in may show a message box when it cannot list a file. Nobody sits
// in front of this program to press OK, so a watcher thread finds such a
// box, prints its text and closes it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <io.h>
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>
#include <wincrypt.h>

#include "plugin/exports.hpp"

namespace {

using namespace orv::plugin;

// The caption of the plug-in's message boxes.
const char box_caption[] = "tobri--.spi";

// Closes the plug-in's message boxes as they appear and prints their text.
class message_box_watcher
{
public:
    // Each box's text is printed after `prefix`.
    explicit message_box_watcher(std::string prefix = std::string(box_caption) + ": ")
        : prefix_(std::move(prefix)), stop_(false), thread_([this] { watch(); })
    {
    }
    ~message_box_watcher()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void watch()
    {
        while (!stop_) {
            HWND box = find_own_box();
            if (box) {
                char text[1024] = "";
                // A message box keeps its text in the static control 0xFFFF.
                GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
                std::printf("%s%s\n", prefix_.c_str(), text);
                std::fflush(stdout);
                SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                // Wait for it to go before looking for the next one.
                for (int i = 0; i < 100 && IsWindow(box); ++i)
                    Sleep(10);
            }
            Sleep(20);
        }
    }

    // The first box of this process: other programs sharing the desktop
    // (a Wine prefix's) may show boxes of the same caption.
    static HWND find_own_box()
    {
        HWND window = nullptr;
        // "#32770" is the window class of dialogs, message boxes included.
        while ((window = FindWindowExA(nullptr, window, "#32770", box_caption)) != nullptr) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId())
                return window;
        }
        return nullptr;
    }

    std::string prefix_;
    std::atomic<bool> stop_;
    std::thread thread_;
};

// Identification text 3 is in code page 932; the terminal reads UTF-8.
std::string to_utf8(const char* text, UINT code_page)
{
    const int wide_length = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
    if (wide_length <= 0)
        return text;
    std::vector<wchar_t> wide(wide_length);
    MultiByteToWideChar(code_page, 0, text, -1, wide.data(), wide_length);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return text;
    std::vector<char> narrow(length);
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, narrow.data(), length, nullptr, nullptr);
    return narrow.data();
}

template <typename Function>
Function find_export(HMODULE module, const char* name)
{
    FARPROC address = GetProcAddress(module, name);
    if (!address) {
        std::fprintf(stderr, "spi_host: the plug-in has no export %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// Loads the plug-in as a viewer does; a plug-in that cannot be loaded ends
// the program, like a missing export.
HMODULE load_plugin(const char* plugin_name)
{
    HMODULE plugin = LoadLibraryA(plugin_name);
    if (!plugin) {
        std::fprintf(stderr, "spi_host: cannot load %s (error %lu)\n", plugin_name, GetLastError());
        std::exit(2);
    }
    return plugin;
}

// The first bytes of the file, as viewers hand them to IsSupported.
std::vector<char> read_header(const char* file_name)
{
    std::vector<char> header(2048, '\0');
    std::FILE* file = std::fopen(file_name, "rb");
    if (!file)
        return std::vector<char>();
    header.resize(std::fread(header.data(), 1, header.size(), file));
    std::fclose(file);
    header.resize(2048, '\0');
    return header;
}

// Lower-case hexadecimal SHA-256 of the bytes, from the system's provider.
std::string sha256_hex(const char* data, std::size_t size)
{
    std::string hex;
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return hex;
    BYTE digest[32];
    DWORD digest_size = sizeof digest;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(size), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &digest_size, 0)) {
        char byte[3];
        for (DWORD i = 0; i < digest_size; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", digest[i]);
            hex += byte;
        }
    }
    if (hash)
        CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return hex;
}

// Gives back a block the plug-in handed out, unlocking it first when the
// caller locked it.
void release_block(HLOCAL block, bool locked)
{
    if (locked)
        LocalUnlock(block);
    LocalFree(block);
}

// The --list-sha256 form: the listing as lines a script reads.
int list_sha256(const char* plugin_name, const char* file_name)
{
    HMODULE plugin = load_plugin(plugin_name);
    const auto get_archive_info = find_export<get_archive_info_fn>(plugin, "GetArchiveInfo");
    const auto get_file = find_export<get_file_fn>(plugin, "GetFile");

    std::vector<fileInfo> entries;
    {
        message_box_watcher watcher("error\t");
        HLOCAL list_block = nullptr;
        const int listed = get_archive_info(file_name, 0, source_file, &list_block);
        if (listed != 0 || !list_block) {
            // The watcher prints the box's text before it lets the call
            // return; a failure without a box gets a line of its own.
            if (listed != result_broken_data)
                std::printf("error\tGetArchiveInfo returned %d\n", listed);
            return 1;
        }
        const fileInfo* records = static_cast<const fileInfo*>(LocalLock(list_block));
        const std::size_t count = LocalSize(list_block) / sizeof(fileInfo);
        for (std::size_t i = 0; records && i < count && records[i].method[0] != 0; ++i)
            entries.push_back(records[i]);
        release_block(list_block, true);
    }

    int status = 0;
    for (const fileInfo& entry : entries) {
        char method[9] = "";
        std::memcpy(method, entry.method, 8);
        HLOCAL data = nullptr;
        const unsigned int to_memory = destination_memory << 8;
        const int got = get_file(file_name, static_cast<LONG_PTR>(entry.position),
                                 reinterpret_cast<char*>(&data), source_file | to_memory, nullptr, 0);
        if (got != 0 || !data) {
            std::printf("error\tGetFile(%s) returned %d\n", entry.filename, got);
            status = 1;
            continue;
        }
        const SIZE_T size = LocalSize(data);
        const char* bytes = size ? static_cast<const char*>(LocalLock(data)) : "";
        std::printf("entry\t%s\t%s\t%llu\t%s\t%llu\n", entry.filename, method,
                    static_cast<unsigned long long>(entry.filesize), sha256_hex(bytes, size).c_str(),
                    static_cast<unsigned long long>(size));
        release_block(data, size != 0);
    }
    std::fflush(stdout);
    FreeLibrary(plugin);
    return status;
}

const char* describe_result(int result)
{
    switch (result) {
    case 0: return "success";
    case 3: return "the file cannot be listed";
    case 8: return "failure";
    case -1: return "not provided";
    default: return "unknown result";
    }
}

std::string text_of(const char* field, std::size_t size)
{
    return std::string(field, strnlen(field, size));
}

int list_records(const char* plugin_name, char** file_names, int file_count)
{
    HMODULE plugin = load_plugin(plugin_name);
    const auto get_archive_info = find_export<get_archive_info_fn>(plugin, "GetArchiveInfo");

    int status = 0;
    {
        message_box_watcher watcher("error\t");
        for (int f = 0; f < file_count; ++f) {
            std::printf("file\t%s\n", file_names[f]);
            std::fflush(stdout);
            HLOCAL block = nullptr;
            const int listed = get_archive_info(file_names[f], 0, source_file, &block);
            std::printf("result\t%d\n", listed);
            if (listed != 0 || !block) {
                status = 1;
                continue;
            }
            const SIZE_T size = LocalSize(block);
            const fileInfo* records = static_cast<const fileInfo*>(LocalLock(block));
            const std::size_t count = size / sizeof(fileInfo);
            std::size_t n = 0;
            while (records && n < count && records[n].method[0] != 0)
                ++n;
            bool whole = records && n < count && size == (n + 1) * sizeof(fileInfo);
            for (std::size_t i = 0; whole && i < sizeof(fileInfo); ++i)
                whole = reinterpret_cast<const unsigned char*>(&records[n])[i] == 0;
            std::printf("block\t%s\n", whole ? "ok" : "bad");
            if (!whole)
                status = 1;
            for (std::size_t i = 0; i < n; ++i) {
                const fileInfo& r = records[i];
                std::printf("record\t%s\t%llu\t%llu\t%llu\t%lld\t%s\t%s\t%lu\n",
                            text_of(reinterpret_cast<const char*>(r.method), sizeof r.method).c_str(),
                            static_cast<unsigned long long>(r.position),
                            static_cast<unsigned long long>(r.compsize),
                            static_cast<unsigned long long>(r.filesize), static_cast<long long>(r.timestamp),
                            text_of(r.path, sizeof r.path).c_str(), text_of(r.filename, sizeof r.filename).c_str(),
                            static_cast<unsigned long>(r.crc));
            }
            release_block(block, records != nullptr);
            std::fflush(stdout);
        }
    }
    FreeLibrary(plugin);
    return status;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One viewer's visit of a file: its listing, then every entry into memory.
// Prints the line --time describes; false when a call fails.
bool time_one_file(get_archive_info_fn get_archive_info, get_file_fn get_file, const char* file_name)
{
    const unsigned to_memory = destination_memory << 8;
    const auto start = std::chrono::steady_clock::now();
    HLOCAL list_block = nullptr;
    if (get_archive_info(file_name, 0, source_file, &list_block) != 0 || !list_block) {
        std::printf("GetArchiveInfo failed\n");
        return false;
    }
    const double listed = seconds_since(start);
    std::vector<file_info_number> positions;
    const fileInfo* records = static_cast<const fileInfo*>(LocalLock(list_block));
    const std::size_t count = LocalSize(list_block) / sizeof(fileInfo);
    for (std::size_t i = 0; records && i < count && records[i].method[0] != 0; ++i)
        positions.push_back(records[i].position);
    release_block(list_block, true);

    const auto got_start = std::chrono::steady_clock::now();
    unsigned long long bytes = 0;
    for (const file_info_number position : positions) {
        HLOCAL data = nullptr;
        if (get_file(file_name, static_cast<LONG_PTR>(position), reinterpret_cast<char*>(&data),
                     source_file | to_memory, nullptr, 0) != 0 || !data) {
            std::printf("GetFile(%llu) failed\n", static_cast<unsigned long long>(position));
            return false;
        }
        bytes += LocalSize(data);
        LocalFree(data);
    }
    const double got = seconds_since(got_start);
    // What the viewer's process holds for it: the commit charge at its
    // peak and once every block is freed (the plug-in's caches remain).
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    const double mib = 1024.0 * 1024.0;
    // The total comes last: scripts read the last field.
    std::printf("entries %u bytes %llu list %.4f getfile %.4f peak_commit_mb %.1f final_commit_mb %.1f total %.4f\n",
                static_cast<unsigned>(positions.size()), bytes, listed, got, memory.PeakPagefileUsage / mib,
                memory.PagefileUsage / mib, listed + got);
    std::fflush(stdout);
    return true;
}

int time_viewer(const char* plugin_name, char** file_names, int count)
{
    HMODULE plugin = load_plugin(plugin_name);
    const auto get_archive_info = find_export<get_archive_info_fn>(plugin, "GetArchiveInfo");
    const auto get_file = find_export<get_file_fn>(plugin, "GetFile");
    int status = 0;
    for (int i = 0; i < count; ++i)
        if (!time_one_file(get_archive_info, get_file, file_names[i]))
            status = 1;
    FreeLibrary(plugin);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Line ends as the terminal expects them, not CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc == 4 && std::strcmp(argv[1], "--list-sha256") == 0)
        return list_sha256(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "--time") == 0)
        return time_viewer(argv[2], argv + 3, argc - 3);
    if (argc >= 4 && std::strcmp(argv[1], "--list-records") == 0)
        return list_records(argv[2], argv + 3, argc - 3);
    if (argc < 4) {
        std::fprintf(stderr, "usage: spi_host PLUGIN FILE OUTDIR [OUTDIR_AS_SHOWN]\n"
                             "       spi_host --list-sha256 PLUGIN FILE\n"
                             "       spi_host --time PLUGIN FILE...\n"
                             "       spi_host --list-records PLUGIN FILE...\n");
        return 2;
    }

    const char* plugin_name = argv[1];
    const char* file_name = argv[2];
    std::string out_dir = argv[3];
    const char* shown_out_dir = argc > 4 ? argv[4] : argv[3];

    HMODULE plugin = load_plugin(plugin_name);
    const auto get_plugin_info = find_export<get_plugin_info_fn>(plugin, "GetPluginInfo");
    const auto is_supported = find_export<is_supported_fn>(plugin, "IsSupported");
    const auto get_archive_info = find_export<get_archive_info_fn>(plugin, "GetArchiveInfo");
    const auto get_file_info = find_export<get_file_info_fn>(plugin, "GetFileInfo");
    const auto get_file = find_export<get_file_fn>(plugin, "GetFile");

    std::string texts[4];
    for (int index = 0; index < 4; ++index) {
        char text[256] = "";
        get_plugin_info(index, text, sizeof text);
        texts[index] = to_utf8(text, index == 3 ? 932 : CP_ACP);
    }
    std::printf("Plug-in:     %s\n", plugin_name);
    std::printf("  interface  %s\n", texts[0].c_str());
    std::printf("  about      %s\n", texts[1].c_str());
    std::printf("  files      %s (%s)\n", texts[2].c_str(), texts[3].c_str());
    std::printf("File:        %s\n", file_name);
    std::fflush(stdout);

    const std::vector<char> header = read_header(file_name);
    if (header.empty()) {
        std::printf("Cannot open %s\n", file_name);
        return 1;
    }
    if (!is_supported(file_name, reinterpret_cast<ULONG_PTR>(header.data()))) {
        std::printf("The plug-in does not take this file (it does not start with %%PDF-).\n");
        return 1;
    }

    message_box_watcher watcher;

    HLOCAL list_block = nullptr;
    const int listed = get_archive_info(file_name, 0, source_file, &list_block);
    if (listed != 0 || !list_block) {
        Sleep(200); // let the watcher print the plug-in's message first
        std::printf("GetArchiveInfo returned %d (%s): no pictures written.\n", listed, describe_result(listed));
        return 1;
    }

    // Copy the names out of the block; the host owns it and frees it.
    std::vector<fileInfo> entries;
    const fileInfo* records = static_cast<const fileInfo*>(LocalLock(list_block));
    const std::size_t count = LocalSize(list_block) / sizeof(fileInfo);
    for (std::size_t i = 0; records && i < count && records[i].method[0] != 0; ++i)
        entries.push_back(records[i]);
    release_block(list_block, true);

    std::printf("Entries:     %u\n", static_cast<unsigned>(entries.size()));
    std::printf("  %-5s %-6s %9s %10s  %s\n", "#", "method", "position", "size", "name");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        char method[9] = "";
        std::memcpy(method, entries[i].method, 8);
        std::printf("  %-5u %-6s %9llu %10llu  %s\n", static_cast<unsigned>(i), method,
                    static_cast<unsigned long long>(entries[i].position),
                    static_cast<unsigned long long>(entries[i].filesize), entries[i].filename);
    }
    std::fflush(stdout);

    CreateDirectoryA(out_dir.c_str(), nullptr);
    unsigned written = 0;
    for (const fileInfo& entry : entries) {
        fileInfo found;
        const int info_result = get_file_info(file_name, 0, entry.filename, source_file, &found);
        if (info_result != 0) {
            std::printf("GetFileInfo(%s) returned %d (%s)\n", entry.filename, info_result,
                        describe_result(info_result));
            continue;
        }
        const int file_result = get_file(file_name, static_cast<LONG_PTR>(found.position), &out_dir[0],
                                         source_file, nullptr, 0);
        if (file_result != 0) {
            std::printf("GetFile(%s) returned %d (%s)\n", entry.filename, file_result,
                        describe_result(file_result));
            continue;
        }
        ++written;
    }

    std::printf("Wrote %u of %u pictures to %s\n", written, static_cast<unsigned>(entries.size()),
                shown_out_dir);
    std::fflush(stdout);
    FreeLibrary(plugin);
    return written == entries.size() ? 0 : 1;
}
