// The plug-in's exports called in the width the host was asked for, and the
// records of either width read into one form for printing.

#include "host/plugin_calls.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace orv {
namespace host {

using namespace orv::plugin;

namespace {

// Loads a plug-in's exports and turns what they return into text and entries a host can print. The
// constructor resolves the exports of one width and leaves the other width's pointers null, so
// every later call branches on the same flag. Listing passes the returned block to a reader that
// checks it, converts its records and frees it. Each entry keeps its name in the record's own
// encoding beside the UTF-8 one, because asking about an entry again needs the former. The
// plug-in's result codes go back to the caller unchanged.
std::string utf8_of_units(const wchar_t* text, std::size_t length)
{
    // The first call only measures. With an explicit length no terminator is counted, so the
    // string gets no trailing zero; a length of 0 makes the call return 0, which ends as an empty
    // string below.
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

// Characters the ANSI code page lacks are replaced during conversion, so such a name may no longer
// identify the same file.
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



template <std::size_t N>
std::string field_text(const char (&field)[N])
{
    // A name may fill all N characters without a terminator, so the search for its end stops at N.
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
    // The same holds for the method: eight characters with no zero among them are taken whole.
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
    // Kept byte for byte, since file_info hands it back to the plug-in. wide_name stays empty
    // here, so an entry is only good for calls of the width that listed it.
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
    // Division drops a partial record at the end, and n < count below keeps every read inside the
    // block even if no zero record comes.
    const std::size_t count = size / sizeof(Record);
    std::size_t n = 0;
    while (records && n < count && records[n].method[0] != 0)
        entries.push_back(entry_of(records[n++]));
    // With two records and the zero one, n stops at 2 and the size must be exactly 3 records; a
    // few bytes more, or no zero record at all, gives false.
    whole = records && n < count && size == (n + 1) * sizeof(Record);
    // The loop above stopped on the first method byte alone, so the rest of the closing record is
    // checked here byte by byte.
    for (std::size_t i = 0; whole && i < sizeof(Record); ++i)
        whole = reinterpret_cast<const unsigned char*>(&records[n])[i] == 0;
    // The lock is undone before the block is freed, and only if LocalLock succeeded; without it
    // there are no entries and whole is false.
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
        // Because the program ends here, a constructed plugin_calls has every pointer of its width
        // set, and the methods call them unchecked.
        std::exit(2);
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

} // namespace

std::string utf8_of(const std::wstring& text)
{
    return utf8_of_units(text.data(), text.size());
}

plugin_calls::plugin_calls(HMODULE module, bool wide) : wide_(wide)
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

std::string plugin_calls::plugin_info(int index) const
{
    if (wide_) {
        // Starts as an empty string, so an index for which the plug-in writes nothing yields empty
        // text.
        wchar_t text[256] = L"";
        get_plugin_info_w_(index, text, 256);
        return utf8_of_units(text, std::wcslen(text));
    }
    char text[256] = "";
    get_plugin_info_(index, text, sizeof text);
    return utf8_of(wide_of(text, std::strlen(text), index == 3 ? 932 : CP_ACP));
}

int plugin_calls::is_supported(const std::wstring& file, const char* header) const
{
    // The header's address travels as an integer with no length beside it, so the buffer must
    // outlive the call and be as long as the plug-in reads.
    const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(header);
    return wide_ ? is_supported_w_(file.c_str(), address) : is_supported_(ansi_of(file).c_str(), address);
}

int plugin_calls::list(const std::wstring& file, std::vector<entry>& entries, bool& whole) const
{
    HLOCAL block = nullptr;
    const int result = wide_ ? get_archive_info_w_(file.c_str(), 0, source_file, &block)
                             : get_archive_info_(ansi_of(file).c_str(), 0, source_file, &block);
    // Set before the block is looked at, so a failed call or a missing block reports false and
    // leaves entries as the caller passed them.
    whole = false;
    if (result == 0 && block)
        entries = wide_ ? take_block<fileInfoW>(block, whole) : take_block<fileInfo>(block, whole);
    return result;
}

int plugin_calls::file_info(const std::wstring& file, const entry& wanted, entry& found) const
{
    if (wide_) {
        fileInfoW record = {};
        const int result = get_file_info_w_(file.c_str(), 0, wanted.wide_name.c_str(), source_file, &record);
        // Converted even when the call failed; the record was zeroed first, so found is readable,
        // but only a result of 0 makes it meaningful.
        found = entry_of(record);
        return result;
    }
    fileInfo record = {};
    const int result = get_file_info_(ansi_of(file).c_str(), 0, wanted.ansi_name.c_str(), source_file, &record);
    found = entry_of(record);
    return result;
}

int plugin_calls::get_to_memory(const std::wstring& file, unsigned long long position, HLOCAL* block) const
{
    // The destination kind sits in the bits above the low eight and is combined with the source
    // kind.
    const unsigned int to_memory = destination_memory << 8;
    const LONG_PTR at = static_cast<LONG_PTR>(position);
    // For a memory destination the path parameter carries the address of the caller's handle
    // instead of text, hence the cast. The caller frees the block it receives with LocalFree.
    return wide_ ? get_file_w_(file.c_str(), at, reinterpret_cast<wchar_t*>(block), source_file | to_memory,
                               nullptr, 0)
                 : get_file_(ansi_of(file).c_str(), at, reinterpret_cast<char*>(block),
                             source_file | to_memory, nullptr, 0);
}

int plugin_calls::get_to_folder(const std::wstring& file, unsigned long long position, const std::wstring& folder) const
{
    const LONG_PTR at = static_cast<LONG_PTR>(position);
    // The exports take a non-const destination, so they get local copies and the caller's string
    // stays untouched. Without the memory bits in the flags, this argument is read as a folder
    // path.
    std::wstring wide_folder = folder;
    std::string ansi_folder = ansi_of(folder);
    return wide_ ? get_file_w_(file.c_str(), at, &wide_folder[0], source_file, nullptr, 0)
                 : get_file_(ansi_of(file).c_str(), at, &ansi_folder[0], source_file, nullptr, 0);
}

} // namespace host
} // namespace orv
