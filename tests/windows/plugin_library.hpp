#ifndef ORV_TESTS_WINDOWS_PLUGIN_LIBRARY_HPP
#define ORV_TESTS_WINDOWS_PLUGIN_LIBRARY_HPP

// The built plug-in, loaded the way a viewer loads it: a private copy in a
// folder of its own (so its settings file and all its process-wide state
// start fresh), its exports found by their plain names.

#include <filesystem>
#include <optional>
#include <string>

#include <windows.h>

#include "plugin/exports.hpp"

namespace orv {
namespace testing {

// The built plug-in's file name: tobri--.spi beside the 32-bit test
// program, tobri--.sph beside the 64-bit one.
extern const char plugin_file_name[];
// Its settings file: the module's file name with ".ini" appended.
std::string settings_file_name();

// The folder holding windows_tests.exe and the built plug-in.
std::filesystem::path build_folder();

// A pointer as the trace writes it: upper-case hexadecimal, two digits per
// byte of a pointer (8 or 16).
std::string trace_address(const void* pointer);

// A new empty folder under the temporary directory, removed on destruction.
class temp_folder
{
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path as the plug-in's narrow interface takes it.
    std::string native(const std::string& file_name = std::string()) const;
    // The path as the wide interface takes it.
    std::wstring wide(const std::wstring& file_name = std::wstring()) const;

private:
    std::filesystem::path path_;
};

// Writes `bytes` to `path`, replacing the file.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// The file's last-write time at the system's full precision (the standard
// library's rounds it to seconds here), and setting it back.
FILETIME last_write_time(const std::filesystem::path& path);
void set_last_write_time(const std::filesystem::path& path, const FILETIME& time);
// `time` moved on by `seconds`.
FILETIME later(const FILETIME& time, int seconds);

class plugin_library
{
public:
    // `settings`: the text of the settings file beside the copy (named
    // `settings_name`), or no file. The copy lies in `subfolder` of the
    // temporary folder (a name of any characters), or in that folder itself.
    explicit plugin_library(const std::optional<std::string>& settings = std::nullopt,
                            const std::string& settings_name = settings_file_name(),
                            const std::wstring& subfolder = std::wstring());
    ~plugin_library();
    plugin_library(const plugin_library&) = delete;
    plugin_library& operator=(const plugin_library&) = delete;

    HMODULE module() const { return module_; }
    const temp_folder& folder() const { return folder_; }
    // Where the copy and its settings file lie.
    const std::filesystem::path& plugin_folder() const { return plugin_folder_; }
    FARPROC find(const char* name) const;

    plugin::get_plugin_info_fn GetPluginInfo;
    plugin::is_supported_fn IsSupported;
    plugin::get_archive_info_fn GetArchiveInfo;
    plugin::get_file_info_fn GetFileInfo;
    plugin::get_file_fn GetFile;
    plugin::get_plugin_info_w_fn GetPluginInfoW;
    plugin::is_supported_w_fn IsSupportedW;
    plugin::get_archive_info_w_fn GetArchiveInfoW;
    plugin::get_file_info_w_fn GetFileInfoW;
    plugin::get_file_w_fn GetFileW;

private:
    temp_folder folder_;
    std::filesystem::path plugin_folder_;
    HMODULE module_;
};

} // namespace testing
} // namespace orv

#endif
