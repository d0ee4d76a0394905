// JPEG 2000 pictures decode to the samples they were made from: every
// picture here is encoded losslessly by OpenJPEG itself, so each decoded
// byte is known from the input; the failures are each of their own kind.

#include "pdf/decoder/jpx_decoder.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openjpeg.h>

#include "pdf/exceptions.hpp"
#include "support/failing_allocation.hpp"
#include "support/jpx_writer.hpp"
#include "third_party/openjpeg/allocation_budget.hpp"

namespace {

using orv::pdf::invalid_pdf;
using orv::pdf::unsupported_pdf;
using orv::pdf::decoder::decode_jpx;
using orv::pdf::decoder::jpx_header;
using orv::pdf::decoder::read_jpx_header;
using orv::test::colr_box;
using orv::test::component_height;
using orv::test::component_width;
using orv::test::encode_codestream;
using orv::test::jp2_box;
using orv::test::jp2_file;
using orv::test::jpx_component;
using orv::test::jpx_picture;

// A view into the string, good only as long as the string lives and is not changed.
const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Big-endian, as JPEG 2000 boxes and markers store their numbers; bits above the sixteenth are
// dropped.
std::string u16(std::uint32_t v)
{
    return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

std::string u32(std::uint32_t v)
{
    return u16(v >> 16) + u16(v & 0xffff);
}

// A component of `p`'s area whose sample at (x, y) of its own grid is f(x, y).
jpx_component make_component(const jpx_picture& p, int precision, bool is_signed, int dx, int dy,
                             const std::function<std::int32_t(std::uint32_t, std::uint32_t)>& f)
{
    jpx_component c;
    c.precision = precision;
    c.is_signed = is_signed;
    c.dx = dx;
    c.dy = dy;
    // The grid's size is worked out from `p`, so its area has to be set before a component is made
    // for it. Samples are stored row by row.
    const std::uint32_t w = component_width(p, dx), h = component_height(p, dy);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            c.samples.push_back(f(x, y));
    return c;
}

// Components, tiling and coding options keep their defaults; the tests set those they need
// afterwards.
jpx_picture area(std::uint32_t width, std::uint32_t height, std::uint32_t x0 = 0, std::uint32_t y0 = 0)
{
    jpx_picture p;
    p.width = width;
    p.height = height;
    p.x0 = x0;
    p.y0 = y0;
    return p;
}

// Some 8-bit pattern that differs between neighbours and components.
std::int32_t pattern(std::uint32_t x, std::uint32_t y, int k)
{
    // The sum is unsigned, so it wraps without harm, and the remainder keeps it in 0 to 255. At
    // (1, 1) it is 37 + 101 + 1 = 139 for k = 0 and 198 for k = 1, so a swapped component or a
    // shifted pixel shows up.
    return static_cast<std::int32_t>((x * 37 + y * 101 + static_cast<std::uint32_t>(k) * 59 + x * y) % 256);
}

// The picture's samples, interleaved, from each channel's value at (x, y)
// of the image area.
std::vector<unsigned char> pixels(const jpx_picture& p, int channels,
                                  const std::function<int(std::uint32_t, std::uint32_t, int)>& f)
{
    // Coordinates count from the area's corner, not from the grid's origin, and the channel runs
    // fastest, as in the decoder's output.
    std::vector<unsigned char> v;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < channels; ++c)
                v.push_back(static_cast<unsigned char>(f(x, y, c)));
    return v;
}

// One picture with what decoding must give: the header as well as the bytes. The name becomes part
// of the test's name, so it has to be unique and made of letters, digits and underscores.
struct decode_case
{
    std::string name;
    std::string data;
    jpx_header expected_header;
    std::vector<unsigned char> expected;
    // Colour conversions are exact to within this.
    int tolerance = 0;
};

// `components` counts the colour channels that come out, which palettes and opacity can make
// different from the number of components in the codestream.
jpx_header header_of(const jpx_picture& p, int components, int precision, jpx_header::colour_kind colour,
                     bool alpha = false)
{
    jpx_header h;
    h.width = p.width;
    h.height = p.height;
    h.components = components;
    h.precision = precision;
    h.colour = colour;
    h.has_alpha = alpha;
    return h;
}

std::vector<decode_case> decode_cases()
{
    std::vector<decode_case> cases;

    {
        jpx_picture p = area(23, 17);
        p.components.push_back(make_component(p, 8, false, 1, 1, [](auto x, auto y) { return pattern(x, y, 0); }));
        const std::string cs = encode_codestream(p);
        const auto expected = pixels(p, 1, [](auto x, auto y, int) { return pattern(x, y, 0); });
        // The same codestream goes in twice, bare and inside a JP2 file. With no colour box to go
        // by, one component has to be taken as gray.
        cases.push_back({"gray_8_codestream", cs, header_of(p, 1, 8, jpx_header::gray), expected});
        cases.push_back({"gray_8_jp2", jp2_file(cs, colr_box(17)), header_of(p, 1, 8, jpx_header::gray), expected});
    }
    {
        jpx_picture p = area(19, 21);
        for (int k = 0; k < 3; ++k)
            p.components.push_back(make_component(p, 8, false, 1, 1, [k](auto x, auto y) { return pattern(x, y, k); }));
        p.mct = true;
        const std::string cs = encode_codestream(p);
        const auto expected = pixels(p, 3, [](auto x, auto y, int c) { return pattern(x, y, c); });
        cases.push_back({"rgb_8_codestream", cs, header_of(p, 3, 8, jpx_header::rgb), expected});
        cases.push_back({"rgb_8_jp2", jp2_file(cs, colr_box(16)), header_of(p, 3, 8, jpx_header::rgb), expected});
        // An ICC profile is not applied: the colours are those of its
        // component count.
        cases.push_back({"rgb_8_icc", jp2_file(cs, jp2_box("colr", std::string("\x02\x00\x00", 3) + "profile")),
                         header_of(p, 3, 8, jpx_header::rgb), expected});
        // The colour kind is reported as `other`, yet the three channels still come out as they
        // were stored.
        cases.push_back({"rgb_8_lab", jp2_file(cs, colr_box(14)), header_of(p, 3, 8, jpx_header::other), expected});
        // A space the components contradict says nothing; their count does.
        cases.push_back({"contradicted_colr", jp2_file(cs, colr_box(17)), header_of(p, 3, 8, jpx_header::rgb),
                         expected});
        // The first colour box decides.
        cases.push_back({"first_colr", jp2_file(cs, colr_box(16) + colr_box(18)), header_of(p, 3, 8, jpx_header::rgb),
                         expected});
    }
    {
        // 16-bit samples near b * 257 are the 8-bit value b.
        jpx_picture p = area(31, 9);
        const auto b = [](std::uint32_t x, std::uint32_t y, int k) { return pattern(x, y, k); };
        // Offsets from -128 to 128. Since v * 255 / 65535 is v / 257, an offset moves the result
        // by at most 128 / 257, just under half a level, and it still rounds to b.
        const auto near = [](std::uint32_t x, std::uint32_t y) { return static_cast<int>((x * 53 + y * 29) % 257) - 128; };
        p.components.push_back(make_component(p, 16, false, 1, 1, [&](auto x, auto y) {
            // Clamping matters at the ends, where 0 and 255 * 257 = 65535 would leave the 16-bit
            // range; the clamped values are still black and white.
            return std::min(65535, std::max(0, b(x, y, 0) * 257 + near(x, y)));
        }));
        cases.push_back({"gray_16", encode_codestream(p), header_of(p, 1, 16, jpx_header::gray),
                         pixels(p, 1, [&](auto x, auto y, int) { return b(x, y, 0); })});
        p.components.clear();
        for (int k = 0; k < 3; ++k)
            p.components.push_back(make_component(p, 16, false, 1, 1, [&, k](auto x, auto y) { return b(x, y, k) * 257; }));
        p.mct = true;
        cases.push_back({"rgb_16", jp2_file(encode_codestream(p), colr_box(16)), header_of(p, 3, 16, jpx_header::rgb),
                         pixels(p, 3, [&](auto x, auto y, int c) { return b(x, y, c); })});
    }
    {
        // Narrow samples scale so that their maximum is white.
        jpx_picture p = area(16, 5);
        // Four bits reach 15, and 15 * 17 = 255, so the factor 17 is exact: a sample of 5 becomes
        // 85.
        p.components.push_back(make_component(p, 4, false, 1, 1, [](auto x, auto y) { return static_cast<std::int32_t>((x + y) % 16); }));
        cases.push_back({"gray_4", encode_codestream(p), header_of(p, 1, 4, jpx_header::gray),
                         pixels(p, 1, [](auto x, auto y, int) { return static_cast<int>((x + y) % 16) * 17; })});
        p.components.clear();
        // A checkerboard: at one bit the two values have to become 0 and 255, with nothing in
        // between.
        p.components.push_back(make_component(p, 1, false, 1, 1, [](auto x, auto y) { return static_cast<std::int32_t>((x ^ y) & 1); }));
        cases.push_back({"gray_1", encode_codestream(p), header_of(p, 1, 1, jpx_header::gray),
                         pixels(p, 1, [](auto x, auto y, int) { return ((x ^ y) & 1) ? 255 : 0; })});
    }
    {
        // Signed samples are offset by half their range.
        jpx_picture p = area(13, 11);
        // Stored as -128 to 127, so adding 128 has to give the pattern back.
        p.components.push_back(make_component(p, 8, true, 1, 1, [](auto x, auto y) { return pattern(x, y, 0) - 128; }));
        cases.push_back({"signed_8", encode_codestream(p), header_of(p, 1, 8, jpx_header::gray),
                         pixels(p, 1, [](auto x, auto y, int) { return pattern(x, y, 0); })});
        p.components.clear();
        // Pattern values 0 and 255 become -32768 and 32767, the two ends of the signed range.
        p.components.push_back(make_component(p, 16, true, 1, 1, [](auto x, auto y) { return pattern(x, y, 1) * 257 - 32768; }));
        cases.push_back({"signed_16", encode_codestream(p), header_of(p, 1, 16, jpx_header::gray),
                         pixels(p, 1, [](auto x, auto y, int) { return pattern(x, y, 1); })});
    }
    {
        // Subsampled components: each sample stands for the dx x dy grid
        // points from its own position on; a point before the first sample
        // takes the first.
        struct layout
        {
            // `origin` serves for both x and y, and `tile` for both sides of a tile; 0 leaves the
            // picture untiled.
            std::uint32_t origin, width, height, tile;
        };
        // Origins that 2 and 3 do not divide leave pixels before a component's first sample, which
        // is the case to get right here. The last layout adds tiles, whose edges then fall between
        // samples of the subsampled components too.
        for (const layout g : {layout{0, 7, 5, 0}, layout{1, 7, 5, 0}, layout{3, 7, 5, 0}, layout{2, 20, 15, 6}}) {
            jpx_picture p = area(g.width, g.height, g.origin, g.origin);
            p.tile_width = g.tile;
            p.tile_height = g.tile;
            const std::uint32_t origin = g.origin;
            p.components.push_back(make_component(p, 8, false, 1, 1, [](auto x, auto y) { return pattern(x, y, 0); }));
            p.components.push_back(make_component(p, 8, false, 2, 2, [](auto x, auto y) { return pattern(x, y, 1); }));
            p.components.push_back(make_component(p, 8, false, 3, 1, [](auto x, auto y) { return pattern(x, y, 2); }));
            const int dx[3] = {1, 2, 3}, dy[3] = {1, 2, 1};
            const auto expected = pixels(p, 3, [&](std::uint32_t x, std::uint32_t y, int c) {
                // Rounds up: the index, on the component's own grid, of the first sample at or
                // after `a`. For 3 and a step of 2 that is 2, the sample at grid point 4.
                const auto first = [](std::uint32_t a, int d) { return (a + static_cast<std::uint32_t>(d) - 1) / d; };
                // Signed because the difference can be -1. With origin 3 and step 2, x = 0 gives 3
                // / 2 - 2 = -1, which the maximum below turns into sample 0; x = 1 gives 4 / 2 - 2
                // = 0, the same sample.
                const std::int64_t sx = static_cast<std::int64_t>((origin + x) / dx[c]) - first(origin, dx[c]);
                const std::int64_t sy = static_cast<std::int64_t>((origin + y) / dy[c]) - first(origin, dy[c]);
                return pattern(static_cast<std::uint32_t>(std::max<std::int64_t>(sx, 0)),
                               static_cast<std::uint32_t>(std::max<std::int64_t>(sy, 0)), c);
            });
            cases.push_back({"subsampled_origin_" + std::to_string(origin) + (g.tile ? "_tiled" : ""),
                             jp2_file(encode_codestream(p), colr_box(16)), header_of(p, 3, 8, jpx_header::rgb), expected});
        }
    }
    {
        // sYCC, made from RGB that is flat over 2 x 2 blocks so that
        // subsampling its chroma loses nothing.
        jpx_picture p = area(10, 6);
        // Integer division comes first, so x = 2 and x = 3 both give 3 and a whole 2 x 2 block
        // shares one colour.
        const auto rgb = [](std::uint32_t x, std::uint32_t y, int c) { return pattern(x / 2 * 3, y / 2 * 5, c); };
        // The usual full-range conversion, with the two chroma values centred on 128. Rounding to
        // whole numbers here loses a little before the picture is even encoded, which is why the
        // converted cases allow a difference of 2.
        const auto ycc = [&](std::uint32_t x, std::uint32_t y, int k) {
            const double r = rgb(x, y, 0), g = rgb(x, y, 1), b = rgb(x, y, 2);
            const double v = k == 0 ? 0.299 * r + 0.587 * g + 0.114 * b
                             : k == 1 ? -0.168736 * r - 0.331264 * g + 0.5 * b + 128
                                      : 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
            return static_cast<std::int32_t>(std::lround(std::min(255.0, std::max(0.0, v))));
        };
        p.components.push_back(make_component(p, 8, false, 1, 1, [&](auto x, auto y) { return ycc(x, y, 0); }));
        // A chroma sample at (x, y) of its half-size grid comes from pixel (2x, 2y), the top left
        // one of its block.
        p.components.push_back(make_component(p, 8, false, 2, 2, [&](auto x, auto y) { return ycc(2 * x, 2 * y, 1); }));
        p.components.push_back(make_component(p, 8, false, 2, 2, [&](auto x, auto y) { return ycc(2 * x, 2 * y, 2); }));
        const auto expected = pixels(p, 3, rgb);
        // A codestream alone whose chroma is subsampled is taken as YCbCr.
        cases.push_back({"sycc_subsampled_codestream", encode_codestream(p), header_of(p, 3, 8, jpx_header::sycc),
                         expected, 2});
        // The same colours with chroma at full size. Now nothing in the component sizes hints at
        // YCbCr, so the conversion depends on the colour box.
        jpx_picture full = area(10, 6);
        for (int k = 0; k < 3; ++k)
            full.components.push_back(make_component(full, 8, false, 1, 1, [&, k](auto x, auto y) { return ycc(x, y, k); }));
        cases.push_back({"sycc_jp2", jp2_file(encode_codestream(full), colr_box(18)),
                         header_of(full, 3, 8, jpx_header::sycc), expected, 2});
        // Said to be sRGB, subsampled chroma is no reason to convert.
        cases.push_back({"subsampled_srgb_kept", jp2_file(encode_codestream(p), colr_box(16)),
                         header_of(p, 3, 8, jpx_header::rgb),
                         pixels(p, 3, [&](auto x, auto y, int c) { return ycc(x / (c ? 2 : 1) * (c ? 2 : 1), y / (c ? 2 : 1) * (c ? 2 : 1), c); })});
    }
    {
        // A palette: one component of indexes; a 16-bit column, a signed
        // 8-bit one, and a second component used directly.
        jpx_picture p = area(9, 4);
        // The last index lies beyond the four entries, so a decoder that doesn't limit it would
        // read past the palette.
        const std::int32_t indexes[] = {0, 1, 2, 3, 200}; // past the end: the last entry
        p.components.push_back(make_component(p, 8, false, 1, 1, [&](auto x, auto y) { return indexes[(x + y) % 5]; }));
        p.components.push_back(make_component(p, 8, false, 1, 1, [](auto x, auto y) { return pattern(x, y, 2); }));
        // The last value lies 100 above 257 * 201, less than half of 257, so it rounds down to
        // 201.
        const std::uint32_t wide[4] = {0, 65535, 257 * 100, 257 * 201 + 100};
        const int wide_8[4] = {0, 255, 100, 201};
        const unsigned char narrow[4] = {0x80, 0x7f, 0x00, 0xff}; // -128, 127, 0, -1
        // The signed column after adding 128: -128, 127, 0 and -1 become 0, 255, 128 and 127.
        const int narrow_8[4] = {0, 255, 128, 127};
        // Number of entries, number of columns, then a depth byte per column: the depth less one,
        // with the top bit for signed. So 0x0f is 16 bits unsigned and 0x87 is 8 bits signed.
        std::string pclr = u16(4) + std::string(1, '\x02') + std::string("\x0f\x87", 2);
        // Entries follow one another whole, two bytes for the first column and one for the second,
        // so an entry takes three bytes.
        for (int i = 0; i < 4; ++i)
            pclr += u16(wide[i]) + std::string(1, static_cast<char>(narrow[i]));
        // Channels: component 0 through column 0, through column 1, component 1 as it is.
        const std::string cmap = u16(0) + std::string("\x01\x00", 2) + u16(0) + std::string("\x01\x01", 2) + u16(1) +
                                 std::string("\x00\x00", 2);
        const std::string file = jp2_file(encode_codestream(p), colr_box(16) + jp2_box("pclr", pclr) + jp2_box("cmap", cmap));
        // Two components become three channels, so the expected header counts what the mapping
        // makes. Its precision is the 16 bits of the first palette column, although the codestream
        // has 8.
        cases.push_back({"palette", file, header_of(p, 3, 16, jpx_header::rgb), pixels(p, 3, [&](auto x, auto y, int c) {
                             // Index 200 ends up at entry 3, so those pixels expect 201 in the
                             // first channel and 127 in the second.
                             const int e = std::min(3, static_cast<int>(indexes[(x + y) % 5]));
                             return c == 0 ? wide_8[e] : c == 1 ? narrow_8[e] : pattern(x, y, 2);
                         })});
        // Without a component mapping a palette is not applied.
        cases.push_back({"palette_without_cmap", jp2_file(encode_codestream(p), jp2_box("pclr", pclr)),
                         header_of(p, 2, 8, jpx_header::unknown), pixels(p, 2, [&](auto x, auto y, int c) {
                             return c == 0 ? indexes[(x + y) % 5] : pattern(x, y, 2);
                         })});
    }
    {
        // Channel definitions: an opacity channel first, colours in the
        // order of their association.
        jpx_picture p = area(6, 7);
        for (int k = 0; k < 4; ++k)
            p.components.push_back(make_component(p, 8, false, 1, 1, [k](auto x, auto y) { return pattern(x, y, k); }));
        // A count, then channel, type and association for each: channel 0 is opacity, and channels
        // 1, 2 and 3 carry colours 3, 2 and 1. Red therefore comes from component 3, green from 2
        // and blue from 1.
        const std::string cdef = u16(4) + u16(0) + u16(1) + u16(0) + u16(1) + u16(0) + u16(3) + u16(2) + u16(0) +
                                 u16(2) + u16(3) + u16(0) + u16(1);
        // The opacity channel is reported by `has_alpha` alone: the header still says three
        // components, and the output has three bytes per pixel.
        cases.push_back({"alpha_first_reordered", jp2_file(encode_codestream(p), colr_box(16) + jp2_box("cdef", cdef)),
                         header_of(p, 3, 8, jpx_header::rgb, true), pixels(p, 3, [](auto x, auto y, int c) {
                             return pattern(x, y, c == 0 ? 3 : c == 1 ? 2 : 1);
                         })});
        // CMYK, all four colours.
        cases.push_back({"cmyk", jp2_file(encode_codestream(p), colr_box(12)), header_of(p, 4, 8, jpx_header::cmyk),
                         pixels(p, 4, [](auto x, auto y, int c) { return pattern(x, y, c); })});
    }
    {
        // Tiles, with the image area off the grid's origin.
        jpx_picture p = area(40, 37, 3, 5);
        p.tile_width = 16;
        p.tile_height = 16;
        for (int k = 0; k < 3; ++k)
            p.components.push_back(make_component(p, 8, false, 1, 1, [k](auto x, auto y) { return pattern(x, y, k); }));
        p.mct = true;
        cases.push_back({"tiled", encode_codestream(p), header_of(p, 3, 8, jpx_header::rgb),
                         pixels(p, 3, [](auto x, auto y, int c) { return pattern(x, y, c); })});
        // The same picture is encoded again with this one setting changed, so the expected samples
        // stay the same. A base-two logarithm of 2 gives blocks four samples wide, and so very
        // many of them.
        p.code_block_log2 = 2;
        cases.push_back({"tiny_code_blocks", encode_codestream(p), header_of(p, 3, 8, jpx_header::rgb),
                         pixels(p, 3, [](auto x, auto y, int c) { return pattern(x, y, c); })});
    }
    return cases;
}

// GoogleTest finds this by its name and prints the case's name in a failure instead of the
// object's raw bytes.
void PrintTo(const decode_case& c, std::ostream* os)
{
    *os << c.name;
}

class jpx_decode : public ::testing::TestWithParam<decode_case>
{
};

bool same_header(const jpx_header& a, const jpx_header& b)
{
    return a.width == b.width && a.height == b.height && a.components == b.components && a.precision == b.precision &&
           a.colour == b.colour && a.has_alpha == b.has_alpha;
}

TEST_P(jpx_decode, gives_the_samples_it_was_made_from)
{
    const decode_case& c = GetParam();
    // The header is checked twice, read alone here and as decode_jpx() reports it below, so the
    // two ways of getting it can't drift apart.
    const jpx_header read = read_jpx_header(bytes_of(c.data), c.data.size());
    EXPECT_TRUE(same_header(read, c.expected_header));
    std::vector<unsigned char> out;
    jpx_header header;
    decode_jpx(bytes_of(c.data), c.data.size(), out, header, 1);
    EXPECT_TRUE(same_header(header, c.expected_header));
    // An assertion that ends the test, since the loop below indexes both vectors by the size of
    // one.
    ASSERT_EQ(out.size(), c.expected.size());
    // The bytes are widened to int before they are subtracted, so a difference can be negative and
    // abs() works as meant.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_LE(std::abs(out[i] - c.expected[i]), c.tolerance) << "byte " << i;
}

// The headers read from every prefix of the data: none until they are all
// there, then the same as from the whole; and a prefix is never read past
// its end (the sanitizers watch a copy of just that many bytes).
TEST_P(jpx_decode, a_prefix_gives_the_headers_once_it_holds_them)
{
    const decode_case& c = GetParam();
    bool found = false;
    // Stops one byte short of the whole, so the headers have to be found before the data is
    // complete.
    for (std::size_t available = 0; available < c.data.size(); ++available) {
        // A copy of its own for each length, so that a read past `available` leaves the allocation
        // instead of landing in the rest of the data.
        const std::vector<unsigned char> prefix(c.data.begin(), c.data.begin() + available);
        jpx_header header;
        // The full size is passed beside the available one, which lets the reader tell data still
        // to come from data that ends there.
        const bool read = orv::pdf::decoder::read_jpx_header(prefix.data(), available, c.data.size(), header);
        // Once a prefix has given the headers, each longer one must give them too.
        EXPECT_TRUE(!found || read) << "lost again at " << available;
        if (read)
            EXPECT_TRUE(same_header(header, c.expected_header)) << available;
        found = found || read;
    }
    EXPECT_TRUE(found);
}

// decode_cases() runs while the tests are being registered, so the pictures are encoded before the
// first test starts.
INSTANTIATE_TEST_SUITE_P(cases, jpx_decode, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return info.param.name; });

