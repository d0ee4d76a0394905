// Conversion of a decoded JPEG 2000 picture's component planes into the
// rows of 8-bit samples that decode_jpx delivers.

#ifndef ORV_PDF_DECODER_JPX_SAMPLES_HPP
#define ORV_PDF_DECODER_JPX_SAMPLES_HPP

#include <cstdint>
#include <vector>

#include "pdf/decoder/jpx/layout.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jpx {

// Makes `out` the picture of layout `l` (of the data at `data`, which holds
// its palette entries), as decode_jpx describes it, from `planes`: one per
// codestream component, its samples row by row on its own grid, as
// l.components gives their sizes.
void convert(const unsigned char* data, const layout& l, const std::vector<const std::int32_t*>& planes,
             std::vector<unsigned char>& out);

} // namespace jpx
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
