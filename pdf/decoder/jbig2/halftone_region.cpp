// JBIG2 halftone regions: the grid's header, the gray-scale image coded as
// Gray-coded bit planes, and the cells drawn from their patterns.

#include "pdf/decoder/jbig2/halftone_region.hpp"

#include <algorithm>
#include <vector>

#include "pdf/decoder/jbig2/generic_region.hpp"
#include "pdf/decoder/jbig2/mq_decoder.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

namespace {

// What drawing a cell costs beside its pattern's pixels, in pixels
// decoded: placing even a one-pixel pattern takes as long as a few pixels
// of a gray plane, and a grid of millions of them would otherwise cost
// next to nothing.
constexpr std::uint64_t cell_cost = 4;

struct grid
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t step_x = 0;
    std::uint32_t step_y = 0;

    // A cell's top left pixel: the grid's vectors are in 1/256 pixel.
    std::int64_t cell_x(std::uint32_t m, std::uint32_t n) const
    {
        return (x + static_cast<std::int64_t>(m) * step_y + static_cast<std::int64_t>(n) * step_x) >> 8;
    }
    std::int64_t cell_y(std::uint32_t m, std::uint32_t n) const
    {
        return (y + static_cast<std::int64_t>(m) * step_x - static_cast<std::int64_t>(n) * step_y) >> 8;
    }
};

bool outside(const grid& g, std::uint32_t m, std::uint32_t n, const pattern_dictionary& patterns, const bitmap& out)
{
    const std::int64_t x = g.cell_x(m, n);
    const std::int64_t y = g.cell_y(m, n);
    return x + patterns.width <= 0 || x >= out.width() || y + patterns.height <= 0 || y >= out.height();
}

// The gray-scale image, most significant plane first, each plane a generic
// region without prediction whose bits are the Gray code of the values.
std::vector<std::uint32_t> decode_gray_scale(byte_reader& r, bool mmr, unsigned template_id, const bitmap* skip,
                                             unsigned planes, const grid& g, work_budget& budget)
{
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    std::vector<std::uint32_t> values(cells, 0);
    bitmap plane(g.width, g.height);
    generic_parameters p;
    p.template_id = template_id;
    p.skip = skip;
    const int at[8] = {template_id <= 1 ? 3 : 2, -1, -3, -1, 2, -2, -2, -2};
    std::copy(at, at + 8, p.at);
    // One coder and one set of contexts run through all the planes.
    mq_decoder mq(r.here(), r.remaining());
    std::vector<mq_context> contexts = generic_contexts(template_id);
    for (unsigned j = planes; j-- > 0;) {
        budget.spend((static_cast<std::uint64_t>(g.width) + 1) * g.height);
        plane.fill(0);
        if (mmr)
            r.skip(decode_mmr_region(r.here(), r.remaining(), plane));
        else
            decode_generic_region(mq, contexts, p, plane);
        std::size_t i = 0;
        for (std::uint32_t m = 0; m < g.height; ++m)
            for (std::uint32_t n = 0; n < g.width; ++n, ++i)
                values[i] = values[i] << 1 | ((values[i] & 1) ^ static_cast<std::uint32_t>(plane.get(n, m)));
    }
    return values;
}

} // namespace

void decode_halftone_region(byte_reader& r, const pattern_dictionary& patterns, work_budget& budget, bitmap& out)
{
    const unsigned flags = r.u8();
    const bool mmr = flags & 1;
    const unsigned template_id = flags >> 1 & 3;
    const bool enable_skip = flags & 8;
    const unsigned op = flags >> 4 & 7;
    if (op > 4)
        throw invalid_pdf("Invalid JBIG2 combination operator.");
    grid g;
    g.width = r.u32();
    g.height = r.u32();
    g.x = static_cast<std::int32_t>(r.u32());
    g.y = static_cast<std::int32_t>(r.u32());
    g.step_x = r.u16();
    g.step_y = r.u16();
    out.fill(flags >> 7 & 1);
    if (static_cast<std::uint64_t>(g.width) * g.height > max_halftone_cells)
        throw unsupported_pdf("JBIG2 halftone grid is too large.");
    if (g.width == 0 || g.height == 0)
        return;
    // Each cell is visited a few times whatever the planes cost.
    budget.spend(static_cast<std::uint64_t>(g.width) * g.height);

    bitmap skip;
    if (enable_skip) {
        skip = bitmap(g.width, g.height);
        for (std::uint32_t m = 0; m < g.height; ++m)
            for (std::uint32_t n = 0; n < g.width; ++n)
                if (outside(g, m, n, patterns, out))
                    skip.set(static_cast<int>(n), static_cast<int>(m), 1);
    }
    const std::vector<std::uint32_t> values = decode_gray_scale(
        r, mmr, template_id, enable_skip ? &skip : nullptr, symbol_code_length(patterns.count), g, budget);

    std::size_t i = 0;
    for (std::uint32_t m = 0; m < g.height; ++m) {
        for (std::uint32_t n = 0; n < g.width; ++n, ++i) {
            // A cell wholly outside the region draws nothing and costs
            // nothing, whether skipped or not.
            if (outside(g, m, n, patterns, out))
                continue;
            if (values[i] >= patterns.count)
                throw invalid_pdf("JBIG2 halftone region uses a pattern it does not have.");
            budget.spend(cell_cost +
                         static_cast<std::uint64_t>(patterns.width) * static_cast<unsigned>(patterns.height));
            compose(out, patterns.patterns, static_cast<int>(values[i] * static_cast<std::uint32_t>(patterns.width)),
                    patterns.width, g.cell_x(m, n), g.cell_y(m, n), static_cast<combination>(op));
        }
    }
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
