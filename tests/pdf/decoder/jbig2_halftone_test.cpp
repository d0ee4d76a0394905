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
                          unsigned region_type = 22, bool dictionary_mmr = false)
{
    return segment(0, 48, page_info(h.width, h.height)) +
           segment(1, 16, pattern_dictionary_data(patterns, dictionary_template, dictionary_mmr)) +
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
        {"upright grid, template 0", 4, 4, 17, 0, grid_of(40, 32, 0, false, 0, 0, 10, 8, 0, 0, 4 * 256, 0)},
        {"every template 1", 3, 5, 8, 1, grid_of(30, 25, 1, false, 0, 0, 10, 5, 0, 0, 3 * 256, 0)},
        {"template 2, default black, AND", 6, 3, 5, 2, grid_of(36, 18, 2, false, 1, 1, 6, 6, 0, 0, 6 * 256, 0)},
        {"template 3, XOR, overlapping cells", 5, 5, 3, 3, grid_of(29, 29, 3, false, 2, 0, 9, 9, 0, 0, 3 * 256, 0)},
        {"XNOR, one pattern", 4, 4, 1, 0, grid_of(16, 16, 0, false, 3, 0, 4, 4, 0, 0, 4 * 256, 0)},
        {"REPLACE, two patterns", 8, 2, 2, 0, grid_of(32, 8, 0, false, 4, 1, 4, 4, 0, 0, 8 * 256, 0)},
        // A rotated screen: cells step right and up along a row, right and
        // down along a column, some starting off the region.
        {"rotated grid, fractional steps", 4, 4, 9, 0,
         grid_of(40, 40, 0, false, 0, 0, 14, 14, -6 * 256, 12 * 256, 3 * 256 + 40, 2 * 256 + 100)},
        // Cells that fall outside are skipped, and not coded.
        {"rotated grid with skipping", 4, 4, 9, 1,
         grid_of(40, 40, 1, true, 0, 0, 14, 14, -6 * 256, 12 * 256, 3 * 256 + 40, 2 * 256 + 100)},
        {"skipping, grid past every side", 3, 3, 4, 2,
         grid_of(20, 20, 2, true, 2, 0, 12, 12, -9 * 256, -9 * 256, 3 * 256, 0)},
        {"wide patterns, many of them", 100, 2, 300, 0, grid_of(200, 12, 0, false, 0, 0, 2, 6, 0, 0, 100 * 256, 0)},
        // The dictionary's adaptive pixel lies past a signed byte's reach.
        {"patterns 200 wide", 200, 3, 6, 1, grid_of(400, 9, 1, false, 0, 0, 2, 3, 0, 0, 200 * 256, 0)},
        {"no cells", 4, 4, 4, 0, grid_of(8, 8, 0, false, 0, 1, 0, 3, 0, 0, 4 * 256, 0)},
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

namespace {

// A page to cut short, and what readers show of it cut at `cut`: the
// regions before it whole, the one it cuts decoded from the bytes that
// came (as poppler's pdfimages gives it, hex rows 1 black).
struct cut_case
{
    const char* name;
    std::string stream;
    int width, height;
    std::size_t cut;
    const char* message; // of the refusal, and of the damage read tolerantly
    const char* shown;   // empty: a blank page; null: the tolerant reading refuses too
};

picture from_hex(const char* hex, int width, int height)
{
    picture p(width, height);
    if (!*hex)
        return p;
    const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = (y * stride + x / 8) * 2;
            const int byte = nibble(hex[i]) << 4 | nibble(hex[i + 1]);
            p.set(x, y, byte >> (7 - x % 8) & 1);
        }
    return p;
}

// The first halftone case, whose picture the other pages also hold.
halftone photograph()
{
    halftone h = halftone_cases().front().grid;
    h.values = gray_values(h, 17, 1);
    return h;
}

// As a generic region gives it, rows repeat within each band of cells, so
// that typical prediction has work.
picture halftone_picture() { return draw_halftone(photograph(), screen(4, 4, 17)); }

const signed char template0_at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
const signed char template1_at[2] = {-2, -1};
const signed char template2_at[2] = {1, -2};

std::string generic_page_data()
{
    const picture p = halftone_picture();
    return segment(0, 48, page_info(p.width, p.height)) +
           segment(1, 38, generic_region_data(p, 1, true, template1_at)) + segment(2, 49, "");
}

// Two stripes of a page of unknown height; the second region gives no
// length, and its row count says 9 of its 12 rows came.
std::string striped_page_data()
{
    const picture p = halftone_picture();
    picture top(40, 14), bottom(40, 12);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 40; ++x)
            top.set(x, y, p.get(x, y));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x)
            bottom.set(x, y, p.get(x, y + 14));
    std::string second = generic_region_data(bottom, 0, true, template0_at, 0, 14);
    put32(second, 9);
    return segment(0, 48, page_info(40, 0xffffffff, 0, 0x8000 | 16)) +
           segment(1, 38, generic_region_data(top, 2, false, template2_at)) +
           segment(2, 50, std::string("\0\0\0\15", 4)) + segment(3, 38, second, {}, 1, 0xffffffff) +
           segment(4, 50, std::string("\0\0\0\x16", 4)) + segment(5, 49, "");
}

