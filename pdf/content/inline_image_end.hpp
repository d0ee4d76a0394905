// Where an inline image's data ends: after its Length, after the size its
// dictionary's numbers give, or at an EI that page content follows (the
// order scan_content describes).

#ifndef ORV_PDF_CONTENT_INLINE_IMAGE_END_HPP
#define ORV_PDF_CONTENT_INLINE_IMAGE_END_HPP

#include "pdf/content/inline_image.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace pdf {
namespace content {

// Finds the end of the data at `data` (the first byte after ID) of the
// inline image of dictionary `dict`, in content that ends at `end`: sets
// image.data_end and image.end_found_by, and gives the position after its
// EI (`end` when there is none).
const char* find_data_end(const dictionary& dict, const char* data, const char* end, inline_image& image);

} // namespace content
} // namespace pdf
} // namespace orv

#endif
