// A minimal viewer: loads an archive plug-in, asks it who it is, lists a
// file with it and extracts every entry into a folder, calling the exports
// in the order a Susie host does.
//
//   spi_host [--wide] PLUGIN FILE OUTDIR [OUTDIR_AS_SHOWN]
//   spi_host [--wide] --list-sha256 PLUGIN FILE
//   spi_host [--wide] --time PLUGIN FILE...
//   spi_host [--wide] --list-records PLUGIN FILE...
//
// Without --wide it calls the ANSI exports, with names in the ANSI code
// page, as classic hosts do; with --wide only the wide-character ones
// (GetPluginInfoW, IsSupportedW, GetArchiveInfoW, GetFileInfoW, GetFileW),
// with names in UTF-16, as current hosts do when a plug-in has them. Either
// way it prints the same lines, names in UTF-8, so the two can be compared.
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
// part, to the first entry's return (a viewer's first picture) and of the
// whole, and the process's peak and final commit charge
// (nothing is written), one line per file; several files are visited one
// after the other in the same process, as a viewer browses them.
//
// A plug-in may show a message box when it cannot list a file. Nobody sits
// in front of this program to press OK, so a watcher thread finds such a
// box, prints its text and closes it. The box is captioned with the
// plug-in's file name, which differs between the widths (tobri--.spi,
// tobri--.sph): a watcher looking for the other width's caption leaves the
// box waiting for a click that never comes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <io.h>
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <wincrypt.h>

#include "host/plugin_calls.hpp"
#include "plugin/exports.hpp"
#include "plugin/file_name.h"