std::string halftone_page_data() { return halftone_page(photograph(), screen(4, 4, 17), 0); }

} // namespace

// A page cut short: refused as before unless read tolerantly, then what
// poppler shows of it, with the refusal's text as the damage.
TEST(Jbig2Damage, CutPagesShowWhatCame)
{
    const std::string halftone = halftone_page_data();
    const std::string generic = generic_page_data();
    const std::string striped = striped_page_data();
    const std::vector<cut_case> cases = {
        {"halftone, cut in its planes", halftone, 40, 32, 160, "JBIG2 data ends early.",
         "ccffffffff00fffffff000000000f000000000e0fff00000ff00f000000000f00000000000000000"
         "ffffffff0000000fff0000000ffe000000099100ffffffffffeee0fff88800008080001110101111"
         "ffffffffff080ffff088000008f0000100019011fffffff0ce888888800000000000001111111001"
         "ffffff800fff8fff000fff0088000ffc1011100fffffffffeecceceeff00000000ec000010111011"},
        // The region refers to a dictionary that broke: a blank page.
        {"halftone, cut in its pattern dictionary", halftone, 40, 32, 60, "JBIG2 data ends early.", ""},
        {"halftone, cut before its page is whole", halftone, 40, 32, 25, "JBIG2 data ends early.", nullptr},
        {"generic with prediction, cut in its rows", generic, 40, 32, 120, "JBIG2 data ends early.",
         "ccffffffff00fffffff000000000f000000000e0fff00000ff00f000000000f00000000000000000"
         "ffffffff0000000fff0000000ffe000000099100ffffffffffeee0fff00000008880001110111000"
         "ffffffffff000ffff888000888f0000001110111ffffffff5b8005fdf48b001227c2c4001227c2c4"
         "084f79c60a2ea3e2f1191949ec899f59b1bd03bd653fc0a5facab8829fe403015d52121590bfb62b"},
        {"striped, cut in the second stripe's header", striped, 40, 23, 120, "JBIG2 data ends early.",
         "ccffffffff00fffffff000000000f000000000e0fff00000ff00f000000000f00000000000000000"
         "ffffffff0000000fff0000000ffe000000099100ffffffffffeee0fff00000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000"},
        {"striped, cut in the region of no length", striped, 40, 23, 160, "JBIG2 generic region has no end marker.",
         "ccffffffff00fffffff000000000f000000000e0fff00000ff00f000000000f00000000000000000"
         "ffffffff0000000fff0000000ffe000000099100ffffffffffeee0fff00000008880001110111000"
         "ffffffffff000ffffefad63a49344a7d45ff01804a0b030174c37e19530d7b018be395"},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = c.stream.substr(0, c.cut);
        try {
            decode_picture(cut, "", c.width, c.height);
            ADD_FAILURE() << "no exception";
        } catch (const orv::pdf::invalid_pdf& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        std::string damage;
        if (!c.shown) {
            try {
                decode_picture(cut, "", c.width, c.height, &damage);
                ADD_FAILURE() << "no exception";
            } catch (const orv::pdf::invalid_pdf& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
            continue;
        }
        expect_same(decode_picture(cut, "", c.width, c.height, &damage), from_hex(c.shown, c.width, c.height));
        EXPECT_EQ(damage, c.message);
        // Whole, each page shows the picture it was made of.
        damage.clear();
        const picture whole = halftone_picture();
        picture want(c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                want.set(x, y, whole.get(x, y));
        expect_same(decode_picture(c.stream, "", c.width, c.height, &damage), want);
        EXPECT_EQ(damage, "");
    }
}

// Where a halftone region goes: an immediate one (lossless or not) is drawn
// where its region information says, with its operator; an intermediate
// one is kept for a refinement and leaves the page as it was.
TEST(Jbig2Halftone, RegionTypes)
{
    const std::vector<picture> patterns = screen(4, 4, 17);
    const halftone h = photograph();
    const picture region = draw_halftone(h, patterns);
    for (const unsigned type : {20u, 22u, 23u}) {
        SCOPED_TRACE("segment type " + std::to_string(type));
        // Page: default pixel 1, regions' operators allowed; the region
        // XORs at (5, 3) and reaches past the page's edges.
        const std::string stream = segment(0, 48, page_info(42, 30, 1 << 2 | 0x40)) +
                                   segment(1, 16, pattern_dictionary_data(patterns, 0)) +
                                   segment(2, type, halftone_region_data(h, patterns, 5, 3, 2), {1}) +
                                   segment(3, 49, "");
        picture want(42, 30, 1);
        if (type != 20)
            for (int y = 3; y < 30; ++y)
                for (int x = 5; x < 42; ++x)
                    want.set(x, y, !region.get(x - 5, y - 3));
        expect_same(decode_picture(stream, "", 42, 30), want);
    }
}

// Headers that claim more than the picture's bounds, or what the data does
// not hold, are refused before the work they ask for.
TEST(Jbig2Halftone, RefusesWhatItCannotDraw)
{
    const std::vector<picture> patterns = screen(2, 2, 3);
    const std::string page = segment(0, 48, page_info(16, 16));
    const std::string dictionary = segment(1, 16, pattern_dictionary_data(patterns, 0));
    halftone small = grid_of(16, 16, 0, false, 0, 0, 8, 8, 0, 0, 2 * 256, 0);
    small.values.assign(64, 1);
    auto region = [&](halftone h, std::vector<std::uint32_t> values) {
        h.values = std::move(values);
        return page + dictionary + segment(2, 22, halftone_region_data(h, patterns), {1});
    };
    std::string zero_width = pattern_dictionary_data(patterns, 0);
    zero_width[1] = 0;
    std::string huge_dictionary = pattern_dictionary_data(patterns, 0);
    huge_dictionary.replace(3, 4, std::string("\xff\xff\xff\xff", 4));
    std::string huge_grid = halftone_region_data(small, patterns);
    huge_grid.replace(18, 8, std::string("\0\1\0\0\0\1\0\0", 8));
    std::string bad_operator = halftone_region_data(small, patterns);
    bad_operator[17] = static_cast<char>(5 << 4);
    struct error_case
    {
        const char* name;
        std::string stream;
        bool unsupported; // else damaged
        const char* message;
    };
    const std::vector<error_case> cases = {
        {"pattern of no width", page + segment(1, 16, zero_width), false, "Invalid JBIG2 pattern size."},
        {"four billion patterns", page + segment(1, 16, huge_dictionary), true, "JBIG2 bitmap is too large."},
        {"grid of four billion cells", page + dictionary + segment(2, 22, huge_grid, {1}), true,
         "JBIG2 halftone grid is too large."},
        {"a cell past the patterns", region(small, std::vector<std::uint32_t>(64, 3)), false,
         "JBIG2 halftone region uses a pattern it does not have."},
        {"combination operator 5", page + dictionary + segment(2, 22, bad_operator, {1}), false,
         "Invalid JBIG2 combination operator."},
        {"no dictionary referred to", page + dictionary + segment(2, 22, bad_operator), false,
         "JBIG2 halftone region refers to no pattern dictionary."},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.name);
        const refused r = refusal_of([&] { decode_picture(c.stream, "", 16, 16); });
        EXPECT_EQ(c.unsupported, r.unsupported);
        EXPECT_EQ(c.message, r.message);
    }
}

// A book's pages share one pattern dictionary in their JBIG2Globals.
TEST(Jbig2Halftone, PatternsFromTheGlobals)
{
    const std::vector<picture> patterns = screen(4, 4, 17);
    const halftone h = photograph();
    const std::string globals = segment(1, 16, pattern_dictionary_data(patterns, 0), {}, 0);
    const std::string stream = segment(2, 48, page_info(h.width, h.height)) +
                               segment(3, 22, halftone_region_data(h, patterns), {1}) + segment(4, 49, "");
    expect_same(decode_picture(stream, globals, 40, 32), draw_halftone(h, patterns));
}

namespace {

// A page of `regions` halftone regions over one `side` x `side` grid of
// cells a pixel apart, drawing on `count` patterns of `pattern` x
// `pattern`, every coder fed bytes that are no encoder's: a few hundred
// bytes that ask for as much work as the data they claim.
std::string crafted_halftone_page(std::uint32_t side, int pattern, std::uint32_t count, int regions)
{
    const std::string noise = "\x12\x34\x56\x78\x9a\xbc\xde\xf0\x0f\xed\xcb\xa9\x87\x65\x43\x21";
    std::string dictionary(1, '\0');
    dictionary.push_back(static_cast<char>(pattern));
    dictionary.push_back(static_cast<char>(pattern));
    put32(dictionary, count - 1);
    std::string s = segment(0, 48, page_info(side * pattern, side * pattern)) + segment(1, 16, dictionary + noise);
    std::string grid(1, '\0');
    put32(grid, side);
    put32(grid, side);
    put32(grid, 0);
    put32(grid, 0);
    put16(grid, static_cast<unsigned>(pattern) * 256);
    put16(grid, 0);
    for (int i = 0; i < regions; ++i)
        s += segment(2 + i, 22, region_info(side * pattern, side * pattern, 0, 0) + grid + noise, {1});
    return s + segment(2 + regions, 49, "");
}

} // namespace

// A grid of millions of one-pixel cells costs its gray planes and its cells
// whatever little it draws, and a page asks for a few times its pixels: a
// crafted grid is refused after a fraction of a second, where a grid as a
// scanner writes it, of 4 x 4 cells with four planes, decodes.
TEST(Jbig2Halftone, CraftedGridsAskForTooMuch)
{
    struct crafted_case
    {
        const char* name;
        std::uint32_t side;
        int pattern;
        std::uint32_t count;
        int regions;
        bool refused;
    };
    const crafted_case cases[] = {
        {"16 million one-pixel patterns, 24 planes", 2896, 1, 1u << 24, 3, true},
        {"two one-pixel patterns, one plane, twice over", 2896, 1, 2, 2, true},
        {"16 patterns of 4 x 4 over the same page", 724, 4, 16, 1, false},
    };
    for (const crafted_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = crafted_halftone_page(c.side, c.pattern, c.count, c.regions);
        EXPECT_LT(page.size(), 300u);
        const std::uint32_t width = c.side * static_cast<std::uint32_t>(c.pattern);
        for (const bool tolerant : {false, true}) {
            std::string damage;
            std::vector<unsigned char> out;
            try {
                decode_jbig2(bytes_of(page), page.size(), nullptr, 0, width, width, out, tolerant ? &damage : nullptr);
                EXPECT_FALSE(c.refused);
                EXPECT_EQ(out.size(), (width + 7) / 8 * static_cast<std::size_t>(width));
                EXPECT_EQ(damage, "");
            } catch (const orv::pdf::unsupported_pdf& e) {
                EXPECT_TRUE(c.refused);
                EXPECT_STREQ(e.what(), "JBIG2 data asks for too much decoding.");
            }
        }
    }
}

// Pattern dictionaries and gray-scale planes MMR-coded, in every pairing
// with arithmetic coding, whole and cut short: a page cut before its last
// plane draws each cell with that plane white (its value's lowest bit
// repeating the one above, as the Gray code reads), one cut in its
// dictionary is blank. With both MMR-coded, mutool extract shows both grids
// whole as drawn here, poppler's pdfimages the upright one (59 pixels of
// the skipping one differ there, as its skipping grids do).
TEST(Jbig2Halftone, MmrDictionariesAndPlanes)
{
    const halftone_case* const grids[] = {&halftone_cases().at(0), &halftone_cases().at(7)};
    for (const halftone_case* c : grids) {
        const std::vector<picture> patterns = screen(c->pattern_width, c->pattern_height, c->pattern_count);
        halftone h = c->grid;
        h.values = gray_values(h, static_cast<std::uint32_t>(c->pattern_count), 1);
        for (const bool dictionary_mmr : {false, true})
            for (const bool planes_mmr : {false, true}) {
                SCOPED_TRACE(std::string(c->name) + (dictionary_mmr ? ", dictionary MMR" : ", dictionary arithmetic") +
                             (planes_mmr ? ", planes MMR" : ", planes arithmetic"));
                h.mmr = planes_mmr;
                const std::string page = halftone_page(h, patterns, c->dictionary_template, 22, dictionary_mmr);
                std::string damage;
                expect_same(decode_picture(page, "", h.width, h.height, &damage), draw_halftone(h, patterns));
                EXPECT_EQ(damage, "");
                // Past the page's header, the dictionary's and 2 bytes.
                expect_same(decode_picture(page.substr(0, 30 + 18 + 2), "", h.width, h.height, &damage),
                            picture(h.width, h.height));
                EXPECT_EQ(damage, "JBIG2 data ends early.");
                if (!planes_mmr)
                    continue;
                damage.clear();
                const std::size_t last_plane = mmr_data(gray_plane(h, 0)).size();
                halftone shown = h;
                for (std::uint32_t& v : shown.values)
                    v = (v & ~1u) | (v >> 1 & 1);
                expect_same(decode_picture(page.substr(0, page.size() - 11 - last_plane), "", h.width, h.height,
                                           &damage),
                            draw_halftone(shown, patterns));
                EXPECT_EQ(damage, "JBIG2 data ends early.");
            }
    }
}
