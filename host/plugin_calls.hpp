// The spi_host program's calls of the plug-in, in the width it was asked
// for, and the records of either width as one form for printing.

#ifndef ORV_HOST_PLUGIN_CALLS_HPP
#define ORV_HOST_PLUGIN_CALLS_HPP

#include <string>
#include <vector>

#include <windows.h>

#include "plugin/exports.hpp"

namespace orv {
namespace host {

std::string utf8_of(const std::wstring& text);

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

// The plug-in's exports, called in one width only: the ANSI forms, or with
// --wide the wide-character ones. Names come in as the command line gave
// them and go to the ANSI forms in the ANSI code page, as a classic host's
// command line reaches it.
class plugin_calls
{
public:
    // Finds the exports of the width; a missing one ends the program.
    plugin_calls(HMODULE module, bool wide);

    // Text `index` in UTF-8 (text 3 of the ANSI form is in code page 932).
    std::string plugin_info(int index) const;
    int is_supported(const std::wstring& file, const char* header) const;
    // Lists the file; `whole` tells whether the block was exactly records
    // ending in one zero record.
    int list(const std::wstring& file, std::vector<entry>& entries, bool& whole) const;
    int file_info(const std::wstring& file, const entry& wanted, entry& found) const;
    int get_to_memory(const std::wstring& file, unsigned long long position, HLOCAL* block) const;
    int get_to_folder(const std::wstring& file, unsigned long long position, const std::wstring& folder) const;

private:
    bool wide_;
    plugin::get_plugin_info_fn get_plugin_info_ = nullptr;
    plugin::is_supported_fn is_supported_ = nullptr;
    plugin::get_archive_info_fn get_archive_info_ = nullptr;
    plugin::get_file_info_fn get_file_info_ = nullptr;
    plugin::get_file_fn get_file_ = nullptr;
    plugin::get_plugin_info_w_fn get_plugin_info_w_ = nullptr;
    plugin::is_supported_w_fn is_supported_w_ = nullptr;
    plugin::get_archive_info_w_fn get_archive_info_w_ = nullptr;
    plugin::get_file_info_w_fn get_file_info_w_ = nullptr;
    plugin::get_file_w_fn get_file_w_ = nullptr;
};

} // namespace host
} // namespace orv

#endif
