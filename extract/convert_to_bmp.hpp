// The planning of an image's conversion into a Windows bitmap: what it
// reads of the document, what it refuses, and the recipe it leaves for the
// bitmap to be built from, now or when the entry is asked for.

#ifndef ORV_EXTRACT_CONVERT_TO_BMP_HPP
#define ORV_EXTRACT_CONVERT_TO_BMP_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/bitmap_recipe.hpp"
#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

// The conversion of one image in two steps: `plan_bmp` reads what it needs
// from the document (colour space, size, palette, decoding) and refuses what
// it can without the samples; `check_bmp` or `build_bmp` decode the samples.
// Neither reads the document, so they may run on another thread while the
// walk goes on: the image's data is a view of the file.
struct bmp_plan
{
    pdf::raw_range raw; // the image's data
    // Shared with the entries' recipes once the image is listed.
    std::shared_ptr<bitmap_recipe> recipe;
    std::string refusal; // why plan_bmp refused the image
};

// False (with `out.refusal` set) when the image cannot be converted. Out of
// memory is no refusal: std::bad_alloc propagates.
//
// Without `every_colour_space` only what the listing has always converted
// is: 1-, 2-, 4- and 8-bit gray, 8-bit RGB and Indexed over either, a
// Decode array of [1 0] on gray inverting it and every other one ignored.
// With it, also 16-bit samples (their high byte), 1-, 2- and 4-bit RGB,
// CMYK, Lab, Separation and DeviceN (tint transforms of function types 0,
// 2 and 3), Indexed over any of those, stencil masks (ImageMask), and every
// Decode array; see colour_spaces.hpp for the colours. Its recipe is then
// tolerant of damaged data (see open_samples).
bool plan_bmp(pdf::document& doc, const pdf::stream& image, bmp_plan& out, bool every_colour_space = false);
// Decodes as much as build_bmp would and drops it: throws where build_bmp
// would, with a few buffers' memory instead of the bitmap's.
void check_bmp(const bmp_plan& planned);
// The buffer check_bmp or build_bmp inflates the samples into, beside the
// bitmap itself; 0 when they are decoded on demand.
std::uint64_t check_bmp_bytes(const bmp_plan& planned);
// The BMP file; throws a std::exception when the image data is damaged.
std::vector<char> build_bmp(const bmp_plan& planned);

} // namespace extract
} // namespace orv

#endif
