// The conversion of decoded component planes into rows, on layouts and planes
// made by hand: each case is a picture OpenJPEG could have given, without
// encoding one.

#include "pdf/decoder/jpx/samples.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orv::pdf::decoder::jpx_header;
using orv::pdf::decoder::jpx::channel;
using orv::pdf::decoder::jpx::component;
using orv::pdf::decoder::jpx::convert;
using orv::pdf::decoder::jpx::layout;
using orv::pdf::decoder::jpx::palette_column;

// Integer division rounded up: ceil_div(5, 2) is 6 / 2 = 3 and ceil_div(0, 2) is 1 / 2 = 0. b must
// not be 0, and a + b - 1 must fit in 32 bits.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b)
{
    return (a + b - 1) / b;
}

// A layout of the grid area [x0, x1) x [y0, y1) whose components are
// subsampled by (dx, dy) each, sized as the image header would size them.
layout grid(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
            const std::vector<component>& components)
{
    layout l;
    l.x0 = x0;
    l.y0 = y0;
    l.x1 = x1;
    l.y1 = y1;
    l.header.width = x1 - x0;
    l.header.height = y1 - y0;
    // Taken by value, because the origin and size are filled in on the copy that goes into the
    // layout.
    for (component k : components) {
        k.x0 = ceil_div(x0, k.dx);
        k.y0 = ceil_div(y0, k.dy);
        // The difference of two rounded-up ends, not the rounded-up width: for columns 1 to 3 (x0
        // = 1, x1 = 4) with dx = 2 it is 2 - 1 = 1 sample, where ceil_div(3, 2) would give 2.
        k.width = ceil_div(x1, k.dx) - k.x0;
        k.height = ceil_div(y1, k.dy) - k.y0;
        l.components.push_back(k);
        // The size before the push is this component's own index, so colour i reads component i;
        // -1 stands where a palette column would be named.
        l.colours.push_back(channel{static_cast<int>(l.colours.size()), -1});
    }
    return l;
}

// Leaves the origin and size for grid() to work out.
component sampled(int precision, bool is_signed, std::uint32_t dx = 1, std::uint32_t dy = 1)
{
    component k;
    k.precision = precision;
    k.is_signed = is_signed;
    k.dx = dx;
    k.dy = dy;
    return k;
}

// Hands convert() bare pointers into `planes`, with no lengths, so each plane must hold as many
// samples as its component's width times height. `data` matters only to a layout with a palette.
std::vector<unsigned char> run(const layout& l, const std::vector<std::vector<std::int32_t>>& planes,
                               const std::vector<unsigned char>& data = {})
{
    std::vector<const std::int32_t*> pointers;
    for (const std::vector<std::int32_t>& p : planes)
        pointers.push_back(p.data());
    std::vector<unsigned char> out;
    convert(data.data(), l, pointers, out);
    return out;
}

TEST(jpx_samples, scale_every_precision_to_the_nearest_of_256_levels)
{
    struct scaling
    {
        const char* what;
        int precision;
        bool is_signed;
        std::vector<std::int32_t> samples;
        std::vector<unsigned char> expected;
    };
    // A sample v of n bits becomes v * 255 / (2^n - 1), rounded: 8 of 4 bits gives 136, and 32768
    // of 16 bits gives 127.502, so 128. Signed samples first gain 2^(n-1), which takes -128 to 0.
    // Values outside the range are clamped to 0 or 255.
    const scaling cases[] = {
        {"8 bits as they are", 8, false, {0, 1, 254, 255}, {0, 1, 254, 255}},
        {"1 bit", 1, false, {0, 1}, {0, 255}},
        {"4 bits: white stays white", 4, false, {0, 8, 15}, {0, 136, 255}},
        {"signed 8 bits, offset by half", 8, true, {-128, 0, 127}, {0, 128, 255}},
        {"16 bits", 16, false, {0, 32768, 65535}, {0, 128, 255}},
        {"out of range, through the table", 12, false, {-5, 5000}, {0, 255}},
        {"20 bits, past the table", 20, false, {-1, 0, 1048575, 2000000}, {0, 0, 255, 255}},
        {"signed 20 bits", 20, true, {-524288, 0, 524287}, {0, 128, 255}},
        {"31 bits", 31, false, {0, 0x7fffffff}, {0, 255}},
    };
    for (const scaling& c : cases) {
        // One row, as wide as the case has samples, so that each sample gives one output byte.
        const layout l = grid(0, 0, static_cast<std::uint32_t>(c.samples.size()), 1,
                              {sampled(c.precision, c.is_signed)});
        EXPECT_EQ(c.expected, run(l, {c.samples})) << c.what;
    }
}

