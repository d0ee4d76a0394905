// JBIG2 pattern dictionaries and halftone regions, and pages whose data
// breaks off, read tolerantly.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/decoder/jbig2_decoder.hpp"
#include "pdf/exceptions.hpp"
#include "support/jbig2_halftone_writer.hpp"

using namespace orv::test::jbig2;
using orv::pdf::decoder::decode_jbig2;

namespace {

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The page's pixels, 1 black, as the decoder gives them (PDF's 0 black).
picture decode_picture(const std::string& stream, const std::string& globals, int width, int height,
                       std::string* damage = nullptr)
{
    std::vector<unsigned char> out;
    decode_jbig2(bytes_of(stream), stream.size(), bytes_of(globals), globals.size(), static_cast<std::uint32_t>(width),
                 static_cast<std::uint32_t>(height), out, damage);
    const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
    EXPECT_EQ(out.size(), stride * height);
    picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.set(x, y, !(out.at(y * stride + x / 8) >> (7 - x % 8) & 1));
    return p;
}

void expect_same(const picture& got, const picture& want)
{
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (got.get(x, y) != want.get(x, y)) {
                ADD_FAILURE() << "first differing pixel at (" << x << ", " << y << ")";
                return;
            }
}

// `count` patterns of w x h: pattern n has n pixels black in reading
// order, as a halftone's screen grows darker, with a mark in its corner so
// that neighbours differ.
std::vector<picture> screen(int w, int h, int count)
{
    std::vector<picture> patterns;
    for (int n = 0; n < count; ++n) {
        picture p(w, h);
        const int black = n * w * h / std::max(1, count - 1);
        for (int i = 0; i < black; ++i)
            p.set(i % w, i / w, 1);
        p.set(w - 1, h - 1, n & 1);
        patterns.push_back(p);
    }
    return patterns;
}

std::vector<std::uint32_t> gray_values(const halftone& h, std::uint32_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint32_t> values(static_cast<std::size_t>(h.grid_width) * h.grid_height);
    for (std::size_t i = 0; i < values.size(); ++i)
        // Runs of a value and then a jump, as a photograph's tones go.
        values[i] = i > 0 && random() % 3 != 0 ? values[i - 1] : static_cast<std::uint32_t>(random() % count);
    return values;
}

std::string halftone_page(const halftone& h, const std::vector<picture>& patterns, int dictionary_template,
                          unsigned region_type = 22)
{
    return segment(0, 48, page_info(h.width, h.height)) +
           segment(1, 16, pattern_dictionary_data(patterns, dictionary_template)) +
           segment(2, region_type, halftone_region_data(h, patterns), {1}) + segment(3, 49, "");
}

struct halftone_case
{
    const char* name;
    int pattern_width, pattern_height, pattern_count, dictionary_template;
    halftone grid;
};

halftone grid_of(std::uint32_t width, std::uint32_t height, int t, bool skip, unsigned op, int default_pixel,
                 std::uint32_t gw, std::uint32_t gh, std::int32_t gx, std::int32_t gy, std::uint16_t sx,
                 std::uint16_t sy)
{
    halftone h;
    h.width = width;
    h.height = height;
    h.template_id = t;
    h.enable_skip = skip;
    h.op = op;
    h.default_pixel = default_pixel;
    h.grid_width = gw;
    h.grid_height = gh;
    h.grid_x = gx;
    h.grid_y = gy;
    h.step_x = sx;
    h.step_y = sy;
    return h;
}

const std::vector<halftone_case>& halftone_cases()
{
    static const std::vector<halftone_case> cases = {
        // A screen of 4 x 4 cells over the region, as scanners write it.
        {"upright grid, template 0", 4, 4, 17, 0, grid_of(40, 32, 0, false, 0, 0, 10, 8, 0, 0, 4 << 8, 0)},
        {"every template 1", 3, 5, 8, 1, grid_of(30, 25, 1, false, 0, 0, 10, 5, 0, 0, 3 << 8, 0)},
        {"template 2, default black, AND", 6, 3, 5, 2, grid_of(36, 18, 2, false, 1, 1, 6, 6, 0, 0, 6 << 8, 0)},
        {"template 3, XOR, overlapping cells", 5, 5, 3, 3, grid_of(29, 29, 3, false, 2, 0, 9, 9, 0, 0, 3 << 8, 0)},
        {"XNOR, one pattern", 4, 4, 1, 0, grid_of(16, 16, 0, false, 3, 0, 4, 4, 0, 0, 4 << 8, 0)},
        {"REPLACE, two patterns", 8, 2, 2, 0, grid_of(32, 8, 0, false, 4, 1, 4, 4, 0, 0, 8 << 8, 0)},
        // A rotated screen: cells step right and up along a row, right and
        // down along a column, some starting off the region.
        {"rotated grid, fractional steps", 4, 4, 9, 0,
         grid_of(40, 40, 0, false, 0, 0, 14, 14, -6 << 8, 12 << 8, 3 * 256 + 40, 2 * 256 + 100)},
        // Cells that fall outside are skipped, and not coded.
        {"rotated grid with skipping", 4, 4, 9, 1,
         grid_of(40, 40, 1, true, 0, 0, 14, 14, -6 << 8, 12 << 8, 3 * 256 + 40, 2 * 256 + 100)},
        {"skipping, grid past every side", 3, 3, 4, 2,
         grid_of(20, 20, 2, true, 2, 0, 12, 12, -9 << 8, -9 << 8, 3 << 8, 0)},
        {"wide patterns, many of them", 100, 2, 300, 0, grid_of(200, 12, 0, false, 0, 0, 2, 6, 0, 0, 100 << 8, 0)},
        {"no cells", 4, 4, 4, 0, grid_of(8, 8, 0, false, 0, 1, 0, 3, 0, 0, 4 << 8, 0)},
    };
    return cases;
}

} // namespace

// Each case's region is drawn as the writer's own renderer draws it, the
// patterns and gray-scale values decoded from their planes.
TEST(Jbig2Halftone, DrawsTheGridFromItsPatterns)
{
    unsigned seed = 1;
    for (const halftone_case& c : halftone_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<picture> patterns = screen(c.pattern_width, c.pattern_height, c.pattern_count);
        halftone h = c.grid;
        h.values = gray_values(h, static_cast<std::uint32_t>(c.pattern_count), seed++);
        const picture want = draw_halftone(h, patterns);
        expect_same(decode_picture(halftone_page(h, patterns, c.dictionary_template), "", want.width, want.height),
                    want);
    }
}
