// JBIG2 text region decoding: strips of symbol instances, each placed,
// optionally refined, and composed onto the region.

#include "pdf/decoder/jbig2/text_region.hpp"

#include <algorithm>

#include "pdf/decoder/jbig2/generic_region.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

std::vector<mq_context> text_contexts::refinement_contexts_for(unsigned template_id)
{
    return refinement_contexts(template_id);
}

namespace {

// Coordinates past this are far outside any bitmap; keeping them here
// keeps the sums of many decoded offsets from overflowing.
constexpr std::int64_t coordinate_limit = std::int64_t(1) << 40;

// What an instance costs beside its pixels, in pixels decoded: its half
// a dozen coded values take about as long as this many generic pixels, so
// that max_work_pixels also bounds the instances (to a few million, where
// a dense page of text holds tens of thousands).
constexpr std::uint64_t instance_cost = 256;

std::int64_t checked(std::int64_t v)
{
    if (v < -coordinate_limit || v > coordinate_limit)
        throw invalid_pdf("JBIG2 text region places a symbol too far away.");
    return v;
}

} // namespace

void decode_text_region(mq_decoder& mq, text_contexts& contexts, const text_parameters& p,
                        const std::vector<const bitmap*>& symbols, work_budget& budget, bitmap& out)
{
    out.fill(p.default_pixel);
    const std::int64_t strips = std::int64_t(1) << p.log_strips;
    const bool right = p.reference_corner == corner::top_right || p.reference_corner == corner::bottom_right;
    const bool bottom = p.reference_corner == corner::bottom_left || p.reference_corner == corner::bottom_right;
    std::int64_t strip_t = checked(-contexts.dt.decode_value(mq) * strips);
    std::int64_t first_s = 0;
    std::uint64_t instances = 0;
    std::int64_t value;
    while (instances < p.instances) {
        strip_t = checked(strip_t + contexts.dt.decode_value(mq) * strips);
        first_s = checked(first_s + contexts.fs.decode_value(mq));
        std::int64_t s = first_s;
        for (bool first = true;; first = false) {
            if (!first) {
                if (!contexts.ds.decode(mq, value))
                    break;
                // A region that says how many instances it holds ends there,
                // even when its strip goes on.
                if (instances >= p.instances)
                    break;
                s = checked(s + value + p.s_offset);
            }
            const std::int64_t t = strip_t + (strips == 1 ? 0 : contexts.it.decode_value(mq));
            const std::uint32_t id = contexts.id.decode(mq);
            if (id >= symbols.size())
                throw invalid_pdf("JBIG2 text region uses a symbol it does not have.");
            const bitmap* symbol = symbols[id];
            bitmap refined;
            if (p.refine && contexts.ri.decode_value(mq) != 0) {
                const std::int64_t rdw = contexts.rdw.decode_value(mq);
                const std::int64_t rdh = contexts.rdh.decode_value(mq);
                const std::int64_t rdx = contexts.rdx.decode_value(mq);
                const std::int64_t rdy = contexts.rdy.decode_value(mq);
                const std::int64_t w = symbol->width() + rdw;
                const std::int64_t h = symbol->height() + rdh;
                if (w < 0 || h < 0 || w > max_bitmap_side || h > max_bitmap_side)
                    throw invalid_pdf("JBIG2 refined symbol has an invalid size.");
                budget.spend(static_cast<std::uint64_t>((w + 1) * h));
                refined = bitmap(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
                refinement_parameters rp;
                rp.template_id = p.refinement_template;
                std::copy(p.refinement_at, p.refinement_at + 4, rp.at);
                rp.reference = symbol;
                // Halved toward minus infinity.
                rp.dx = (rdw >> 1) + rdx;
                rp.dy = (rdh >> 1) + rdy;
                decode_refinement_region(mq, contexts.refinement, rp, refined);
                symbol = &refined;
            }
            const std::int64_t wi = symbol->width();
            const std::int64_t hi = symbol->height();
            if (!p.transposed && right)
                s += wi - 1;
            else if (p.transposed && bottom)
                s += hi - 1;
            std::int64_t x, y;
            if (!p.transposed) {
                x = right ? s - wi + 1 : s;
                y = bottom ? t - hi + 1 : t;
            } else {
                x = right ? t - wi + 1 : t;
                y = bottom ? s - hi + 1 : s;
            }
            budget.spend(instance_cost + static_cast<std::uint64_t>(std::min<std::int64_t>(
                                             wi * hi, std::int64_t(out.width()) * out.height())));
            compose(out, *symbol, x, y, p.op);
            if (!p.transposed && !right)
                s += wi - 1;
            else if (p.transposed && !bottom)
                s += hi - 1;
            ++instances;
        }
    }
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
