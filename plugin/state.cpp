// The module's process-wide state, and DllMain, which sets it up at process
// attach from the settings file beside the module.

#include "plugin/state.hpp"

namespace orv {
namespace plugin {

HINSTANCE module_instance = nullptr;
std::wstring ini_path;
bool duplicate = true;
bool all_pictures = false;
bool show_messages = true;

namespace {

// The settings file sits beside the module and keeps the module's own
// extension: tobri--.spi reads tobri--.spi.ini.
void start_up(HINSTANCE instance)
{
    module_instance = instance;

    // Room for the longest path the system has, so every name fits.
    std::wstring module_name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(instance, &module_name[0], static_cast<DWORD>(module_name.size()));
    ini_path.assign(module_name, 0, length < module_name.size() ? length : module_name.size() - 1);
    ini_path += L".ini";

    duplicate = GetPrivateProfileIntW(L"tobri--", L"duplicate", 1, ini_path.c_str()) != 0;
    all_pictures = GetPrivateProfileIntW(L"tobri--", L"all_pictures", 0, ini_path.c_str()) != 0;
    show_messages = GetPrivateProfileIntW(L"tobri--", L"messages", 1, ini_path.c_str()) != 0;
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
