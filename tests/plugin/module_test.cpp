// The module as a host sees it: which names it exports and which DLLs it
// needs. A host machine has nothing but Windows' own DLLs, so a runtime or
// zlib DLL among the imports would keep the plug-in from loading there.

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windows/plugin_library.hpp"

namespace {

using orv::testing::plugin_library;

const IMAGE_NT_HEADERS* headers_of(HMODULE module)
{
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

std::set<std::string> exported_names(HMODULE module)
{
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DATA_DIRECTORY& directory =
        headers_of(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (directory.VirtualAddress == 0)
        return names;
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const DWORD* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + name_rvas[i]));
    return names;
}

std::vector<std::string> imported_dlls(HMODULE module)
{
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DATA_DIRECTORY& directory =
        headers_of(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> dlls;
    const IMAGE_IMPORT_DESCRIPTOR* import =
        reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    for (; directory.VirtualAddress != 0 && import->Name != 0; ++import) {
        std::string name = reinterpret_cast<const char*>(base + import->Name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        dlls.push_back(name);
    }
    return dlls;
}

// The six ANSI exports and the five wide-character forms beside them,
// undecorated in both widths (a 32-bit stdcall name would otherwise carry
// its "@n" suffix, which hosts do not ask for).
TEST(Module, ExportsExactlyTheElevenPlainNames)
{
    plugin_library library;
    EXPECT_EQ((std::set<std::string>{"ConfigurationDlg", "GetArchiveInfo", "GetFile", "GetFileInfo",
                                     "GetPluginInfo", "IsSupported", "GetArchiveInfoW", "GetFileW",
                                     "GetFileInfoW", "GetPluginInfoW", "IsSupportedW"}),
              exported_names(library.module()));
}

TEST(Module, ImportsOnlyWindowsSystemDlls)
{
    plugin_library library;
    const std::set<std::string> system = {"KERNEL32.DLL", "USER32.DLL", "ADVAPI32.DLL", "MSVCRT.DLL"};
    const std::vector<std::string> dlls = imported_dlls(library.module());
    EXPECT_FALSE(dlls.empty());
    for (const std::string& dll : dlls)
        EXPECT_TRUE(system.count(dll)) << dll;
}

// The 32-bit test program loads tobri--.spi, the 64-bit one tobri--.sph:
// each must be a DLL for its own machine.
TEST(Module, IsADllOfTheHostsWidth)
{
    plugin_library library;
    const IMAGE_NT_HEADERS* headers = headers_of(library.module());
    EXPECT_EQ(sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386,
              headers->FileHeader.Machine);
    EXPECT_TRUE(headers->FileHeader.Characteristics & IMAGE_FILE_DLL);
}

} // namespace
