// An inline image as the content scan finds it: its dictionary as written
// and where its data lies in the content.

#ifndef ORV_PDF_CONTENT_INLINE_IMAGE_HPP
#define ORV_PDF_CONTENT_INLINE_IMAGE_HPP

#include <cstddef>

#include "pdf/object.hpp"

namespace orv {
namespace pdf {
namespace content {

// Where the end of an inline image's data was found.
enum class inline_data_end
{
    length_entry, // an explicit L (Length) entry, with EI right after it
    computed,     // width, height, depth and colour components of unfiltered data
    searched,     // the first EI that content follows (see scan_content)
    content_end   // no EI at all: the data runs to the end of the content, as
                  // readers take it (the content counts as damaged there)
};

struct inline_image
{
    // The entries between BI and ID as written: abbreviated keys and values
    // stay abbreviated (expand_inline_image_keys spells them out). A key
    // written twice keeps its first value, as in any dictionary.
    dictionary dict;
    // The image's bytes, inside the scanned content: after the one white
    // space byte that follows ID, up to EI (less the white space byte before
    // a searched EI).
    const char* data_begin = nullptr;
    const char* data_end = nullptr;
    // data_begin's distance from the start of the content.
    std::size_t data_offset = 0;
    inline_data_end end_found_by = inline_data_end::searched;
};

} // namespace content
} // namespace pdf
} // namespace orv

#endif
