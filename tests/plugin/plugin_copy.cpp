/*
 * Gives each plugin_copy its own plug-in file on disk. The constructor copies the built DLL into a
 * new temporary folder, load() maps it, and the destructor frees it and deletes the folder. The
 * text helpers use binary mode, which keeps line endings as they are.
 */
#include "plugin/plugin_copy.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace orv {
namespace test {

namespace fs = std::filesystem;

fs::path built_plugin_path()
{
    char name[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, name, MAX_PATH);
    return fs::path(name).parent_path() / "tobri--.spi";
}

std::optional<std::string> read_file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

plugin_copy::plugin_copy()
{
    static std::atomic<unsigned> counter{0};
    std::ostringstream name;
    name << "tobri-test-" << GetCurrentProcessId() << '-' << counter++ << '-' << GetTickCount();
    folder_ = fs::temp_directory_path() / name.str();
    fs::create_directories(folder_);
    module_path_ = folder_ / "tobri--.spi";
    fs::copy_file(built_plugin_path(), module_path_, fs::copy_options::overwrite_existing);
}

plugin_copy::~plugin_copy()
{
    // Windows does not delete the file of a loaded DLL, so the module goes first.
    unload();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path plugin_copy::settings_path() const
{
    return fs::path(module_path_.string() + ".ini");
}

bool plugin_copy::load()
{
    // Without this, LoadLibrary would only raise the loaded module's reference count, and the
    // settings would not be read again.
    unload();
    module_ = LoadLibraryA(module_path_.string().c_str());
    return module_ != nullptr;
}

void plugin_copy::unload()
{
    if (module_) {
        FreeLibrary(module_);
        module_ = nullptr;
    }
}

} // namespace test
} // namespace orv
