// JBIG2 symbol dictionary decoding: height classes of symbols, each a generic
// or a refinement bitmap, and the exported symbols.

#include "pdf/decoder/jbig2/symbol_dictionary.hpp"

#include <algorithm>

#include "pdf/decoder/jbig2/byte_reader.hpp"
#include "pdf/decoder/jbig2/generic_region.hpp"
#include "pdf/decoder/jbig2/mq_decoder.hpp"
#include "pdf/decoder/jbig2/text_region.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

namespace {

// What decoding a height class's values costs, in pixels decoded.
constexpr std::uint64_t height_class_cost = 64;

} // namespace

void symbol_memory::add(std::size_t bytes)
{
    if (bytes > max_bitmap_bytes - held_)
        throw unsupported_pdf("JBIG2 symbols take too much memory.");
    held_ += bytes;
}

symbol_list decode_symbol_dictionary(const unsigned char* data, std::size_t size, const symbol_list& input,
                                     work_budget& budget, symbol_memory& memory)
{
    byte_reader r(data, size);
    const unsigned flags = r.u16();
    const bool huffman = flags & 1;
    const bool refine_aggregate = flags & 2;
    const unsigned generic_template = flags >> 10 & 3;
    const unsigned refinement_template = flags >> 12 & 1;
    if (huffman)
        throw unsupported_pdf("JBIG2 Huffman coding is not supported.");
    if (flags & 0x100)
        throw unsupported_pdf("JBIG2 symbol dictionaries that reuse coding contexts are not supported.");
    generic_parameters gp;
    gp.template_id = generic_template;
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

    mq_decoder mq(r.here(), r.remaining());
    integer_decoder iadh, iadw, iaex, iaai;
    std::vector<mq_context> gb = generic_contexts(generic_template);
    const unsigned id_length = symbol_code_length(total);
    text_contexts tc(id_length, refinement_template);

    symbol_list symbols(input);
    symbols.reserve(static_cast<std::size_t>(total));
    // The symbols by number, as a region built from them sees them.
    std::vector<const bitmap*> lookup;
    if (refine_aggregate) {
        lookup.reserve(static_cast<std::size_t>(total));
        for (const auto& s : input)
            lookup.push_back(s.get());
    }
    std::int64_t height = 0;
    while (symbols.size() < total) {
        // A height class may hold no symbol, so classes are paid for
        // apart from their symbols, lest damaged data loop on empty ones.
        budget.spend(height_class_cost);
        height += iadh.decode_value(mq);
        if (height < 0 || height > max_bitmap_side)
            throw invalid_pdf("JBIG2 symbol has an invalid height.");
        std::int64_t width = 0;
        for (;;) {
            std::int64_t dw;
            if (!iadw.decode(mq, dw))
                break;
            if (symbols.size() >= total)
                throw invalid_pdf("JBIG2 symbol dictionary has more symbols than it says.");
            width += dw;
            if (width < 0 || width > max_bitmap_side)
                throw invalid_pdf("JBIG2 symbol has an invalid width.");
            budget.spend(1 + static_cast<std::uint64_t>((width + 1) * height));
            auto symbol = std::make_shared<bitmap>(static_cast<std::uint32_t>(width),
                                                   static_cast<std::uint32_t>(height));
            memory.add(symbol->bytes());
            if (!refine_aggregate) {
                decode_generic_region(mq, gb, gp, *symbol);
            } else {
                const std::int64_t instances = iaai.decode_value(mq);
                if (instances < 1)
                    throw invalid_pdf("JBIG2 symbol is built from no symbols.");
                if (instances == 1) {
                    const std::uint32_t id = tc.id.decode(mq);
                    if (id >= lookup.size())
                        throw invalid_pdf("JBIG2 symbol refines a symbol that does not exist.");
                    refinement_parameters rp;
                    rp.template_id = refinement_template;
                    std::copy(refinement_at, refinement_at + 4, rp.at);
                    rp.reference = lookup[id];
                    rp.dx = tc.rdx.decode_value(mq);
                    rp.dy = tc.rdy.decode_value(mq);
                    decode_refinement_region(mq, tc.refinement, rp, *symbol);
                } else {
                    text_parameters tp;
                    tp.refine = true;
                    tp.refinement_template = refinement_template;
                    std::copy(refinement_at, refinement_at + 4, tp.refinement_at);
                    tp.instances = static_cast<std::uint64_t>(instances);
                    decode_text_region(mq, tc, tp, lookup, budget, *symbol);
                }
                lookup.push_back(symbol.get());
            }
            symbols.push_back(std::move(symbol));
        }
    }

    // Which symbols leave: runs that alternate between kept and not,
    // starting with not kept.
    symbol_list exported;
    exported.reserve(exported_count);
    std::size_t index = 0;
    bool keep = false;
    for (std::uint64_t runs = 0; index < symbols.size(); ++runs) {
        // Two empty runs in a row say nothing; a longer list than that is
        // damage, and would loop.
        if (runs > 2 * symbols.size() + 2)
            throw invalid_pdf("JBIG2 symbol dictionary has an invalid export list.");
        const std::int64_t run = iaex.decode_value(mq);
        if (run < 0 || static_cast<std::uint64_t>(run) > symbols.size() - index)
            throw invalid_pdf("JBIG2 symbol dictionary has an invalid export list.");
        if (keep) {
            if (exported.size() + run > exported_count)
                throw invalid_pdf("JBIG2 symbol dictionary exports more symbols than it says.");
            exported.insert(exported.end(), symbols.begin() + index, symbols.begin() + index + run);
        }
        index += static_cast<std::size_t>(run);
        keep = !keep;
    }
    return exported;
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
