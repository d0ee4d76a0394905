// JBIG2 symbol dictionary decoding: height classes of symbols, each a generic
// or a refinement bitmap or a class's collective bitmap, and the exported
// symbols.

#include "pdf/decoder/jbig2/symbol_dictionary.hpp"

#include <algorithm>
#include <cstring>

#include "pdf/decoder/jbig2/byte_reader.hpp"
#include "pdf/decoder/jbig2/generic_region.hpp"
#include "pdf/decoder/jbig2/text_region.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

namespace {

// What decoding a height class's values costs, in pixels decoded; an
// export run's value costs as much.
constexpr std::uint64_t height_class_cost = 64;
// What a symbol taken from the dictionaries referred to costs, in pixels
// decoded: it is copied into the few lists a dictionary builds. A
// dictionary that takes a large one and gives it all on, over and over,
// with next to no data of its own, is then paid for.
constexpr std::uint64_t symbol_copy_cost = 4;
// What a symbol holds beside its pixels: its bitmap and the count that
// shares it. A million empty symbols are not free.
constexpr std::size_t symbol_overhead = sizeof(bitmap) + 32;

// The fixed tables of a Huffman-coded dictionary's refinements and
// aggregates.
constexpr unsigned offset_table = 15;
constexpr unsigned size_table = 1;

void check_size(std::int64_t v, const char* message)
{
    if (v < 0 || v > max_bitmap_side)
        throw invalid_pdf(message);
}

// The bytes of a refinement or a collective bitmap, `size` of them from an
// aligned position of `bits`.
const unsigned char* coded_bytes(bit_reader& bits, std::int64_t size)
{
    bits.align();
    if (size < 0 || static_cast<std::uint64_t>(size) > bits.remaining_bytes())
        throw invalid_pdf("JBIG2 data ends early.");
    const unsigned char* const at = bits.here();
    bits.skip_bytes(static_cast<std::size_t>(size));
    return at;
}

// A Huffman-coded height class's symbols, side by side in one bitmap, which
// is stored as rows of whole bytes or coded with MMR.
void read_collective(bit_reader& bits, const huffman_table& size_codes, bitmap& out)
{
    const std::int64_t size = size_codes.decode_value(bits);
    if (size != 0) {
        // The coded bytes are counted, so the rows need no end-of-block code.
        decode_mmr_region(coded_bytes(bits, size), static_cast<std::size_t>(size), out);
        return;
    }
    const std::size_t stride = out.stride();
    const unsigned char* const rows =
        coded_bytes(bits, static_cast<std::int64_t>(stride) * static_cast<std::int64_t>(out.height()));
    for (int y = 0; y < out.height(); ++y)
        std::memcpy(out.row(y), rows + static_cast<std::size_t>(y) * stride, stride);
}

} // namespace

void symbol_memory::add(std::size_t bytes)
{
    // held_ never exceeds the limit, so the subtraction cannot wrap, and a refused request leaves
    // the total unchanged.
    if (bytes > max_bitmap_bytes - held_)
        throw unsupported_pdf("JBIG2 symbols take too much memory.");
    held_ += bytes;
}

const huffman_table& select_table(unsigned selector, const int (&choices)[4],
                                  const std::vector<const huffman_table*>& tables, std::size_t& next)
{
    const int choice = choices[selector & 3];
    if (choice < 0)
        throw invalid_pdf("Invalid JBIG2 Huffman table selection.");
    if (choice > 0)
        return standard_table(static_cast<unsigned>(choice));
    if (next >= tables.size())
        throw invalid_pdf("JBIG2 segment refers to too few Huffman tables.");
    return *tables[next++];
}

