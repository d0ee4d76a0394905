// GetPluginInfo and IsSupported in both widths: the identification texts
// and the PDF signature check.

#include "plugin/plugin_info.hpp"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "plugin/export_lock.hpp"
#include "plugin/exports.hpp"
#include "plugin/host_name.hpp"
#include "plugin/trace.hpp"

namespace orv {
namespace plugin {

namespace {

// One literal for both widths, so the two forms never tell different texts.
#define TOBRI_DESCRIPTION "PDF as an image container plugin - v0.03 (2011/05/07) by the tobri-- developers"
const char description[] = TOBRI_DESCRIPTION;
const wchar_t wide_description[] = L"" TOBRI_DESCRIPTION;
// "PDF" and the katakana for "file" in code page 932.
const char file_type_name[] = "PDF\x83\x74\x83\x40\x83\x43\x83\x8B";

} // namespace

const info_string plugin_info_strings[4] = {
    {"00AM", 4, L"00AM"},
    {description, sizeof description - 1, wide_description},
    {"*.pdf", 5, L"*.pdf"},
    {file_type_name, sizeof file_type_name - 1, L"PDF\u30D5\u30A1\u30A4\u30EB"},
};

namespace {

template <class Char>
int copy_text(Char* buffer, int buffer_length, const Char* text, std::size_t text_length)
{
    if (!buffer || buffer_length <= 0)
        return 0;
    const std::size_t room = static_cast<std::size_t>(buffer_length) - 1;
    const std::size_t length = text_length < room ? text_length : room;
    std::copy(text, text + length, buffer);
    buffer[length] = Char();
    return static_cast<int>(length);
}

} // namespace

int copy_info_string(char* buffer, int buffer_length, const info_string& text)
{
    return copy_text(buffer, buffer_length, text.text, text.length);
}

int copy_info_string(wchar_t* buffer, int buffer_length, const info_string& text)
{
    return copy_text(buffer, buffer_length, text.wide, std::wcslen(text.wide));
}

bool has_pdf_signature(const char* bytes, std::size_t size)
{
    static const char signature[] = "%PDF-";
    const std::size_t signature_length = sizeof signature - 1;
    return size >= signature_length && std::memcmp(bytes, signature, signature_length) == 0;
}

namespace {

template <class Char>
int plugin_info(int index, Char* buffer, int buffer_length)
{
    try {
        const export_lock lock;
        // The buffer's content is undefined on entry: its address is all the
        // trace may show.
        trace << "GetPluginInfo(" << index << "," << pointer_field{buffer} << "," << buffer_length
              << ")" << std::endl;
        if (index < 0 || index > 3)
            return 0;
        return copy_info_string(buffer, buffer_length, plugin_info_strings[index]);
    } catch (...) {
        // A character count is the only result there is: nothing was copied.
        return 0;
    }
}

template <class Char>
int is_supported(const Char* file_name, ULONG_PTR header_or_handle)
{
    try {
        const export_lock lock;
        const std::optional<host_name> name = take_name(file_name);
        trace << "IsSupported(" << text_field{name ? name->shown.c_str() : nullptr} << ","
              << hex8_field{header_or_handle} << ")" << std::endl;

        // Hosts pass either a handle, which is a small number, or the address
        // of the file's first bytes, which never lies in the lowest 64 KiB.
        if (header_or_handle & ~static_cast<ULONG_PTR>(0xFFFF)) {
            trace << "Pointer" << std::endl;
            return has_pdf_signature(reinterpret_cast<const char*>(header_or_handle), 5) ? 1 : 0;
        }

        trace << "File handle" << std::endl;
        char header[2048];
        DWORD bytes_read = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(header_or_handle), header,
                      sizeof header, &bytes_read, nullptr))
            bytes_read = 0;
        // Only bytes the read delivered decide; a short file is no PDF.
        return has_pdf_signature(header, bytes_read) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

} // namespace plugin
} // namespace orv

extern "C" int WINAPI GetPluginInfo(int index, char* buffer, int buffer_length)
{
    return orv::plugin::plugin_info(index, buffer, buffer_length);
}

extern "C" int WINAPI GetPluginInfoW(int index, wchar_t* buffer, int buffer_length)
{
    return orv::plugin::plugin_info(index, buffer, buffer_length);
}

extern "C" int WINAPI IsSupported(const char* file_name, ULONG_PTR header_or_handle)
{
    return orv::plugin::is_supported(file_name, header_or_handle);
}

extern "C" int WINAPI IsSupportedW(const wchar_t* file_name, ULONG_PTR header_or_handle)
{
    return orv::plugin::is_supported(file_name, header_or_handle);
}
