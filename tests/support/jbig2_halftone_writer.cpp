/*
 * Writes JBIG2 pattern dictionary and halftone region data, and draws the picture such a region
 * must decode to. The region writer splits the grid's pattern numbers into Gray-coded bit planes
 * and codes them either arithmetically or as MMR. The writer's skip test and the drawing share the
 * same cell positions, so both agree on which cells fall outside the region. Patterns and
 * instances are passed in by the caller, and no state outlives a call.
 */
#include "support/jbig2_halftone_writer.hpp"

#include "support/fax_encoder.hpp"

namespace orv {
namespace test {
namespace jbig2 {

namespace {

std::int64_t cell_x(const halftone& h, std::uint32_t m, std::uint32_t n)
{
    const std::int64_t fine = h.grid_x + static_cast<std::int64_t>(m) * h.step_y + static_cast<std::int64_t>(n) * h.step_x;
    // Rounds down, not towards zero, as plain division would: -1 gives -1, -256 gives -1 and -257
    // gives -2. Otherwise cells just left of the region would land one pixel too far right.
    return fine >= 0 ? fine / 256 : -((-fine + 255) / 256);
}

std::int64_t cell_y(const halftone& h, std::uint32_t m, std::uint32_t n)
{
    const std::int64_t fine = h.grid_y + static_cast<std::int64_t>(m) * h.step_x - static_cast<std::int64_t>(n) * h.step_y;
    return fine >= 0 ? fine / 256 : -((-fine + 255) / 256);
}

bool skipped(const halftone& h, std::uint32_t m, std::uint32_t n, const picture& pattern)
{
    if (!h.enable_skip)
        return false;
    const std::int64_t x = cell_x(h, m, n), y = cell_y(h, m, n);
    // Only a cell wholly outside the region is skipped; one that overlaps an edge by a single
    // pixel is still coded and drawn.
    return x + pattern.width <= 0 || x >= h.width || y + pattern.height <= 0 || y >= h.height;
}

// Codes `p` with template `t`, without prediction, its first adaptive
// pixel at (at_x, at_y) however far (a pattern's width to the left, past a
// byte's reach), leaving out the pixels `skip` says.
template <typename Skip>
void encode_plane(mq_encoder& mq, std::vector<unsigned char>& cx, const picture& p, int t, int at_x, int at_y,
                  Skip skip)
{
    static const int first_at_bit[4] = {4, 3, 2, 4};
    // The first adaptive pixel is read at the pixel being coded, still 0,
    // and put in its place below.
    static const signed char at[8] = {0, 0, -3, -1, 2, -2, -2, -2};
    // Holds only what has been coded so far, so contexts never see later pixels. A skipped pixel
    // stays 0 here and counts as 0 in its neighbours' contexts.
    picture coded(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (skip(x, y))
                continue;
            // The placeholder leaves bit first_at_bit[t] clear, so the real pixel can simply be
            // ORed in. The offset is an int because -255 would not fit a signed char.
            const unsigned c = generic_context(coded, x, y, t, at) |
                               static_cast<unsigned>(coded.get(x + at_x, y + at_y)) << first_at_bit[t];
            mq.encode(cx[c], p.get(x, y));
            coded.set(x, y, p.get(x, y));
        }
}

unsigned bits_for(std::size_t count)
{
    unsigned bits = 0;
    // Rounds up to whole bits: 5 patterns need 3, and a single pattern needs 0, so its region has
    // no planes at all.
    while ((std::size_t(1) << bits) < count)
        ++bits;
    return bits;
}

} // namespace

std::string mmr_data(const picture& p)
{
    const std::size_t stride = (static_cast<std::size_t>(p.width) + 7) / 8;
    std::vector<unsigned char> bits(stride * p.height, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.get(x, y))
                bits[y * stride + x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
    // Rows are packed with the leftmost pixel in the high bit: x = 10 sets 0x20 in byte 1.
    fax_layout layout;
    layout.k = -1;
    layout.end_of_block = true;
    const std::vector<unsigned char> coded =
        encode_fax(bits, static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height), layout);
    return std::string(coded.begin(), coded.end());
}

picture gray_plane(const halftone& h, unsigned j)
{
    const int gw = static_cast<int>(h.grid_width), gh = static_cast<int>(h.grid_height);
    picture plane(gw, gh);
    for (int m = 0; m < gh; ++m)
        for (int n = 0; n < gw; ++n) {
            const std::uint32_t v = h.values[static_cast<std::size_t>(m) * gw + n];
            // Shift binds tighter than XOR, so this is v ^ (v >> 1): 5 (101) becomes 111. The top
            // plane is v's own top bit, and each lower bit of v is its plane's bit XOR the bit of
            // v above.
            plane.set(n, m, static_cast<int>(((v ^ v >> 1) >> j) & 1));
        }
    return plane;
}

std::string pattern_dictionary_data(const std::vector<picture>& patterns, int template_id, bool mmr)
{
    // The list must not be empty, and the first pattern's size is taken for all of them.
    const int w = patterns.front().width, h = patterns.front().height;
    picture all(w * static_cast<int>(patterns.size()), h);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                all.set(static_cast<int>(i) * w + x, y, patterns[i].get(x, y));
    std::string s(1, static_cast<char>(mmr ? 1 : template_id << 1));
    s.push_back(static_cast<char>(w));
    s.push_back(static_cast<char>(h));
    // The largest pattern number is stored, not the count.
    put32(s, static_cast<std::uint32_t>(patterns.size() - 1));
    if (mmr)
        return s + mmr_data(all);
    mq_encoder mq;
    std::vector<unsigned char> cx = generic_contexts(template_id);
    // The adaptive pixel sits one pattern width back, on the same spot of the pattern before.
    encode_plane(mq, cx, all, template_id, -w, 0, [](int, int) { return false; });
    return s + mq.finish();
}

std::string halftone_region_data(const halftone& h, const std::vector<picture>& patterns, std::uint32_t x,
                                 std::uint32_t y, unsigned region_op)
{
    std::string s = region_info(h.width, h.height, x, y, region_op);
    // Template 1 with skipping, operator 2 and default pixel 1 gives 2 + 8 + 32 + 128 = 0xAA.
    s.push_back(static_cast<char>((h.mmr ? 1 : 0) | h.template_id << 1 | (h.enable_skip ? 8 : 0) | h.op << 4 |
                                  h.default_pixel << 7));
    put32(s, h.grid_width);
    put32(s, h.grid_height);
    put32(s, static_cast<std::uint32_t>(h.grid_x));
    put32(s, static_cast<std::uint32_t>(h.grid_y));
    put16(s, h.step_x);
    put16(s, h.step_y);
    // Gray-coded planes, most significant first, through one coder.
    mq_encoder mq;
    std::vector<unsigned char> cx = generic_contexts(h.template_id);
    // encode_plane passes column then row, while skipped takes the row first.
    auto skip = [&](int n, int m) { return skipped(h, m, n, patterns.front()); };
    // Counts down without the unsigned index wrapping: 5 patterns give planes 2, 1, 0. Coder and
    // contexts carry over from plane to plane, so finish comes once, after the last.
    for (unsigned j = bits_for(patterns.size()); j-- > 0;) {
        if (h.mmr)
            s += mmr_data(gray_plane(h, j));
        else
            encode_plane(mq, cx, gray_plane(h, j), h.template_id, h.template_id <= 1 ? 3 : 2, -1, skip);
    }
    return h.mmr ? s : s + mq.finish();
}

picture draw_halftone(const halftone& h, const std::vector<picture>& patterns)
{
    picture out(static_cast<int>(h.width), static_cast<int>(h.height), h.default_pixel);
    for (std::uint32_t m = 0; m < h.grid_height; ++m)
        for (std::uint32_t n = 0; n < h.grid_width; ++n) {
            // A value with no pattern throws here, even for a cell that would be skipped.
            const picture& p = patterns.at(h.values[m * h.grid_width + n]);
            if (skipped(h, m, n, p))
                continue;
            const std::int64_t x0 = cell_x(h, m, n), y0 = cell_y(h, m, n);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const std::int64_t tx = x0 + x, ty = y0 + y;
                    if (tx < 0 || ty < 0 || tx >= out.width || ty >= out.height)
                        continue;
                    const int d = out.get(static_cast<int>(tx), static_cast<int>(ty)), v = p.get(x, y);
                    // Cells combine in grid order, row by row, so where they overlap under
                    // replacement (any operator above 3) the later cell wins.
                    const int r = h.op == 0 ? d | v : h.op == 1 ? d & v : h.op == 2 ? d ^ v : h.op == 3 ? !(d ^ v) : v;
                    out.set(static_cast<int>(tx), static_cast<int>(ty), r);
                }
        }
    return out;
}

} // namespace jbig2
} // namespace test
} // namespace orv
