// Process-wide state set once at process attach.

#ifndef ORV_PLUGIN_STATE_HPP
#define ORV_PLUGIN_STATE_HPP

#include <string>

#include <windows.h>

namespace orv {
namespace plugin {

extern HINSTANCE module_instance;
// The module's full file name with ".ini" appended (extension kept).
extern std::string ini_path;
// The "duplicate" setting: false lists each image object once per file.
extern bool duplicate;
// The "all_pictures" setting: true lists every picture the pages paint, in
// every encoding this system decodes, instead of the DCT and Flate images
// of each page's own resources.
extern bool all_pictures;

} // namespace plugin
} // namespace orv

#endif
