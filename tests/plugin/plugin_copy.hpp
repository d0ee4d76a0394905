#ifndef ORV_TESTS_PLUGIN_PLUGIN_COPY_HPP
#define ORV_TESTS_PLUGIN_PLUGIN_COPY_HPP

// A private copy of the built plug-in, loaded from a fresh temporary folder.
//
// The plug-in keeps its settings file beside itself and reads it once when
// it is loaded, so every test that touches the setting loads its own copy:
// the settings file is the test's alone, and each load is a fresh start.

#include <filesystem>
#include <optional>
#include <string>

#include <windows.h>

namespace orv {
namespace test {

// The plug-in built next to the running test program.
std::filesystem::path built_plugin_path();

std::optional<std::string> read_file_text(const std::filesystem::path& path);
void write_file_text(const std::filesystem::path& path, const std::string& text);

class plugin_copy {
public:
    // Copies the plug-in into a new folder; nothing is loaded yet.
    plugin_copy();
    plugin_copy(const plugin_copy&) = delete;
    plugin_copy& operator=(const plugin_copy&) = delete;
    // Unloads the module and removes the folder.
    ~plugin_copy();

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& module_path() const { return module_path_; }
    // The module's file name with ".ini" appended, where it keeps its setting.
    std::filesystem::path settings_path() const;

    // Loads the copy (unloading it first if loaded); false on failure.
    bool load();
    void unload();
    HMODULE module() const { return module_; }

    // The export `name` as a function pointer of type F, or null.
    template <class F>
    F function(const char* name) const
    {
        return module_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)))
                       : nullptr;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path module_path_;
    HMODULE module_ = nullptr;
};

} // namespace test
} // namespace orv

#endif
