// The module's process-wide state, and DllMain, which sets it up at process
// attach from the settings file beside the module.

#include "plugin/state.hpp"

namespace orv {
namespace plugin {

HINSTANCE module_instance = nullptr;
std::string ini_path;
bool duplicate = true;
bool all_pictures = false;

namespace {

// The settings file sits beside the module and keeps the module's own
// extension: tobri--.spi reads tobri--.spi.ini.
void start_up(HINSTANCE instance)
{
    module_instance = instance;

    char module_name[1024];
    const DWORD length = GetModuleFileNameA(instance, module_name, sizeof module_name);
    // A name that does not fit comes back cut to the buffer, as it is used.
    ini_path.assign(module_name, length < sizeof module_name ? length : sizeof module_name - 1);
    ini_path += ".ini";

    duplicate = GetPrivateProfileIntA("tobri--", "duplicate", 1, ini_path.c_str()) != 0;
    all_pictures = GetPrivateProfileIntA("tobri--", "all_pictures", 0, ini_path.c_str()) != 0;
}

} // namespace

} // namespace plugin
} // namespace orv

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        try {
            orv::plugin::start_up(instance);
        } catch (...) {
            // Only the string can fail, and only for want of memory; the
            // defaults then stand.
        }
    }
    return TRUE;
}