// Every precision maps 0 to black, its maximum to white, and each value to
// the nearest of the 256 levels.
TEST(jpx_decoder, every_precision_scales_to_the_nearest_level)
{
    for (const int bits : {2, 3, 5, 7, 9, 10, 12, 16}) {
        // One pixel per value in a single row, held to 4096 pixels. Up to 12 bits that covers each
        // value; at 16 bits the step is 65536 / 4096 = 16.
        const std::uint32_t values = std::min<std::uint32_t>(1u << bits, 4096);
        const std::uint32_t step = (1u << bits) / values;
        jpx_picture p = area(values, 1);
        p.components.push_back(make_component(p, bits, false, 1, 1, [&](auto x, auto) {
            // The last pixel is set to the maximum outright: at 16 bits, 4095 * 16 is 65520 and
            // would never test that 65535 is white.
            return static_cast<std::int32_t>(x == values - 1 ? (1u << bits) - 1 : x * step);
        }));
        const std::string cs = encode_codestream(p);
        std::vector<unsigned char> out;
        jpx_header header;
        decode_jpx(bytes_of(cs), cs.size(), out, header);
        ASSERT_EQ(out.size(), values);
        EXPECT_EQ(out.front(), 0) << bits;
        EXPECT_EQ(out.back(), 255) << bits;
        const double max = static_cast<double>((1u << bits) - 1);
        for (std::uint32_t x = 0; x < values; ++x) {
            const double v = x == values - 1 ? max : static_cast<double>(x * step);
            // Being within half a level of the exact quotient is what nearest means; the small
            // extra allows for rounding in the floating-point sum.
            EXPECT_LE(std::abs(out[x] - v * 255 / max), 0.5 + 1e-9) << bits << " bits, value " << v;
        }
    }
}

