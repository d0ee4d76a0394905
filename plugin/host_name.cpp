// Names a host passes to the exports, converted between the ANSI code page
// and wide characters as the system's ANSI file functions convert them.

#include "plugin/host_name.hpp"

#include <algorithm>
#include <cwchar>
#include <cstring>
#include <limits>

#include <windows.h>

namespace orv {
namespace plugin {

namespace {

// The ANSI file functions read names in the OEM code page once a host has
// called SetFileApisToOEM, and in the ANSI code page otherwise.
UINT file_code_page()
{
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

// Names longer than the conversion functions' int counts are no file
// names: the longest path Windows takes is 32,767 characters.
int bounded(std::size_t length)
{
    return static_cast<int>(std::min<std::size_t>(length, std::numeric_limits<int>::max() / 4));
}

} // namespace

std::wstring widen(const char* text, std::size_t length)
{
    const int count = bounded(length);
    if (count == 0)
        return std::wstring();
    const int wide_length = MultiByteToWideChar(file_code_page(), 0, text, count, nullptr, 0);
    if (wide_length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(file_code_page(), 0, text, count, &wide[0], wide_length);
    return wide;
}

std::string narrow(const wchar_t* text, std::size_t length)
{
    const int count = bounded(length);
    if (count == 0)
        return std::string();
    const int narrow_length = WideCharToMultiByte(file_code_page(), 0, text, count, nullptr, 0, nullptr, nullptr);
    if (narrow_length <= 0)
        return std::string();
    std::string bytes(static_cast<std::size_t>(narrow_length), '\0');
    WideCharToMultiByte(file_code_page(), 0, text, count, &bytes[0], narrow_length, nullptr, nullptr);
    return bytes;
}

std::optional<host_name> take_name(const char* name)
{
    if (!name)
        return std::nullopt;
    const std::size_t length = std::strlen(name);
    return host_name{widen(name, length), std::string(name, length)};
}

std::optional<host_name> take_name(const wchar_t* name)
{
    if (!name)
        return std::nullopt;
    const std::size_t length = std::wcslen(name);
    return host_name{std::wstring(name, length), narrow(name, length)};
}

} // namespace plugin
} // namespace orv
