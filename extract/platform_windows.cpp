// The platform calls on Windows: OutputDebugStringA and wsprintfA.

#include "extract/platform.hpp"

#include <windows.h>

namespace orv {
namespace platform {

void debug_output(const char* text)
{
    OutputDebugStringA(text);
}

int format_entry_name(char* out, const char* pattern, int index)
{
    // wsprintfA takes no buffer size, so `out` must have room.
    return wsprintfA(out, pattern, index);
}

} // namespace platform
} // namespace orv