TEST(jpx_decoder, threads_give_the_same_picture)
{
    // With tiles of 128 the area takes 3 x 2 of them, which gives several threads something to
    // share.
    jpx_picture p = area(300, 200);
    p.tile_width = 128;
    p.tile_height = 128;
    for (int k = 0; k < 3; ++k)
        p.components.push_back(make_component(p, 8, false, 1, 1, [k](auto x, auto y) { return pattern(x, y, k); }));
    // With loss the result no longer equals the input, so the two decodings are compared with each
    // other, byte for byte, and not with the pattern.
    p.lossy_ratio = 20;
    const std::string cs = encode_codestream(p);
    std::vector<unsigned char> one, four;
    jpx_header header;
    decode_jpx(bytes_of(cs), cs.size(), one, header, 1);
    decode_jpx(bytes_of(cs), cs.size(), four, header, 4);
    EXPECT_EQ(one, four);
}

// --- failures ---------------------------------------------------------------

// A codestream of an image header alone: `count` components of `precision`
// bits over width x height, in tiles of tile x tile (0: one tile).
std::string image_header(std::uint32_t width, std::uint32_t height, std::uint32_t count, int precision = 8,
                         std::uint32_t tile = 0)
{
    // The start marker, then the size marker with a length that counts itself and the fixed
    // fields, 38 bytes, and three bytes per component: 41 for one. The zeros after width and
    // height put the picture and its tiles at the grid's origin.
    std::string s = "\xff\x4f\xff\x51" + u16(38 + 3 * count) + u16(0) + u32(width) + u32(height) + u32(0) + u32(0) +
                    u32(tile ? tile : width) + u32(tile ? tile : height) + u32(0) + u32(0) + u16(count);
    for (std::uint32_t i = 0; i < count; ++i)
        s += std::string{static_cast<char>(precision - 1), '\x01', '\x01'};
    return s;
}

