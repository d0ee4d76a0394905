// The About box, the settings dialog and the three settings it edits. The
// export that opens them, ConfigurationDlg, is declared with the others in
// exports.hpp.

#ifndef ORV_PLUGIN_SETTINGS_DIALOG_HPP
#define ORV_PLUGIN_SETTINGS_DIALOG_HPP

#include <windows.h>

namespace orv {
namespace plugin {

INT_PTR CALLBACK about_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK config_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Writes `duplicate`, `all_pictures` and `show_messages` to the settings
// file; a failed write is ignored, the value in memory still holds for the
// rest of the process.
void save_settings();

} // namespace plugin
} // namespace orv

#endif
