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
// part and of the whole and the process's peak and final commit charge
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

#include "plugin/exports.hpp"
#include "plugin/file_name.h"

namespace {

using namespace orv::plugin;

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

std::string utf8_of(const wchar_t* text, std::size_t length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &narrow[0], size, nullptr, nullptr);
    return narrow;
}

std::wstring wide_of(const char* text, std::size_t length, UINT code_page)
{
    const int size = MultiByteToWideChar(code_page, 0, text, static_cast<int>(length), nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, 0, text, static_cast<int>(length), &wide[0], size);
    return wide;
}

std::string ansi_of(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], size, nullptr, nullptr);
    return narrow;
}

std::string utf8_of(const std::wstring& text)
{
    return utf8_of(text.data(), text.size());
}

// One record of either width, its names in UTF-8 for printing and as the
// record held it for asking the plug-in about it again.
struct entry
{
    std::string method;
    unsigned long long position = 0, compsize = 0, filesize = 0;
    long long timestamp = 0;
    std::string path, name;
    unsigned long crc = 0;
    std::string ansi_name;
    std::wstring wide_name;
};

template <std::size_t N>
std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

template <std::size_t N>
std::wstring field_text(const WCHAR (&field)[N])
{
    return std::wstring(field, wcsnlen(field, N));
}

// The fields both records share.
template <class Record>
entry numbers_of(const Record& r)
{
    entry e;
    e.method.assign(reinterpret_cast<const char*>(r.method), strnlen(reinterpret_cast<const char*>(r.method), 8));
    e.position = r.position;
    e.compsize = r.compsize;
    e.filesize = r.filesize;
    e.crc = static_cast<unsigned long>(r.crc);
    return e;
}

entry entry_of(const fileInfo& r)
{
    entry e = numbers_of(r);
    e.timestamp = r.timestamp;
    e.ansi_name = field_text(r.filename);
    e.path = utf8_of(wide_of(r.path, strnlen(r.path, sizeof r.path), CP_ACP));
    e.name = utf8_of(wide_of(e.ansi_name.data(), e.ansi_name.size(), CP_ACP));
    return e;
}

entry entry_of(const fileInfoW& r)
{
    entry e = numbers_of(r);
    // The ANSI record's time is signed in 32 bits; shown alike.
    e.timestamp = static_cast<file_info_time>(r.timestamp);
    e.wide_name = field_text(r.filename);
    e.path = utf8_of(field_text(r.path));
    e.name = utf8_of(e.wide_name);
    return e;
}

