#ifndef ORV_EXTRACT_CONVERT_TO_BMP_HPP
#define ORV_EXTRACT_CONVERT_TO_BMP_HPP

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

// Appends a BMP entry for a FlateDecode image, or nothing when the image
// cannot be converted; the reason then goes to the debug output. Never
// throws a std::exception.
void convert_to_bmp(pdf::document& doc, const pdf::stream& image, record_list& records,
                    data_list& data);

} // namespace extract
} // namespace orv

#endif
