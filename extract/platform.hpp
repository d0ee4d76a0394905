// The two platform calls of the image extraction. The Windows build calls
// OutputDebugStringA and wsprintfA; the Linux build formats names the same
// way and hands debug text to a sink that tests and the command-line tool
// can read.

#ifndef ORV_EXTRACT_PLATFORM_HPP
#define ORV_EXTRACT_PLATFORM_HPP

#include <functional>
#include <string>

namespace orv {
namespace platform {

// Sends text to the debugger output as one call, without adding a line end.
void debug_output(const char* text);

// Writes the entry name for `index` with a printf-style pattern holding one
// %d conversion ("%08d.jpg") into `out`, NUL-terminated; returns its length.
int format_entry_name(char* out, const char* pattern, int index);

#ifndef _WIN32
// Linux only: where debug_output sends its text (nothing by default).
// Returns the previous sink.
typedef std::function<void(const std::string&)> debug_sink;
debug_sink set_debug_sink(debug_sink sink);
#endif

} // namespace platform
} // namespace orv

#endif