// The records of a block up to its zero record, and whether the block is
// exactly whole records ending in one zero record. The block is freed.
template <class Record>
std::vector<entry> take_block(HLOCAL block, bool& whole)
{
    std::vector<entry> entries;
    const SIZE_T size = LocalSize(block);
    const Record* records = static_cast<const Record*>(LocalLock(block));
    const std::size_t count = size / sizeof(Record);
    std::size_t n = 0;
    while (records && n < count && records[n].method[0] != 0)
        entries.push_back(entry_of(records[n++]));
    whole = records && n < count && size == (n + 1) * sizeof(Record);
    for (std::size_t i = 0; whole && i < sizeof(Record); ++i)
        whole = reinterpret_cast<const unsigned char*>(&records[n])[i] == 0;
    if (records)
        LocalUnlock(block);
    LocalFree(block);
    return entries;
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

// The plug-in's exports, called in one width only: the ANSI forms, or with
// --wide the wide-character ones. Names come in as the command line gave
// them and go to the ANSI forms in the ANSI code page, as a classic host's
// command line reaches it.
class plugin_calls
{
public:
    plugin_calls(HMODULE module, bool wide) : wide_(wide)
    {
        if (wide) {
            get_plugin_info_w_ = find_export<get_plugin_info_w_fn>(module, "GetPluginInfoW");
            is_supported_w_ = find_export<is_supported_w_fn>(module, "IsSupportedW");
            get_archive_info_w_ = find_export<get_archive_info_w_fn>(module, "GetArchiveInfoW");
            get_file_info_w_ = find_export<get_file_info_w_fn>(module, "GetFileInfoW");
            get_file_w_ = find_export<get_file_w_fn>(module, "GetFileW");
        } else {
            get_plugin_info_ = find_export<get_plugin_info_fn>(module, "GetPluginInfo");
            is_supported_ = find_export<is_supported_fn>(module, "IsSupported");
            get_archive_info_ = find_export<get_archive_info_fn>(module, "GetArchiveInfo");
            get_file_info_ = find_export<get_file_info_fn>(module, "GetFileInfo");
            get_file_ = find_export<get_file_fn>(module, "GetFile");
        }
    }

    // Text `index` in UTF-8 (text 3 of the ANSI form is in code page 932).
    std::string plugin_info(int index) const
    {
        if (wide_) {
            wchar_t text[256] = L"";
            get_plugin_info_w_(index, text, 256);
            return utf8_of(text, std::wcslen(text));
        }
        char text[256] = "";
        get_plugin_info_(index, text, sizeof text);
        return utf8_of(wide_of(text, std::strlen(text), index == 3 ? 932 : CP_ACP));
    }

    int is_supported(const std::wstring& file, const char* header) const
    {
        const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(header);
        return wide_ ? is_supported_w_(file.c_str(), address) : is_supported_(ansi_of(file).c_str(), address);
    }

    // Lists the file; `whole` tells whether the block was exactly records
    // ending in one zero record.
    int list(const std::wstring& file, std::vector<entry>& entries, bool& whole) const
    {
        HLOCAL block = nullptr;
        const int result = wide_ ? get_archive_info_w_(file.c_str(), 0, source_file, &block)
                                 : get_archive_info_(ansi_of(file).c_str(), 0, source_file, &block);
        whole = false;
        if (result == 0 && block)
            entries = wide_ ? take_block<fileInfoW>(block, whole) : take_block<fileInfo>(block, whole);
        return result;
    }

    int file_info(const std::wstring& file, const entry& wanted, entry& found) const
    {
        if (wide_) {
            fileInfoW record = {};
            const int result = get_file_info_w_(file.c_str(), 0, wanted.wide_name.c_str(), source_file, &record);
            found = entry_of(record);
            return result;
        }
        fileInfo record = {};
        const int result = get_file_info_(ansi_of(file).c_str(), 0, wanted.ansi_name.c_str(), source_file, &record);
        found = entry_of(record);
        return result;
    }

    int get_to_memory(const std::wstring& file, unsigned long long position, HLOCAL* block) const
    {
        const unsigned int to_memory = destination_memory << 8;
        const LONG_PTR at = static_cast<LONG_PTR>(position);
        return wide_ ? get_file_w_(file.c_str(), at, reinterpret_cast<wchar_t*>(block), source_file | to_memory,
                                   nullptr, 0)
                     : get_file_(ansi_of(file).c_str(), at, reinterpret_cast<char*>(block),
                                 source_file | to_memory, nullptr, 0);
    }

    int get_to_folder(const std::wstring& file, unsigned long long position, const std::wstring& folder) const
    {
        const LONG_PTR at = static_cast<LONG_PTR>(position);
        std::wstring wide_folder = folder;
        std::string ansi_folder = ansi_of(folder);
        return wide_ ? get_file_w_(file.c_str(), at, &wide_folder[0], source_file, nullptr, 0)
                     : get_file_(ansi_of(file).c_str(), at, &ansi_folder[0], source_file, nullptr, 0);
    }

private:
    bool wide_;
    get_plugin_info_fn get_plugin_info_ = nullptr;
    is_supported_fn is_supported_ = nullptr;
    get_archive_info_fn get_archive_info_ = nullptr;
    get_file_info_fn get_file_info_ = nullptr;
    get_file_fn get_file_ = nullptr;
    get_plugin_info_w_fn get_plugin_info_w_ = nullptr;
    is_supported_w_fn is_supported_w_ = nullptr;
    get_archive_info_w_fn get_archive_info_w_ = nullptr;
    get_file_info_w_fn get_file_info_w_ = nullptr;
    get_file_w_fn get_file_w_ = nullptr;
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
    for (const entry& e : entries) {
        HLOCAL data = nullptr;
        if (plugin.get_to_memory(file_name, e.position, &data) != 0 || !data) {
            std::printf("GetFile(%llu) failed\n", e.position);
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
                static_cast<unsigned>(entries.size()), bytes, listed, got, memory.PeakPagefileUsage / mib,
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
