// JBIG2 halftone regions: a grid of cells, each drawn with the pattern its
// gray-scale value names.

#ifndef ORV_PDF_DECODER_JBIG2_HALFTONE_REGION_HPP
#define ORV_PDF_DECODER_JBIG2_HALFTONE_REGION_HPP

#include <cstdint>

#include "pdf/decoder/jbig2/bitmap.hpp"
#include "pdf/decoder/jbig2/byte_reader.hpp"
#include "pdf/decoder/jbig2/pattern_dictionary.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// The cells of one grid, whose gray-scale values are held together (four
// bytes each): as many as the bytes of the largest bitmap hold pixels
// divided by 32, so that the values take no more than that bitmap. A grid
// of 4 x 4 pixel cells over a 600 dpi A4 page has 2.2 million.
constexpr std::uint64_t max_halftone_cells = max_bitmap_bytes / 4;

// Decodes a halftone region's data after its region information (`r` is
// there) into `out` (allocated to the region's size), drawing the patterns
// of `patterns`.
void decode_halftone_region(byte_reader& r, const pattern_dictionary& patterns, work_budget& budget, bitmap& out);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
