// The plug-in's identification texts.

#ifndef ORV_PLUGIN_PLUGIN_INFO_HPP
#define ORV_PLUGIN_PLUGIN_INFO_HPP

#include <cstddef>

namespace orv {
namespace plugin {

struct info_string
{
    const char* text;
    std::size_t length; // in bytes: text 3 is code page 932
    // The same text in UTF-16, for GetPluginInfoW.
    const wchar_t* wide;
};

// The identification texts by GetPluginInfo index.
extern const info_string plugin_info_strings[4];

// Copies `text` into `buffer` without ever writing past `buffer_length`
// characters (bytes for the ANSI form, UTF-16 units for the wide one). A
// text that does not fit together with its NUL is cut so that the NUL still
// fits; nothing at all is written when `buffer_length` is 0 or less.
// Returns the number of text characters placed.
int copy_info_string(char* buffer, int buffer_length, const info_string& text);
int copy_info_string(wchar_t* buffer, int buffer_length, const info_string& text);

// Whether the first bytes are the PDF signature "%PDF-"; looks at no more
// than `size` bytes.
bool has_pdf_signature(const char* bytes, std::size_t size);

} // namespace plugin
} // namespace orv

#endif