// The same, of one component subsampled by dx, dy.
std::string subsampled_header(std::uint32_t width, std::uint32_t height, std::uint32_t tile, int dx, int dy)
{
    std::string s = image_header(width, height, 1, 8, tile);
    // With a single component, the last two bytes of the header are its steps across and down, so
    // they can be replaced in place.
    s[s.size() - 2] = static_cast<char>(dx);
    s[s.size() - 1] = static_cast<char>(dy);
    return s;
}

// Expects the exact kind of exception as well as its message. One of another kind is not caught
// here and fails the test by escaping.
template <typename Exception>
void expect_refused(const std::string& data, const std::string& message)
{
    std::vector<unsigned char> out;
    jpx_header header;
    try {
        decode_jpx(bytes_of(data), data.size(), out, header);
        ADD_FAILURE() << "decoded: " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), message);
    }
    // A refusal must leave nothing behind in the output, not even a part of the picture.
    EXPECT_TRUE(out.empty());
}

TEST(jpx_decoder, every_cut_is_refused_as_damage)
{
    jpx_picture p = area(40, 37);
    p.tile_width = 16;
    p.tile_height = 16;
    for (int k = 0; k < 3; ++k)
        p.components.push_back(make_component(p, 8, false, 1, 1, [k](auto x, auto y) { return pattern(x, y, k); }));
    const std::string cs = encode_codestream(p);
    // A bare codestream and a JP2 file go through different outer parsing, so both are cut at each
    // length from 0 up. Even a cut that loses just the last byte has to be refused.
    for (const std::string& data : {cs, jp2_file(cs, colr_box(16))})
        for (std::size_t size = 0; size < data.size(); ++size) {
            std::vector<unsigned char> out;
            jpx_header header;
            EXPECT_THROW(decode_jpx(bytes_of(data), size, out, header), invalid_pdf) << size << " of " << data.size();
        }
}

