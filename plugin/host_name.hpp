// Names a host passes to the exports, in either width: taken once in wide
// characters, by which every file is opened, and in the ANSI code page, in
// which trace lines show them.

#ifndef ORV_PLUGIN_HOST_NAME_HPP
#define ORV_PLUGIN_HOST_NAME_HPP

#include <cstddef>
#include <optional>
#include <string>

namespace orv {
namespace plugin {

struct host_name
{
    std::wstring wide;
    // For an ANSI export exactly the bytes the host passed; for a wide one
    // their ANSI form, each character the code page lacks as its default
    // character, so that a name the code page holds traces alike from both.
    std::string shown;
};

// Nothing for a null name.
std::optional<host_name> take_name(const char* name);
std::optional<host_name> take_name(const wchar_t* name);

// Text in the code page the ANSI file functions use, in wide characters and
// back: an ANSI name opens by its wide form the file CreateFileA opens.
std::wstring widen(const char* text, std::size_t length);
std::string narrow(const wchar_t* text, std::size_t length);

} // namespace plugin
} // namespace orv

#endif