namespace {

using namespace orv::plugin;
using orv::host::entry;
using orv::host::plugin_calls;
using orv::host::utf8_of;

// The caption of the plug-in's message boxes: its file name, of this width.
const char box_caption[] = TOBRI_PLUGIN_FILE_NAME;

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

// Loads the plug-in as a viewer does; a plug-in that cannot be loaded ends
// the program, like a missing export.
HMODULE load_plugin(const std::wstring& plugin_name)
{
    HMODULE plugin = LoadLibraryW(plugin_name.c_str());
    if (!plugin) {
        std::fprintf(stderr, "spi_host: cannot load %s (error %lu)\n", utf8_of(plugin_name).c_str(),
                     GetLastError());
        std::exit(2);
    }
    return plugin;
}

// The first bytes of the file, as viewers hand them to IsSupported.
std::vector<char> read_header(const std::wstring& file_name)
{
    std::vector<char> header(2048, '\0');
    std::FILE* file = _wfopen(file_name.c_str(), L"rb");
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
int list_sha256(const plugin_calls& plugin, const std::wstring& file_name)
{
    std::vector<entry> entries;
    {
        message_box_watcher watcher("error\t");
        bool whole = false;
        const int listed = plugin.list(file_name, entries, whole);
        if (listed != 0) {
            // The watcher prints the box's text before it lets the call
            // return; a failure without a box gets a line of its own.
            if (listed != result_broken_data)
                std::printf("error\tGetArchiveInfo returned %d\n", listed);
            return 1;
        }
    }

    int status = 0;
    for (const entry& e : entries) {
        HLOCAL data = nullptr;
        const int got = plugin.get_to_memory(file_name, e.position, &data);
        if (got != 0 || !data) {
            std::printf("error\tGetFile(%s) returned %d\n", e.name.c_str(), got);
            status = 1;
            continue;
        }
        const SIZE_T size = LocalSize(data);
        const char* bytes = size ? static_cast<const char*>(LocalLock(data)) : "";
        std::printf("entry\t%s\t%s\t%llu\t%s\t%llu\n", e.name.c_str(), e.method.c_str(), e.filesize,
                    sha256_hex(bytes, size).c_str(), static_cast<unsigned long long>(size));
        release_block(data, size != 0);
    }
    std::fflush(stdout);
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

int list_records(const plugin_calls& plugin, const std::vector<std::wstring>& file_names)
{
    int status = 0;
    message_box_watcher watcher("error\t");
    for (const std::wstring& file_name : file_names) {
        std::printf("file\t%s\n", utf8_of(file_name).c_str());
        std::fflush(stdout);
        std::vector<entry> entries;
        bool whole = false;
        const int listed = plugin.list(file_name, entries, whole);
        std::printf("result\t%d\n", listed);
        if (listed != 0) {
            status = 1;
            continue;
        }
        std::printf("block\t%s\n", whole ? "ok" : "bad");
        if (!whole)
            status = 1;
        for (const entry& e : entries)
            std::printf("record\t%s\t%llu\t%llu\t%llu\t%lld\t%s\t%s\t%lu\n", e.method.c_str(), e.position,
                        e.compsize, e.filesize, e.timestamp, e.path.c_str(), e.name.c_str(), e.crc);
        std::fflush(stdout);
    }
    return status;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One viewer's visit of a file: its listing, then every entry into memory.
// Prints the line --time describes; false when a call fails.
bool time_one_file(const plugin_calls& plugin, const std::wstring& file_name)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<entry> entries;
    bool whole = false;
    if (plugin.list(file_name, entries, whole) != 0) {
        std::printf("GetArchiveInfo failed\n");
        return false;
    }
    const double listed = seconds_since(start);

    const auto got_start = std::chrono::steady_clock::now();
    unsigned long long bytes = 0;
    double first = listed; // to the first picture, which a viewer shows
    for (const entry& e : entries) {
        HLOCAL data = nullptr;
        if (plugin.get_to_memory(file_name, e.position, &data) != 0 || !data) {
            std::printf("GetFile(%llu) failed\n", e.position);
            return false;
        }
        if (&e == &entries.front())
            first = seconds_since(start);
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
    std::printf("entries %u bytes %llu list %.4f getfile %.4f first %.4f peak_commit_mb %.1f final_commit_mb %.1f "
                "total %.4f\n",
                static_cast<unsigned>(entries.size()), bytes, listed, got, first, memory.PeakPagefileUsage / mib,
                memory.PagefileUsage / mib, listed + got);
    std::fflush(stdout);
    return true;
}

int time_viewer(const plugin_calls& plugin, const std::vector<std::wstring>& file_names)
{
    int status = 0;
    for (const std::wstring& file_name : file_names)
        if (!time_one_file(plugin, file_name))
            status = 1;
    return status;
}

// The main form: what a viewer shows of the file, and every entry written
// into the folder.
int show_and_extract(const plugin_calls& plugin, const std::wstring& plugin_name, const std::wstring& file_name,
                     const std::wstring& out_dir, const std::wstring& shown_out_dir)
{
    std::printf("Plug-in:     %s\n", utf8_of(plugin_name).c_str());
    std::printf("  interface  %s\n", plugin.plugin_info(0).c_str());
    std::printf("  about      %s\n", plugin.plugin_info(1).c_str());
    std::printf("  files      %s (%s)\n", plugin.plugin_info(2).c_str(), plugin.plugin_info(3).c_str());
    std::printf("File:        %s\n", utf8_of(file_name).c_str());
    std::fflush(stdout);

    const std::vector<char> header = read_header(file_name);
    if (header.empty()) {
        std::printf("Cannot open %s\n", utf8_of(file_name).c_str());
        return 1;
    }
    if (!plugin.is_supported(file_name, header.data())) {
        std::printf("The plug-in does not take this file (it does not start with %%PDF-).\n");
        return 1;
    }

    message_box_watcher watcher;

    std::vector<entry> entries;
    bool whole = false;
    const int listed = plugin.list(file_name, entries, whole);
    if (listed != 0) {
        Sleep(200); // let the watcher print the plug-in's message first
        std::printf("GetArchiveInfo returned %d (%s): no pictures written.\n", listed, describe_result(listed));
        return 1;
    }

    std::printf("Entries:     %u\n", static_cast<unsigned>(entries.size()));
    std::printf("  %-5s %-6s %9s %10s  %s\n", "#", "method", "position", "size", "name");
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::printf("  %-5u %-6s %9llu %10llu  %s\n", static_cast<unsigned>(i), entries[i].method.c_str(),
                    entries[i].position, entries[i].filesize, entries[i].name.c_str());
    std::fflush(stdout);

    CreateDirectoryW(out_dir.c_str(), nullptr);
    unsigned written = 0;
    for (const entry& e : entries) {
        entry found;
        const int info_result = plugin.file_info(file_name, e, found);
        if (info_result != 0) {
            std::printf("GetFileInfo(%s) returned %d (%s)\n", e.name.c_str(), info_result,
                        describe_result(info_result));
            continue;
        }
        const int file_result = plugin.get_to_folder(file_name, found.position, out_dir);
        if (file_result != 0) {
            std::printf("GetFile(%s) returned %d (%s)\n", e.name.c_str(), file_result,
                        describe_result(file_result));
            continue;
        }
        ++written;
    }

    std::printf("Wrote %u of %u pictures to %s\n", written, static_cast<unsigned>(entries.size()),
                utf8_of(shown_out_dir).c_str());
    std::fflush(stdout);
    return written == entries.size() ? 0 : 1;
}

int run(const std::vector<std::wstring>& args)
{
    std::size_t first = 0;
    const bool wide = !args.empty() && args[0] == L"--wide";
    if (wide)
        ++first;
    const std::size_t count = args.size() - first;
    const std::wstring mode = count > 0 ? args[first] : std::wstring();
    const bool listing_mode = mode == L"--list-sha256" || mode == L"--time" || mode == L"--list-records";
    if (count < 3 || (mode == L"--list-sha256" && count != 3) || (!listing_mode && count > 4)) {
        std::fprintf(stderr, "usage: spi_host [--wide] PLUGIN FILE OUTDIR [OUTDIR_AS_SHOWN]\n"
                             "       spi_host [--wide] --list-sha256 PLUGIN FILE\n"
                             "       spi_host [--wide] --time PLUGIN FILE...\n"
                             "       spi_host [--wide] --list-records PLUGIN FILE...\n");
        return 2;
    }

    const std::size_t plugin_at = first + (listing_mode ? 1 : 0);
    const std::wstring& plugin_name = args[plugin_at];
    const std::vector<std::wstring> files(args.begin() + static_cast<std::ptrdiff_t>(plugin_at + 1), args.end());
    const HMODULE module = load_plugin(plugin_name);
    int status = 0;
    {
        const plugin_calls plugin(module, wide);
        if (mode == L"--list-sha256")
            status = list_sha256(plugin, files[0]);
        else if (mode == L"--time")
            status = time_viewer(plugin, files);
        else if (mode == L"--list-records")
            status = list_records(plugin, files);
        else
            status = show_and_extract(plugin, plugin_name, files[0], files[1], files.size() > 2 ? files[2] : files[1]);
    }
    FreeLibrary(module);
    return status;
}

} // namespace

int main()
{
    // Line ends as the terminal expects them, not CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    // The wide command line: names outside the ANSI code page reach the
    // wide forms whole.
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    for (int i = 1; argv && i < argc; ++i)
        args.emplace_back(argv[i]);
    LocalFree(argv);
    return run(args);
}