TEST(jpx_decoder, damage_in_a_prefix_is_told_by_the_whole)
{
    jpx_picture p = area(8, 8);
    p.components.push_back(make_component(p, 8, false, 1, 1, [](auto x, auto y) { return pattern(x, y, 0); }));
    std::string data = jp2_file(encode_codestream(p), colr_box(17));
    // The codestream's image header marker broken.
    data[data.find("\xff\x4f\xff\x51") + 3] = 0x52;
    jpx_header header;
    // One byte short, the answer is only that the headers aren't there, although the broken marker
    // is already in view. With all the data at hand the same bytes have to throw.
    EXPECT_FALSE(orv::pdf::decoder::read_jpx_header(bytes_of(data), data.size() - 1, data.size(), header));
    EXPECT_THROW(orv::pdf::decoder::read_jpx_header(bytes_of(data), data.size(), data.size(), header), invalid_pdf);
}

TEST(jpx_decoder, damaged_data_is_refused)
{
    jpx_picture p = area(20, 20);
    p.components.push_back(make_component(p, 8, false, 1, 1, [](auto x, auto y) { return pattern(x, y, 0); }));
    const std::string cs = encode_codestream(p);
    expect_refused<invalid_pdf>("Not a picture at all, only some text.", "Not JPEG 2000 data.");
    // The image header, then something else.
    const std::string siz = cs.substr(0, 6 + 41);
    std::string damaged = siz + std::string(200, '\x5a');
    std::vector<unsigned char> out;
    jpx_header header;
    // Only the kind of the exception is checked here and for the tile part below, not the wording.
    EXPECT_THROW(decode_jpx(bytes_of(damaged), damaged.size(), out, header), invalid_pdf);
    // A tile part longer than the data.
    damaged = cs;
    const std::size_t sot = cs.find("\xff\x90");
    // Without the marker, the replacement below would start from a meaningless position.
    ASSERT_NE(sot, std::string::npos);
    // Six bytes past the start of the marker, after the marker, its length and the tile number,
    // comes the four-byte length of the tile part.
    damaged.replace(sot + 6, 4, u32(0x00ffffff));
    EXPECT_THROW(decode_jpx(bytes_of(damaged), damaged.size(), out, header), invalid_pdf);
    // A JP2 file without its codestream.
    const std::string file = jp2_file(cs, colr_box(17));
    // Taking off the codestream and the eight bytes of its box header leaves a file that ends
    // cleanly after the header box.
    expect_refused<invalid_pdf>(file.substr(0, file.size() - cs.size() - 8), "JPEG 2000 file has no codestream.");
}

