// A minimal viewer: loads an archive plug-in, asks it who it is, lists a
// file with it and extracts every entry into a folder, calling the exports
// in the order a Susie host does.
//
//   spi_host PLUGIN FILE OUTDIR [OUTDIR_AS_SHOWN]
//   spi_host --list-sha256 PLUGIN FILE...
//
// The second form writes nothing to disk: it prints each file's listing as
// one tab-separated line per entry, every field of the record and the SHA-256
// of the bytes GetFile hands out to memory, so that two builds of the
// plug-in (32-bit and 64-bit) can be compared line by line.
//
// A plug-in may show a message box when it cannot list a file. Nobody sits
// in front of this program to press OK, so a watcher thread finds such a
// box, prints its text and closes it.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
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
    message_box_watcher()
        : stop_(false), thread_([this] { watch(); })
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
                std::printf("%s: %s\n", box_caption, text);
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

// The SHA-256 of `size` bytes in lower-case hexadecimal, through the
// system's own crypto provider; empty when it cannot be had.
std::string sha256_of(const void* bytes, std::size_t size)
{
    std::string digest;
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return digest;
    HCRYPTHASH hash = 0;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        BYTE value[32];
        DWORD length = sizeof value;
        if (CryptHashData(hash, static_cast<const BYTE*>(bytes), static_cast<DWORD>(size), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0)) {
            char hex[3];
            for (DWORD i = 0; i < length; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", value[i]);
                digest += hex;
            }
        }
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return digest;
}

std::string text_of(const char* field, std::size_t size)
{
    return std::string(field, strnlen(field, size));
}

// --list-sha256: each listing as lines that are the same for every width
// of the interface, so that only what the host gets can differ.
//   file NAME (as given)
//   result R (GetArchiveInfo's result)
//   block ok|bad (the block holds the records and one zero record exactly)
//   entry I METHOD POSITION COMPSIZE FILESIZE TIMESTAMP PATH FILENAME CRC GETFILE SIZE SHA256
// A file that cannot be listed shows the plug-in's message, if any, as a
// "tobri--.spi: TEXT" line. The result is 1 when any listing or extraction
// failed.
int list_sha256(const char* plugin_name, char** file_names, int file_count)
{
    HMODULE plugin = LoadLibraryA(plugin_name);
    if (!plugin) {
        std::fprintf(stderr, "spi_host: cannot load %s (error %lu)\n", plugin_name, GetLastError());
        return 2;
    }
    const auto get_archive_info = find_export<get_archive_info_fn>(plugin, "GetArchiveInfo");
    const auto get_file = find_export<get_file_fn>(plugin, "GetFile");

    int status = 0;
    message_box_watcher watcher;
    for (int f = 0; f < file_count; ++f) {
        const char* file_name = file_names[f];
        std::printf("file %s\n", file_name);
        std::fflush(stdout);
        HLOCAL list_block = nullptr;
        const int listed = get_archive_info(file_name, 0, source_file, &list_block);
        std::vector<fileInfo> entries;
        if (listed == 0 && list_block) {
            const SIZE_T size = LocalSize(list_block);
            const fileInfo* records = static_cast<const fileInfo*>(LocalLock(list_block));
            const std::size_t count = size / sizeof(fileInfo);
            for (std::size_t i = 0; records && i < count && records[i].method[0] != 0; ++i)
                entries.push_back(records[i]);
            bool end_is_zero = records && entries.size() < count;
            for (std::size_t i = 0; end_is_zero && i < sizeof(fileInfo); ++i)
                end_is_zero = reinterpret_cast<const unsigned char*>(&records[entries.size()])[i] == 0;
            LocalUnlock(list_block);
            LocalFree(list_block);
            const bool whole = end_is_zero && size == (entries.size() + 1) * sizeof(fileInfo);
            if (!whole)
                status = 1;
            std::printf("result %d\nblock %s\n", listed, whole ? "ok" : "bad");
        } else {
            Sleep(200); // let the watcher print the plug-in's message first
            std::printf("result %d\n", listed);
            status = 1;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const fileInfo& entry = entries[i];
            HLOCAL data = nullptr;
            const int got = get_file(file_name, static_cast<LONG_PTR>(entry.position),
                                     reinterpret_cast<char*>(&data), source_file | (destination_memory << 8),
                                     nullptr, 0);
            std::size_t data_size = 0;
            std::string digest;
            if (got == 0 && data) {
                data_size = LocalSize(data);
                const void* bytes = data_size ? LocalLock(data) : "";
                if (bytes)
                    digest = sha256_of(bytes, data_size);
                if (data_size)
                    LocalUnlock(data);
                LocalFree(data);
            }
            if (got != 0 || digest.empty())
                status = 1;
            std::printf("entry\t%u\t%s\t%llu\t%llu\t%llu\t%lld\t%s\t%s\t%lu\t%d\t%llu\t%s\n",
                        static_cast<unsigned>(i), text_of(reinterpret_cast<const char*>(entry.method), 8).c_str(),
                        static_cast<unsigned long long>(entry.position),
                        static_cast<unsigned long long>(entry.compsize),
                        static_cast<unsigned long long>(entry.filesize),
                        static_cast<long long>(entry.timestamp), text_of(entry.path, sizeof entry.path).c_str(),
                        text_of(entry.filename, sizeof entry.filename).c_str(),
                        static_cast<unsigned long>(entry.crc), got, static_cast<unsigned long long>(data_size),
                        digest.c_str());
        }
        std::fflush(stdout);
    }
    FreeLibrary(plugin);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Line ends as the terminal expects them, not CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc >= 4 && std::strcmp(argv[1], "--list-sha256") == 0)
        return list_sha256(argv[2], argv + 3, argc - 3);
    if (argc < 4) {
        std::fprintf(stderr, "usage: spi_host PLUGIN FILE OUTDIR [OUTDIR_AS_SHOWN]\n"
                             "       spi_host --list-sha256 PLUGIN FILE...\n");
        return 2;
    }

    const char* plugin_name = argv[1];
    const char* file_name = argv[2];
    std::string out_dir = argv[3];
    const char* shown_out_dir = argc > 4 ? argv[4] : argv[3];

    HMODULE plugin = LoadLibraryA(plugin_name);
    if (!plugin) {
        std::fprintf(stderr, "spi_host: cannot load %s (error %lu)\n", plugin_name, GetLastError());
        return 2;
    }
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
    LocalUnlock(list_block);
    LocalFree(list_block);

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
