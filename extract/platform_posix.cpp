// The platform calls on Linux: entry names formatted as wsprintfA formats
// them, and debug text handed to a replaceable sink.

#include "extract/platform.hpp"

#include <cstdio>
#include <mutex>

namespace orv {
namespace platform {

namespace {

std::mutex sink_mutex;
debug_sink& current_sink()
{
    static debug_sink sink;
    return sink;
}

} // namespace

void debug_output(const char* text)
{
    std::lock_guard<std::mutex> lock(sink_mutex);
    if (current_sink())
        current_sink()(text);
}

debug_sink set_debug_sink(debug_sink sink)
{
    std::lock_guard<std::mutex> lock(sink_mutex);
    std::swap(current_sink(), sink);
    return sink;
}

int format_entry_name(char* out, const char* pattern, int index)
{
    // wsprintfA writes at most 1024 bytes; entry names are far shorter.
    return std::snprintf(out, 1024, pattern, index);
}

} // namespace platform
} // namespace orv
