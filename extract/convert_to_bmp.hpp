#ifndef ORV_EXTRACT_CONVERT_TO_BMP_HPP
#define ORV_EXTRACT_CONVERT_TO_BMP_HPP

#include <string>
#include <vector>

#include "extract/bitmap_builder.hpp"
#include "extract/file_info.hpp"
#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

// Colour-space tests on a value already resolved one level; references
// inside it are followed through `doc`. Names must be direct.
bool is_rgb_space(pdf::document& doc, const pdf::object& cs);
bool is_gray_space(pdf::document& doc, const pdf::object& cs);
// The N of an [/ICCBased profile] array, 3 when N is not a direct integer.
int icc_components(pdf::document& doc, const pdf::object& cs);

// The conversion of one image in two steps: `plan_bmp` reads what it needs
// from the document (colour space, size, palette) and refuses what it can
// without the samples; `build_bmp` decodes the samples and writes the file.
// build_bmp reads only the image stream's own dictionary and data, never
// the document, so it may run on another thread while the walk goes on.
struct bmp_plan
{
    const pdf::stream* image = nullptr;
    bitmap_builder builder;
    std::string refusal; // why plan_bmp refused the image
};

// False (with `out.refusal` set) when the image cannot be converted.
bool plan_bmp(pdf::document& doc, const pdf::stream& image, bmp_plan& out);
// The BMP file; throws a std::exception when the image data is damaged.
std::vector<char> build_bmp(const bmp_plan& planned);

// Appends a BMP entry for a FlateDecode image, or nothing when the image
// cannot be converted; the reason then goes to the debug output. Never
// throws a std::exception.
void convert_to_bmp(pdf::document& doc, const pdf::stream& image, record_list& records,
                    data_list& data);

} // namespace extract
} // namespace orv

#endif