TEST(jpx_decoder, headers_past_the_bounds_are_refused_before_decoding)
{
    // Image headers alone, with no tile data after them: what is refused is
    // refused for its size, not for the data missing.
    struct refusal
    {
        std::string data;
        std::string message;
    };
    // Two channels: the first is colour 1, the second is opacity. The output is then one byte per
    // pixel, 256 million for 16000 x 16000, while two planes still have to be decoded.
    const std::string cdef_one_colour = u16(2) + u16(0) + u16(0) + u16(1) + u16(1) + u16(1) + u16(0);
    // Some of these go over by size, such as 300 x 300 pixels in tiles of one, which makes 90000
    // tiles. Others go over by a single step, such as a subsampling of 17 against a tile of 16.
    const refusal refusals[] = {
        {image_header(100000, 100000, 1), "Image is too large."},
        {image_header(16384, 16384, 3), "Image is too large."},
        // The output would fit, but not the planes the library decodes into.
        {jp2_file(image_header(16000, 16000, 2), jp2_box("cdef", cdef_one_colour)), "Image is too large."},
        {image_header(300, 300, 1, 8, 1), "JPEG 2000 picture has too many tiles."},
        {image_header(10, 10, 33), "JPEG 2000 picture has too many components."},
        {image_header(10, 10, 1, 32), "JPEG 2000 components of more than 31 bits are not supported."},
        {image_header(0x80000000u, 1, 1), "JPEG 2000 picture's grid is too large."},
        // A component subsampled by more than a tile's width has tiles
        // without a sample of it.
        {subsampled_header(24, 24, 16, 40, 1), "JPEG 2000 tiles smaller than a component's subsampling are not supported."},
        {subsampled_header(24, 24, 16, 1, 17), "JPEG 2000 tiles smaller than a component's subsampling are not supported."},
    };
    for (const refusal& r : refusals) {
        try {
            // Reading the header alone has to refuse with the same message as decoding, so a
            // caller that asks for the header first learns of the problem there.
            read_jpx_header(bytes_of(r.data), r.data.size());
            ADD_FAILURE() << "read: " << r.message;
        } catch (const unsupported_pdf& e) {
            EXPECT_EQ(e.what(), r.message);
        }
        expect_refused<unsupported_pdf>(r.data, r.message);
    }
}

