// The failure messages: a message box, or the debugger output for hosts
// without a screen.

#include "plugin/user_message.hpp"

#include <windows.h>

#include "extract/platform.hpp"
#include "plugin/export_lock.hpp"
#include "plugin/file_name.h"
#include "plugin/state.hpp"

namespace orv {
namespace plugin {

void tell_user(const char* text)
{
    if (!show_messages) {
        platform::debug_output(text);
        return;
    }
    const export_unlock unlocked;
    MessageBoxA(nullptr, text, TOBRI_PLUGIN_FILE_NAME, MB_OK);
}

} // namespace plugin
} // namespace orv
