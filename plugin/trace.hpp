// The diagnostic stream every export writes its call lines to. Each line ends
// with a flush, and each flush becomes one OutputDebugStringA call.

#ifndef ORV_PLUGIN_TRACE_HPP
#define ORV_PLUGIN_TRACE_HPP

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>

namespace orv {

namespace debug_yes {

// A string buffer that hands what it holds to the debugger output on every
// flush and then starts over empty.
class odstringbuf : public std::basic_stringbuf<char>
{
public:
    odstringbuf();

protected:
    int sync() override;
};

} // namespace debug_yes

namespace debug_no {

// No buffer and no overrides: the base's overflow refuses every character,
// so a stream over it fails at once and drops everything.
class nullstreambuf : public std::basic_streambuf<char>
{
};

} // namespace debug_no

namespace plugin {

extern std::ostream trace;
extern std::ostream null_trace;

// Field helpers for trace lines. None of them touches the stream's base,
// fill or width, which carry over from line to line.

// A text argument; a null pointer shows as "NULL" instead of being read.
struct text_field
{
    const char* text;
};
std::ostream& operator<<(std::ostream& out, const text_field& field);

// A pointer as upper-case hexadecimal digits without prefix, two per byte
// of a pointer: 8 in a 32-bit build, 16 in a 64-bit one.
struct pointer_field
{
    const void* pointer;
};
std::ostream& operator<<(std::ostream& out, const pointer_field& field);

// Raw bytes, NUL bytes included; a null pointer writes nothing.
struct bytes_field
{
    const char* bytes;
    std::size_t size;
};
std::ostream& operator<<(std::ostream& out, const bytes_field& field);

// The "*8 hex" field: switches the stream to hexadecimal with fill '0' for
// good, and writes the value at least 8 digits wide. Pointer-sized, as
// IsSupported's header or handle is.
struct hex8_field
{
    std::uintptr_t value;
};
std::ostream& operator<<(std::ostream& out, const hex8_field& field);

} // namespace plugin
} // namespace orv

#endif