TEST(jpx_decoder, pictures_without_colours_are_refused)
{
    expect_refused<invalid_pdf>(image_header(10, 10, 0), "JPEG 2000 picture has no components.");
    // A single channel, defined as opacity for the whole picture, which leaves no channel to give
    // a colour.
    const std::string all_opacity = u16(1) + u16(0) + u16(1) + u16(0);
    expect_refused<invalid_pdf>(jp2_file(image_header(10, 10, 1), jp2_box("cdef", all_opacity)),
                                "JPEG 2000 picture has no colour channels.");
}

TEST(jpx_decoder, inconsistent_colour_boxes_are_refused)
{
    jpx_picture p = area(8, 8);
    p.components.push_back(make_component(p, 8, false, 1, 1, [](auto x, auto y) { return pattern(x, y, 0); }));
    const std::string cs = encode_codestream(p);
    // A sound palette of two entries in one 8-bit column, 0 and 255, for the cases where something
    // else is at fault.
    const std::string pclr = u16(2) + std::string("\x01\x07", 2) + std::string("\x00\xff", 2);
    // In order: a mapping with no palette, one naming component 1 of a single-component picture,
    // one naming column 1 of a single column, a palette of no entries, and one that announces
    // three entries but holds two. The channel definitions and a doubled palette follow.
    const std::pair<std::string, std::string> refusals[] = {
        {jp2_box("cmap", u16(0) + std::string("\x01\x00", 2)), "Invalid JPEG 2000 component mapping."},
        {jp2_box("pclr", pclr) + jp2_box("cmap", u16(1) + std::string("\x01\x00", 2)), "Invalid JPEG 2000 component mapping."},
        {jp2_box("pclr", pclr) + jp2_box("cmap", u16(0) + std::string("\x01\x01", 2)), "Invalid JPEG 2000 component mapping."},
        {jp2_box("pclr", u16(0) + std::string("\x01\x07", 2)) + jp2_box("cmap", u16(0) + std::string("\x01\x00", 2)),
         "Invalid JPEG 2000 palette."},
        {jp2_box("pclr", u16(3) + std::string("\x01\x07", 2) + std::string("\x00\xff", 2)) +
             jp2_box("cmap", u16(0) + std::string("\x01\x00", 2)),
         "Invalid JPEG 2000 palette."},
        // A channel left undefined, a channel defined twice, one that is not there.
        {jp2_box("cdef", u16(0)), "Invalid JPEG 2000 channel definitions."},
        {jp2_box("cdef", u16(2) + u16(0) + u16(0) + u16(1) + u16(0) + u16(0) + u16(1)), "Invalid JPEG 2000 channel definitions."},
        {jp2_box("cdef", u16(1) + u16(1) + u16(0) + u16(1)), "Invalid JPEG 2000 channel definitions."},
        {jp2_box("cdef", u16(1) + u16(0)), "Invalid JPEG 2000 channel definitions."},
        {jp2_box("pclr", pclr) + jp2_box("pclr", pclr), "JPEG 2000 header has two palettes or channel maps."},
    };
    // Each set of boxes is put around the same intact codestream, so that the boxes alone can be
    // the reason for the refusal.
    for (const auto& r : refusals)
        expect_refused<invalid_pdf>(jp2_file(cs, r.first), r.second);
    // A box longer than what holds it.
    std::string file = jp2_file(cs, colr_box(17));
    // The signature box takes 12 bytes and the file type box 20; the third byte of the next length
    // then adds 0x7f00, 32512 bytes, more than this small file holds.
    file[12 + 20 + 2] = '\x7f'; // the header box's length
    expect_refused<invalid_pdf>(file, "JPEG 2000 data is cut short.");
}

