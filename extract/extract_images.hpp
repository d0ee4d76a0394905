#ifndef ORV_EXTRACT_EXTRACT_IMAGES_HPP
#define ORV_EXTRACT_EXTRACT_IMAGES_HPP

#include "extract/file_info.hpp"

namespace orv {
namespace extract {

struct extract_options
{
    // The plug-in's "duplicate" setting: false lists each image object once
    // per file instead of every time the page walk reaches it.
    bool duplicate = true;
};

// Lists every image the page tree reaches in [begin, end), appending one
// record and one data buffer per entry, in listing order. Throws when the
// document cannot be listed; a single image that cannot be converted is
// skipped instead (its reason goes to the platform's debug output).
void extract_images(record_list& records, data_list& data, const char* begin, const char* end,
                    const extract_options& options = extract_options());

} // namespace extract
} // namespace orv

#endif
