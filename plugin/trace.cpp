// The diagnostic stream: a string buffer whose every flush is one
// OutputDebugStringA call, and the formatting of the trace lines' fields.

#include "plugin/trace.hpp"

#include <cstdio>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <string>

#include <windows.h>

namespace orv {

namespace debug_yes {

odstringbuf::odstringbuf()
    : std::basic_stringbuf<char>(std::ios_base::in | std::ios_base::out)
{
}

int odstringbuf::sync()
{
    const std::string text = str();
    OutputDebugStringA(text.c_str());
    str(std::string());
    return 0;
}

} // namespace debug_yes

namespace plugin {

// Built in this order at load, before the entry point runs.
namespace {
debug_yes::odstringbuf trace_buffer;
}
std::ostream trace(&trace_buffer);
namespace {
debug_no::nullstreambuf null_trace_buffer;
}
std::ostream null_trace(&null_trace_buffer);

namespace {

// Numbers in the trace must read the same whatever locale the host process
// sets up.
struct classic_locale_setup
{
    classic_locale_setup()
    {
        trace.imbue(std::locale::classic());
        null_trace.imbue(std::locale::classic());
    }
};
classic_locale_setup classic_locale;

} // namespace

std::ostream& operator<<(std::ostream& out, const text_field& field)
{
    return out << (field.text ? field.text : "NULL");
}

std::ostream& operator<<(std::ostream& out, const pointer_field& field)
{
    // The standard pointer insertion writes "0x" and lower case; the trace
    // shows the bare address, all its digits, as the debugger does.
    const int width = 2 * sizeof(std::uintptr_t);
    char digits[2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(digits, sizeof digits, "%0*llX", width,
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(field.pointer)));
    return out << digits;
}

std::ostream& operator<<(std::ostream& out, const bytes_field& field)
{
    if (field.bytes && field.size > 0)
        out.write(field.bytes, static_cast<std::streamsize>(field.size));
    return out;
}

std::ostream& operator<<(std::ostream& out, const hex8_field& field)
{
    return out << std::hex << std::setfill('0') << std::setw(8) << field.value;
}

} // namespace plugin
} // namespace orv