// An allocation that fails inside OpenJPEG is no memory, never damage,
// wherever it happens; and so is one of this side's own.
TEST(jpx_decoder, no_memory_is_reported_as_such)
{
    jpx_picture p = area(40, 37);
    p.tile_width = 16;
    p.tile_height = 16;
    for (int k = 0; k < 3; ++k)
        p.components.push_back(make_component(p, 8, false, 1, 1, [k](auto x, auto y) { return pattern(x, y, k); }));
    const std::string data = jp2_file(encode_codestream(p), colr_box(16));
    std::vector<unsigned char> expected;
    jpx_header header;
    // A decode with no failure arranged gives the result that the final run of both loops must
    // match.
    decode_jpx(bytes_of(data), data.size(), expected, header);

    // Each round lets one more allocation succeed before the failure. The loop ends at the first
    // index the decode gets through, and by then each earlier allocation has failed once.
    for (long index = 0;; ++index) {
        std::vector<unsigned char> out;
        orv::openjpeg::fail_system_allocation(index);
        bool failed = false;
        try {
            decode_jpx(bytes_of(data), data.size(), out, header);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // Turned off before the checks, since a round that makes fewer allocations than `index`
        // never uses up its failure.
        orv::openjpeg::fail_system_allocation(-1);
        if (!failed) {
            EXPECT_EQ(out, expected);
            break;
        }
        // Ends the test if the decode never gets through, instead of looping for good.
        ASSERT_LT(index, 100000);
    }
    // The same walk over the allocations made outside the library. Here the guard tells whether
    // its failure was reached at all, so a round in which it was not is the last.
    for (long index = 0;; ++index) {
        std::vector<unsigned char> out;
        bool failed = false;
        {
            const orv::test::failing_allocation failing(index);
            try {
                decode_jpx(bytes_of(data), data.size(), out, header);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            if (!failing.failed()) {
                EXPECT_FALSE(failed);
                EXPECT_EQ(out, expected);
                break;
            }
        }
        // A failure that was reached has to come out as bad_alloc; a decode that went on in spite
        // of it fails here.
        EXPECT_TRUE(failed) << index;
    }
}

TEST(jpx_allocation_budget, refuses_what_would_pass_its_limit)
{
    // The budget works by being in scope: the library's own allocation calls below are measured
    // against it without being passed it.
    orv::openjpeg::allocation_budget budget(1000);
    void* too_much = opj_image_data_alloc(1001);
    EXPECT_EQ(too_much, nullptr);
    EXPECT_TRUE(budget.exceeded());
    // Going over the limit and the system running out are kept apart: this request was refused by
    // the limit, so only the first is set.
    EXPECT_FALSE(budget.exhausted());
    void* a = opj_image_data_alloc(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    // 600 + 500 would pass 1000 and is refused without being counted; the 400 that follows fills
    // the limit exactly and is allowed.
    EXPECT_EQ(opj_image_data_alloc(500), nullptr);
    void* b = opj_image_data_alloc(400);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(budget.in_use(), 1000u);
    opj_image_data_free(a);
    EXPECT_EQ(budget.in_use(), 400u);
    opj_image_data_free(b);
    EXPECT_EQ(budget.in_use(), 0u);
    // The peak stays at the most ever held at once, even after both blocks are back, and the
    // refused requests left no trace in it.
    EXPECT_EQ(budget.peak(), 1000u);
}

TEST(jpx_allocation_budget, counts_only_on_its_own_thread_and_in_the_innermost)
{
    {
        orv::openjpeg::allocation_budget budget(1000);
        void* elsewhere = nullptr;
        // Joined at once, so the pointer is written before it is read. 5000 bytes would not fit
        // the budget, so getting them shows that the other thread isn't held to it.
        std::thread([&] { elsewhere = opj_image_data_alloc(5000); }).join();
        EXPECT_NE(elsewhere, nullptr);
        EXPECT_EQ(budget.in_use(), 0u);
        // Freed on the budget's own thread although it was never charged there, so the count has
        // to stay at 0 and not drop below it.
        opj_image_data_free(elsewhere);
        EXPECT_EQ(budget.in_use(), 0u);
    }
    orv::openjpeg::allocation_budget outer(100);
    void* a = nullptr;
    {
        orv::openjpeg::allocation_budget inner(1000);
        // 500 bytes are five times the outer limit, so success shows that only the inner budget is
        // asked.
        a = opj_image_data_alloc(500);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(inner.in_use(), 500u);
        EXPECT_EQ(outer.in_use(), 0u);
        opj_image_data_free(a);
    }
    // With the inner budget gone the outer one counts again, and its whole 100 bytes are still
    // free.
    a = opj_image_data_alloc(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(outer.in_use(), 100u);
    opj_image_data_free(a);
}

TEST(jpx_allocation_budget, a_failure_of_the_system_is_told_apart)
{
    orv::openjpeg::allocation_budget budget(1000);
    // The counter isn't tied to this budget, so the test compares it with its value beforehand and
    // not with a fixed number.
    const std::uint64_t before = orv::openjpeg::refused_allocations();
    // Index 0 makes the very next allocation fail. Ten bytes are far below the limit, so the null
    // pointer can't be the budget's doing.
    orv::openjpeg::fail_system_allocation(0);
    EXPECT_EQ(opj_image_data_alloc(10), nullptr);
    EXPECT_TRUE(budget.exhausted());
    EXPECT_FALSE(budget.exceeded());
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_EQ(orv::openjpeg::refused_allocations(), before + 1);
    // The arranged failure is used up by one allocation, and the budget goes on working after it.
    void* a = opj_image_data_alloc(10);
    EXPECT_NE(a, nullptr);
    opj_image_data_free(a);
}

} // namespace
