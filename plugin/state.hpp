// Process-wide state set once at process attach.

#ifndef ORV_PLUGIN_STATE_HPP
#define ORV_PLUGIN_STATE_HPP

#include <string>

#include <windows.h>

namespace orv {
namespace plugin {

extern HINSTANCE module_instance;
// The module's full file name with ".ini" appended (extension kept), in
// wide characters: a plug-in in a folder of any name keeps its settings.
extern std::wstring ini_path;
// The "duplicate" setting: false lists each image object once per file.
extern bool duplicate;
// The "all_pictures" setting: true lists every picture the pages paint, in
// every encoding this system decodes, instead of the DCT and Flate images
// of each page's own resources.
extern bool all_pictures;
// The "messages" setting: false sends failure messages to the debugger
// output instead of a message box, for hosts without anyone to press OK.
extern bool show_messages;

} // namespace plugin
} // namespace orv

#endif
