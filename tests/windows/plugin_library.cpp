/*
 * Copies the built plug-in into a fresh temporary folder, loads the copy and binds its exports to
 * typed function pointers, with file, path and time helpers for the tests around it. Construction
 * runs in a fixed order: folder, module copy, optional settings text, load, then export lookup.
 * Destruction reverses it, unloading the module before the folder goes. Failures in the file
 * helpers and the loader surface as exceptions, while folder removal in a destructor stays silent.
 */
#include "windows/plugin_library.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace orv {
namespace testing {

namespace fs = std::filesystem;

#if defined(_WIN64)
const char plugin_file_name[] = "tobri--.sph";
#else
const char plugin_file_name[] = "tobri--.spi";
#endif

std::string settings_file_name()
{
    return std::string(plugin_file_name) + ".ini";
}

std::string trace_address(const void* pointer)
{
    char text[2 * sizeof(void*) + 1];
    // The field width is taken from the pointer size, so leading zeros stay: 0x1A2B prints as
    // 00001A2B in a 32-bit build. The widening cast makes the argument match %llX in both builds.
    std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(pointer)));
    return text;
}

fs::path build_folder()
{
    char name[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
    return fs::path(std::string(name, length)).parent_path();
}

temp_folder::temp_folder()
{
    static std::atomic<unsigned> counter{0};
    std::ostringstream name;
    // The process id separates test programs running at once, the counter separates folders within
    // one process. Ids get reused, so a leftover folder of the same name is cleared first.
    name << "tobri-test-" << GetCurrentProcessId() << "-" << counter++;
    path_ = fs::temp_directory_path() / name.str();
    fs::remove_all(path_);
    fs::create_directories(path_);
}

temp_folder::~temp_folder()
{
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string temp_folder::native(const std::string& file_name) const
{
    // Appending an empty name would add a trailing separator, so the folder itself is returned
    // unchanged.
    return (file_name.empty() ? path_ : path_ / file_name).string();
}

std::wstring temp_folder::wide(const std::wstring& file_name) const
{
    return (file_name.empty() ? path_ : path_ / file_name).wstring();
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

namespace {

HANDLE open_for_times(const fs::path& path, DWORD access)
{
    const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path.string());
    return file;
}

} // namespace

FILETIME last_write_time(const fs::path& path)
{
    const HANDLE file = open_for_times(path, GENERIC_READ);
    FILETIME time = {};
    const bool ok = GetFileTime(file, nullptr, nullptr, &time) != 0;
    // Closed before the result is tested, so the throw below cannot leak the handle.
    CloseHandle(file);
    if (!ok)
        throw std::runtime_error("cannot read the time of " + path.string());
    return time;
}

void set_last_write_time(const fs::path& path, const FILETIME& time)
{
    const HANDLE file = open_for_times(path, FILE_WRITE_ATTRIBUTES);
    const bool ok = SetFileTime(file, nullptr, nullptr, &time) != 0;
    CloseHandle(file);
    if (!ok)
        throw std::runtime_error("cannot set the time of " + path.string());
}

FILETIME later(const FILETIME& time, int seconds)
{
    ULARGE_INTEGER t;
    t.LowPart = time.dwLowDateTime;
    t.HighPart = time.dwHighDateTime;
    // FILETIME counts 100-nanosecond steps, 10,000,000 to the second. Adding in 64 bits carries
    // between the halves: a low part of 0xFFFFFFFF plus one second becomes 9999999, and the high
    // part grows by one. Negative seconds wrap and so move the time back.
    t.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000u;
    FILETIME out;
    out.dwLowDateTime = t.LowPart;
    out.dwHighDateTime = t.HighPart;
    return out;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

template <typename Function>
Function typed(FARPROC address)
{
    // Nothing checks the signature here: Function must match the export's real parameters and
    // calling convention.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

} // namespace

// plugin_folder_ is computed from folder_, so folder_ must stay declared before it in the class.
plugin_library::plugin_library(const std::optional<std::string>& settings,
                               const std::string& settings_name, const std::wstring& subfolder)
    : plugin_folder_(subfolder.empty() ? folder_.path() : folder_.path() / subfolder), module_(nullptr)
{
    fs::create_directories(plugin_folder_);
    const fs::path copy = plugin_folder_ / plugin_file_name;
    fs::copy_file(build_folder() / plugin_file_name, copy);
    // Written before the load, so the settings are already in place when the module's code first
    // runs.
    if (settings)
        write_file(plugin_folder_ / settings_name, *settings);

    module_ = LoadLibraryW(copy.c_str());
    if (!module_)
        throw std::runtime_error("cannot load the plug-in copy");
    GetPluginInfo = typed<plugin::get_plugin_info_fn>(find("GetPluginInfo"));
    IsSupported = typed<plugin::is_supported_fn>(find("IsSupported"));
    GetArchiveInfo = typed<plugin::get_archive_info_fn>(find("GetArchiveInfo"));
    GetFileInfo = typed<plugin::get_file_info_fn>(find("GetFileInfo"));
    GetFile = typed<plugin::get_file_fn>(find("GetFile"));
    GetPluginInfoW = typed<plugin::get_plugin_info_w_fn>(find("GetPluginInfoW"));
    IsSupportedW = typed<plugin::is_supported_w_fn>(find("IsSupportedW"));
    GetArchiveInfoW = typed<plugin::get_archive_info_w_fn>(find("GetArchiveInfoW"));
    GetFileInfoW = typed<plugin::get_file_info_w_fn>(find("GetFileInfoW"));
    GetFileW = typed<plugin::get_file_w_fn>(find("GetFileW"));
}

plugin_library::~plugin_library()
{
    // A loaded module's file cannot be deleted on Windows, so it is released here, before the
    // folder_ member's destructor removes the directory.
    if (module_)
        FreeLibrary(module_);
}

FARPROC plugin_library::find(const char* name) const
{
    FARPROC address = GetProcAddress(module_, name);
    if (!address)
        throw std::runtime_error(std::string("missing export ") + name);
    return address;
}

} // namespace testing
} // namespace orv