symbol_dictionary decode_symbol_dictionary(const unsigned char* data, std::size_t size,
                                           const dictionary_inputs& inputs, work_budget& budget,
                                           symbol_memory& memory)
{
    const symbol_list& input = inputs.symbols;
    byte_reader r(data, size);
    const unsigned flags = r.u16();
    const bool huffman = flags & 1;
    const bool refine_aggregate = flags & 2;
    const bool reuse = flags & 0x100;
    const unsigned generic_template = flags >> 10 & 3;
    const unsigned refinement_template = flags >> 12 & 1;
    generic_parameters gp;
    gp.template_id = generic_template;
    if (!huffman)
        for (int i = 0; i < (generic_template == 0 ? 8 : 2); ++i)
            gp.at[i] = r.s8();
    signed char refinement_at[4] = {};
    if (refine_aggregate && refinement_template == 0)
        for (signed char& a : refinement_at)
            a = r.s8();
    const std::uint32_t exported_count = r.u32();
    const std::uint32_t new_count = r.u32();
    const std::uint64_t total = static_cast<std::uint64_t>(input.size()) + new_count;
    if (total > max_symbols)
        throw unsupported_pdf("JBIG2 symbol dictionary has too many symbols.");
    if (exported_count > total)
        throw invalid_pdf("JBIG2 symbol dictionary exports more symbols than it has.");

    // The contexts of symbol numbers are as many as the numbers.
    budget.spend(input.size() * symbol_copy_cost + (std::uint64_t(1) << symbol_code_length(total)));

    const huffman_table *dh = nullptr, *dw = nullptr, *collective_size = nullptr, *aggregate_count = nullptr;
    if (huffman) {
        std::size_t next = 0;
        dh = &select_table(flags >> 2 & 3, {4, 5, -1, 0}, inputs.tables, next);
        dw = &select_table(flags >> 4 & 3, {2, 3, -1, 0}, inputs.tables, next);
        collective_size = &select_table(flags >> 6 & 1, {1, 0, -1, -1}, inputs.tables, next);
        aggregate_count = &select_table(flags >> 7 & 1, {1, 0, -1, -1}, inputs.tables, next);
    }
    mq_decoder mq(r.here(), r.remaining());
    bit_reader bits(r.here(), r.remaining());
    integer_decoder iadh, iadw, iaex, iaai;
    std::vector<mq_context> gb = generic_contexts(generic_template);
    // Huffman coding numbers symbols with at least one bit.
    const unsigned id_length = std::max(symbol_code_length(total), huffman ? 1u : 0u);
    text_contexts tc(id_length, refinement_template);
    // A dictionary that goes on with the contexts of the last it refers to
    // takes them where they fit its templates, and starts afresh else, as
    // readers do.
    const symbol_dictionary* last = inputs.last;
    if (reuse && last && last->retained) {
        if (!huffman && last->generic_template == generic_template)
            gb = last->generic;
        if (refine_aggregate && last->refinement_template == refinement_template && !last->refinement.empty())
            tc.refinement = last->refinement;
    }
    text_tables aggregate_tables;
    aggregate_tables.fs = &standard_table(6);
    aggregate_tables.ds = &standard_table(8);
    aggregate_tables.dt = &standard_table(11);
    aggregate_tables.rdw = aggregate_tables.rdh = aggregate_tables.rdx = aggregate_tables.rdy =
        &standard_table(offset_table);
    aggregate_tables.rsize = &standard_table(size_table);
    aggregate_tables.id_length = id_length;

    symbol_list symbols(input);
    symbols.reserve(static_cast<std::size_t>(total));
    // The symbols by number, as a region built from them sees them.
    std::vector<const bitmap*> lookup;
    if (refine_aggregate) {
        lookup.reserve(static_cast<std::size_t>(total));
        for (const auto& s : input)
            lookup.push_back(s.get());
    }
    // The widths of a Huffman-coded class whose symbols come in one bitmap.
    std::vector<std::uint32_t> widths;
    const bool collective = huffman && !refine_aggregate;
    std::int64_t height = 0;
    while (symbols.size() < total) {
        // A height class may hold no symbol, so classes are paid for
        // apart from their symbols, lest damaged data loop on empty ones.
        budget.spend(height_class_cost);
        height += huffman ? dh->decode_value(bits) : iadh.decode_value(mq);
        check_size(height, "JBIG2 symbol has an invalid height.");
        std::int64_t width = 0;
        std::int64_t class_width = 0;
        widths.clear();
        for (;;) {
            std::int64_t delta;
            if (!(huffman ? dw->decode(bits, delta) : iadw.decode(mq, delta)))
                break;
            if (symbols.size() + widths.size() >= total)
                throw invalid_pdf("JBIG2 symbol dictionary has more symbols than it says.");
            width += delta;
            check_size(width, "JBIG2 symbol has an invalid width.");
            budget.spend(1 + static_cast<std::uint64_t>((width + 1) * height));
            if (collective) {
                class_width += width;
                check_size(class_width, "JBIG2 symbol has an invalid width.");
                widths.push_back(static_cast<std::uint32_t>(width));
                continue;
            }
            auto symbol = std::make_shared<bitmap>(static_cast<std::uint32_t>(width),
                                                   static_cast<std::uint32_t>(height));
            memory.add(symbol->bytes() + symbol_overhead);
            if (!refine_aggregate) {
                decode_generic_region(mq, gb, gp, *symbol);
            } else {
                const std::int64_t instances =
                    huffman ? aggregate_count->decode_value(bits) : iaai.decode_value(mq);
                if (instances < 1)
                    throw invalid_pdf("JBIG2 symbol is built from no symbols.");
                if (instances == 1) {
                    const std::uint32_t id = huffman ? bits.bits(id_length) : tc.id.decode(mq);
                    if (id >= lookup.size())
                        throw invalid_pdf("JBIG2 symbol refines a symbol that does not exist.");
                    refinement_parameters rp;
                    rp.template_id = refinement_template;
                    std::copy(refinement_at, refinement_at + 4, rp.at);
                    rp.reference = lookup[id];
                    if (huffman) {
                        rp.dx = standard_table(offset_table).decode_value(bits);
                        rp.dy = standard_table(offset_table).decode_value(bits);
                        const std::int64_t coded = standard_table(size_table).decode_value(bits);
                        const unsigned char* const at = coded_bytes(bits, coded);
                        mq_decoder own(at, static_cast<std::size_t>(coded));
                        decode_refinement_region(own, tc.refinement, rp, *symbol);
                    } else {
                        rp.dx = tc.rdx.decode_value(mq);
                        rp.dy = tc.rdy.decode_value(mq);
                        decode_refinement_region(mq, tc.refinement, rp, *symbol);
                    }
                } else {
                    text_parameters tp;
                    tp.refine = true;
                    tp.refinement_template = refinement_template;
                    std::copy(refinement_at, refinement_at + 4, tp.refinement_at);
                    tp.instances = static_cast<std::uint64_t>(instances);
                    if (huffman)
                        decode_text_region(text_source(bits, aggregate_tables, tc.refinement), tp, lookup, budget,
                                           *symbol);
                    else
                        decode_text_region(text_source(mq, tc), tp, lookup, budget, *symbol);
                }
                lookup.push_back(symbol.get());
            }
            symbols.push_back(std::move(symbol));
        }
        if (collective) {
            bitmap all(static_cast<std::uint32_t>(class_width), static_cast<std::uint32_t>(height));
            read_collective(bits, *collective_size, all);
            std::int64_t x = 0;
            for (const std::uint32_t w : widths) {
                auto symbol = std::make_shared<bitmap>(w, static_cast<std::uint32_t>(height));
                memory.add(symbol->bytes() + symbol_overhead);
                compose(*symbol, all, -x, 0, combination::op_replace);
                x += w;
                symbols.push_back(std::move(symbol));
            }
        }
    }

    // Which symbols leave: runs that alternate between kept and not,
    // starting with not kept.
    symbol_dictionary result;
    symbol_list& exported = result.symbols;
    exported.reserve(exported_count);
    std::size_t index = 0;
    bool keep = false;
    for (std::uint64_t runs = 0; index < symbols.size(); ++runs) {
        // Two empty runs in a row say nothing; a longer list than that is
        // damage, and would loop.
        if (runs > 2 * symbols.size() + 2)
            throw invalid_pdf("JBIG2 symbol dictionary has an invalid export list.");
        budget.spend(height_class_cost);
        const std::int64_t run = huffman ? standard_table(size_table).decode_value(bits) : iaex.decode_value(mq);
        if (run < 0 || static_cast<std::uint64_t>(run) > symbols.size() - index)
            throw invalid_pdf("JBIG2 symbol dictionary has an invalid export list.");
        if (keep) {
            if (exported.size() + run > exported_count)
                throw invalid_pdf("JBIG2 symbol dictionary exports more symbols than it says.");
            // The list is held as long as the symbols are.
            budget.spend(static_cast<std::uint64_t>(run) * symbol_copy_cost);
            memory.add(static_cast<std::size_t>(run) * sizeof(exported[0]));
            exported.insert(exported.end(), symbols.begin() + index, symbols.begin() + index + run);
        }
        index += static_cast<std::size_t>(run);
        keep = !keep;
    }
    if ((flags & 0x200) && !huffman) {
        result.retained = true;
        result.generic_template = generic_template;
        result.refinement_template = refinement_template;
        result.generic = std::move(gb);
        if (refine_aggregate)
            result.refinement = std::move(tc.refinement);
    }
    return result;
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
