#ifndef ORV_TESTS_SUPPORT_JBIG2_HALFTONE_WRITER_HPP
#define ORV_TESTS_SUPPORT_JBIG2_HALFTONE_WRITER_HPP

// JBIG2 pattern dictionaries and halftone regions written for the decoder's
// tests (no common encoder writes them), with the picture a region must
// come out as, drawn pixel by pixel apart from the decoder's code.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/decoder/jbig2_encoder.hpp"

namespace orv {
namespace test {
namespace jbig2 {

// The data of a pattern dictionary segment: `patterns` (all of one size,
// up to 255 wide) side by side in one generic region of `template_id`, or
// with `mmr` MMR-coded (with EOFB).
std::string pattern_dictionary_data(const std::vector<picture>& patterns, int template_id, bool mmr = false);

struct halftone
{
    // The region.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int template_id = 0;
    // The gray-scale planes MMR-coded, each with EOFB; skipped cells are
    // coded too, as the coding has no place to leave them out. The template
    // and skip flags are written as given, where an encoder writes 0 for
    // both: decoders pass over them then (MuPDF with a warning).
    bool mmr = false;
    bool enable_skip = false;
    unsigned op = 0; // how the cells combine with the region
    int default_pixel = 0;
    // The grid, its vectors in 1/256 pixel.
    std::uint32_t grid_width = 0;
    std::uint32_t grid_height = 0;
    std::int32_t grid_x = 0;
    std::int32_t grid_y = 0;
    std::uint16_t step_x = 0;
    std::uint16_t step_y = 0;
    // Each cell's pattern, row by row of the grid.
    std::vector<std::uint32_t> values;
};

// The data of a halftone region segment drawing `h` with `patterns`, at
// (x, y) with the region operator `region_op`: the gray-scale planes coded
// arithmetically, or with `h.mmr` one after the other in MMR.
std::string halftone_region_data(const halftone& h, const std::vector<picture>& patterns, std::uint32_t x = 0,
                                 std::uint32_t y = 0, unsigned region_op = 0);

// The region `h` draws.
picture draw_halftone(const halftone& h, const std::vector<picture>& patterns);

// Plane `j` of the Gray code of `h.values`, as the region codes it.
picture gray_plane(const halftone& h, unsigned j);

// `p` MMR-coded as JBIG2 codes it, with EOFB.
std::string mmr_data(const picture& p);

} // namespace jbig2
} // namespace test
} // namespace orv

#endif
