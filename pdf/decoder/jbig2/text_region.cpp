// JBIG2 text region decoding: strips of symbol instances, each placed,
// optionally refined, and composed onto the region; their values read with
// either coding.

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

// The values of one region, from whichever coding it has.
class values
{
public:
    explicit values(const text_source& source) : s_(source) {}

    // A value of one kind, by its table and by its contexts.
    std::int64_t get(const huffman_table* text_tables::*table, integer_decoder text_contexts::*contexts)
    {
        return s_.bits ? (s_.tables->*table)->decode_value(*s_.bits) : (s_.contexts->*contexts).decode_value(*s_.mq);
    }
    bool ds(std::int64_t& value)
    {
        return s_.bits ? s_.tables->ds->decode(*s_.bits, value) : s_.contexts->ds.decode(*s_.mq, value);
    }
    std::int64_t it(unsigned log_strips)
    {
        return s_.bits ? s_.bits->bits(log_strips) : s_.contexts->it.decode_value(*s_.mq);
    }
    std::uint32_t id()
    {
        if (!s_.bits)
            return s_.contexts->id.decode(*s_.mq);
        if (!s_.tables->ids)
            return s_.bits->bits(s_.tables->id_length);
        // Numbers past every symbol are refused where they are used.
        return static_cast<std::uint32_t>(std::min<std::int64_t>(s_.tables->ids->decode_value(*s_.bits), 0xffffffff));
    }
    bool ri() { return s_.bits ? s_.bits->bit() != 0 : s_.contexts->ri.decode_value(*s_.mq) != 0; }

    void refine(const refinement_parameters& p, bitmap& out)
    {
        if (!s_.bits) {
            decode_refinement_region(*s_.mq, s_.contexts->refinement, p, out);
            return;
        }
        // A refinement of its own length, in whole bytes, the codes going
        // on after it.
        const std::int64_t size = s_.tables->rsize->decode_value(*s_.bits);
        s_.bits->align();
        if (size < 0 || static_cast<std::uint64_t>(size) > s_.bits->remaining_bytes())
            throw invalid_pdf("JBIG2 data ends early.");
        mq_decoder mq(s_.bits->here(), static_cast<std::size_t>(size));
        decode_refinement_region(mq, *s_.refinement, p, out);
        s_.bits->skip_bytes(static_cast<std::size_t>(size));
    }

private:
    const text_source& s_;
};

} // namespace

huffman_table read_symbol_codes(bit_reader& bits, std::size_t count)
{
    // The codes of the code lengths: one per length below 32, then a
    // repeat of the last length and two runs of zero lengths, whose counts
    // follow in 2, 3 and 7 bits. Each line's value carries the code in its
    // high byte and the repeat count, from its first, in its low one.
    std::vector<huffman_line> run_codes(35);
    static const struct {
        unsigned char range_length;
        unsigned char first;
    } runs[3] = {{2, 3}, {3, 3}, {7, 11}};
    for (unsigned code = 0; code < 35; ++code) {
        huffman_line& line = run_codes[code];
        line.prefix_length = static_cast<unsigned char>(bits.bits(4));
        line.range_length = code < 32 ? 0 : runs[code - 32].range_length;
        line.low = std::int64_t(code) << 8 | (code < 32 ? 0 : runs[code - 32].first);
    }
    const huffman_table run_table(run_codes);
    std::vector<huffman_line> lines(count);
    for (std::size_t i = 0; i < count;) {
        const std::int64_t v = run_table.decode_value(bits);
        const std::int64_t code = v >> 8;
        if (code < 32) {
            lines[i].low = static_cast<std::int64_t>(i);
            lines[i++].prefix_length = static_cast<unsigned char>(code);
            continue;
        }
        if (code == 32 && i == 0)
            throw invalid_pdf("JBIG2 text region repeats a code length before the first.");
        const unsigned char length = code == 32 ? lines[i - 1].prefix_length : 0;
        // A run past the last symbol ends with it, as readers take it.
        for (std::int64_t n = v & 0xff; n > 0 && i < count; --n) {
            lines[i].low = static_cast<std::int64_t>(i);
            lines[i++].prefix_length = length;
        }
    }
    bits.align();
    return huffman_table(lines);
}

void decode_text_region(const text_source& source, const text_parameters& p,
                        const std::vector<const bitmap*>& symbols, work_budget& budget, bitmap& out)
{
    values v(source);
    out.fill(p.default_pixel);
    const std::int64_t strips = std::int64_t(1) << p.log_strips;
    const bool right = p.reference_corner == corner::top_right || p.reference_corner == corner::bottom_right;
    const bool bottom = p.reference_corner == corner::bottom_left || p.reference_corner == corner::bottom_right;
    std::int64_t strip_t = checked(-v.get(&text_tables::dt, &text_contexts::dt) * strips);
    std::int64_t first_s = 0;
    std::uint64_t instances = 0;
    std::int64_t value;
    while (instances < p.instances) {
        strip_t = checked(strip_t + v.get(&text_tables::dt, &text_contexts::dt) * strips);
        first_s = checked(first_s + v.get(&text_tables::fs, &text_contexts::fs));
        std::int64_t s = first_s;
        for (bool first = true;; first = false) {
            if (!first) {
                if (!v.ds(value))
                    break;
                // A region that says how many instances it holds ends there,
                // even when its strip goes on.
                if (instances >= p.instances)
                    break;
                s = checked(s + value + p.s_offset);
            }
            const std::int64_t t = strip_t + (strips == 1 ? 0 : v.it(p.log_strips));
            const std::uint32_t id = v.id();
            if (id >= symbols.size())
                throw invalid_pdf("JBIG2 text region uses a symbol it does not have.");
            const bitmap* symbol = symbols[id];
            bitmap refined;
            if (p.refine && v.ri()) {
                const std::int64_t rdw = v.get(&text_tables::rdw, &text_contexts::rdw);
                const std::int64_t rdh = v.get(&text_tables::rdh, &text_contexts::rdh);
                const std::int64_t rdx = v.get(&text_tables::rdx, &text_contexts::rdx);
                const std::int64_t rdy = v.get(&text_tables::rdy, &text_contexts::rdy);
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
                v.refine(rp, refined);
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
