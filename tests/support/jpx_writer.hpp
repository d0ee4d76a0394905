#ifndef ORV_TESTS_SUPPORT_JPX_WRITER_HPP
#define ORV_TESTS_SUPPORT_JPX_WRITER_HPP

// JPEG 2000 test pictures made in memory with OpenJPEG's own encoder, and
// JP2 files built around them box by box.

#include <cstdint>
#include <string>
#include <vector>

namespace orv {
namespace test {

struct jpx_component
{
    int precision = 8;
    bool is_signed = false;
    int dx = 1;
    int dy = 1;
    // Row by row on the component's own grid (its size follows from the
    // picture's area and dx, dy).
    std::vector<std::int32_t> samples;
};

struct jpx_picture
{
    std::uint32_t x0 = 0, y0 = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<jpx_component> components;
    // 0: one tile.
    std::uint32_t tile_width = 0, tile_height = 0;
    std::uint32_t tile_x0 = 0, tile_y0 = 0;
    // The reversible colour transform over the first three components.
    bool mct = false;
    // 0: reversible 5/3 wavelet, lossless; otherwise the 9/7 wavelet at
    // this compression ratio.
    float lossy_ratio = 0;
    // 0: as many as the smallest tile-component allows, at most 6.
    int resolutions = 0;
    // Code-blocks of 2^n samples a side (n 2 to 6).
    int code_block_log2 = 6;
};

// Width or height of a component of `p` on its own grid.
std::uint32_t component_width(const jpx_picture& p, int dx);
std::uint32_t component_height(const jpx_picture& p, int dy);

// The bare codestream of `p` (its samples must fill every component).
std::string encode_codestream(const jpx_picture& p);

// A box: its length, type and content.
std::string jp2_box(const char* type, const std::string& content);
// A colour box of an enumerated space (16 sRGB, 17 grey,
// 18 sYCC, 12 CMYK, ...).
std::string colr_box(std::uint32_t enumerated);
// A JP2 file: signature, file type, a header box of an image header made
// from the codestream's own and `header_boxes` after it, then the
// codestream box.
std::string jp2_file(const std::string& codestream, const std::string& header_boxes);

} // namespace test
} // namespace orv

#endif