TEST(jpx_samples, spread_subsampled_components_over_the_grid)
{
    struct spreading
    {
        const char* what;
        std::uint32_t x0, y0, x1, y1, dx, dy;
        std::vector<std::int32_t> samples; // the component's, row by row
        std::vector<unsigned char> expected;
    };
    // Grid column x shows sample x / dx, rounded down, less the component's own x0, but never
    // before the first sample. From x0 = 1 with dx = 2 the component starts at 1, so columns 1 to
    // 4 give 0 (held at the first), 0, 0 and 1. Rows go the same way with dy.
    const spreading cases[] = {
        {"across, from the origin", 0, 0, 4, 1, 2, 1, {0, 1}, {0, 0, 1, 1}},
        {"across, a last half sample", 0, 0, 5, 1, 2, 1, {0, 1, 2}, {0, 0, 1, 1, 2}},
        {"across, from an odd origin", 1, 0, 5, 1, 2, 1, {0, 1}, {0, 0, 0, 1}},
        {"across, by three", 0, 0, 4, 1, 3, 1, {0, 1}, {0, 0, 0, 1}},
        {"down, from the origin", 0, 0, 1, 3, 1, 2, {0, 10}, {0, 0, 10}},
        {"down, from an odd origin", 0, 1, 1, 5, 1, 2, {0, 10}, {0, 0, 0, 10}},
        {"both ways", 0, 0, 3, 2, 2, 2, {0, 1}, {0, 0, 1, 0, 0, 1}},
    };
    for (const spreading& c : cases) {
        const layout l = grid(c.x0, c.y0, c.x1, c.y1, {sampled(8, false, c.dx, c.dy)});
        // A wrong sample count in the table must stop the test here, before convert() reads past
        // the plane.
        ASSERT_EQ(c.samples.size(), std::size_t{l.components[0].width} * l.components[0].height) << c.what;
        EXPECT_EQ(c.expected, run(l, {c.samples})) << c.what;
    }
}

TEST(jpx_samples, interleave_the_colours_in_the_channels_order_and_make_sycc_rgb)
{
    struct colours
    {
        const char* what;
        jpx_header::colour_kind colour;
        std::vector<int> order; // the component of each colour
        std::vector<std::int32_t> first, second, third;
        std::vector<unsigned char> expected;
    };
    // With luma 0, a red chroma of 255 is 127 above its middle: red is 1.402 * 127 = 178, and
    // green falls below 0 and is clamped. A blue chroma of 255 likewise gives 1.772 * 127 = 225.
    const colours cases[] = {
        {"rgb", jpx_header::rgb, {0, 1, 2}, {1, 4}, {2, 5}, {3, 6}, {1, 2, 3, 4, 5, 6}},
        {"rgb, channels reordered", jpx_header::rgb, {2, 0, 1}, {1, 4}, {2, 5}, {3, 6}, {3, 1, 2, 6, 4, 5}},
        {"two of three colours", jpx_header::unknown, {1, 2}, {1, 4}, {2, 5}, {3, 6}, {2, 3, 5, 6}},
        {"sycc grey and white", jpx_header::sycc, {0, 1, 2}, {128, 255}, {128, 128}, {128, 128},
         {128, 128, 128, 255, 255, 255}},
        {"sycc red and blue chroma", jpx_header::sycc, {0, 1, 2}, {0, 0}, {128, 255}, {255, 128},
         {178, 0, 0, 0, 0, 225}},
    };
    for (const colours& c : cases) {
        layout l = grid(0, 0, 2, 1, {sampled(8, false), sampled(8, false), sampled(8, false)});
        l.header.colour = c.colour;
        // grid() has already listed the components in order; left in, they would come out as extra
        // colours before those of the case.
        l.colours.clear();
        for (const int k : c.order)
            l.colours.push_back(channel{k, -1});
        EXPECT_EQ(c.expected, run(l, {c.first, c.second, c.third})) << c.what;
    }
}

TEST(jpx_samples, palette_indices_take_their_entries_scaled_once)
{
    // Three entries of three columns: two of 8 bits and a signed one of 4,
    // stored in a byte whose high bits do not count; after two bytes that
    // are not the palette's.
    const std::vector<unsigned char> data = {0xEE, 0xEE,           //
                                             10,   20,   0x00,     //
                                             30,   40,   0x0F,     //
                                             50,   60,   0xF7};
    layout l = grid(0, 0, 5, 1, {sampled(2, false)});
    // Offsets into `data`: the entries start after the two foreign bytes and end at 2 + 3 * 3 =
    // 11, one byte per column.
    l.palette = 2;
    l.palette_end = data.size();
    l.palette_entries = 3;
    // The signed column keeps its low 4 bits and gains 8: 0x00 gives 8, scaled to 136; 0x0F is -1,
    // so 7 and 119; 0xF7 is 7, so 15 and 255.
    l.columns = {palette_column{8, false}, palette_column{8, false}, palette_column{4, true}};
    // All three colours read the one index component, each through its own column. The index
    // itself must not be scaled, or 1 of 2 bits would become 85 and be clamped to the last entry.
    l.colours = {channel{0, 0}, channel{0, 1}, channel{0, 2}};
    // Indices past the entries are clamped to them.
    const std::vector<unsigned char> expected = {10, 20, 136, 30, 40, 119, 50, 60, 255, 50, 60, 255, 10, 20, 136};
    // Index 7 takes the last entry and -1 the first.
    EXPECT_EQ(expected, run(l, {{0, 1, 2, 7, -1}}, data));
}

} // namespace
