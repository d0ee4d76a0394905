// The JBIG2 page decoder: each segment's header checked, its data handed to
// its region or dictionary, and the page composed and copied out.

#include "pdf/decoder/jbig2/page_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "pdf/decoder/jbig2/generic_region.hpp"
#include "pdf/decoder/jbig2/halftone_region.hpp"
#include "pdf/decoder/jbig2/mq_decoder.hpp"
#include "pdf/decoder/jbig2/text_region.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

namespace {

// Segments read from a stream and its globals together. A page takes a few
// (a dictionary, a region, an end) or one region and one end per stripe;
// every segment's number is kept to check the references to it.
constexpr std::uint64_t max_segments = 1u << 16;

} // namespace

void page_decoder::read(const unsigned char* data, std::size_t size)
{
    byte_reader r(data, size);
    // The globals end where their data does, whatever they hold.
    ended_ = false;
    try {
        while (!ended_ && r.remaining() > 0)
            next_segment(r);
    } catch (const invalid_pdf& e) {
        if (!damage_)
            throw;
        if (damage_->empty())
            *damage_ = e.what();
    }
}

void page_decoder::next_segment(byte_reader& r)
{
    const segment_header h = read_segment_header(r);
    if (seen_.size() >= max_segments)
        throw unsupported_pdf("JBIG2 data has too many segments.");
    for (const std::uint32_t referred : h.referred)
        if (!seen_.count(referred))
            throw invalid_pdf("JBIG2 segment refers to a missing segment.");
    std::uint32_t length = h.length;
    std::uint32_t rows = unknown_length;
    const char* cut = nullptr;
    if (length == unknown_length) {
        if (h.type != segment_type::immediate_generic_region &&
            h.type != segment_type::immediate_lossless_generic_region)
            throw invalid_pdf("JBIG2 segment has no length.");
        if (!find_generic_length(r.here(), r.remaining(), length, rows)) {
            cut = "JBIG2 generic region has no end marker.";
            length = static_cast<std::uint32_t>(std::min<std::size_t>(r.remaining(), unknown_length - 1));
        }
    } else if (length > r.remaining()) {
        cut = "JBIG2 data ends early.";
    }
    // Readers decode a segment cut short from the bytes that came, its
    // coder reading on as if its data ended there, and stop after it.
    if (cut && !damage_)
        throw invalid_pdf(cut);
    if (cut)
        length = static_cast<std::uint32_t>(std::min<std::size_t>(length, r.remaining()));
    const unsigned char* const body = r.here();
    r.skip(length);
    seen_.insert(h.number);
    segment(h, body, length, rows);
    if (cut)
        throw invalid_pdf(cut);
}

void page_decoder::need_page() const
{
    if (!have_page_)
        throw invalid_pdf("JBIG2 region comes before its page.");
}

void page_decoder::segment(const segment_header& h, const unsigned char* data, std::size_t size, std::uint32_t rows)
{
    byte_reader r(data, size);
    switch (h.type) {
    case segment_type::symbol_dictionary:
        dictionary(h, data, size);
        break;
    case segment_type::tables:
        // Read when a segment uses it: readers pass over one that none
        // does, however broken.
        tables_[h.number].data = data;
        tables_[h.number].size = size;
        break;
    case segment_type::intermediate_text_region:
    case segment_type::immediate_text_region:
    case segment_type::immediate_lossless_text_region:
        text_region(h, r);
        break;
    case segment_type::pattern_dictionary:
        pattern_dictionary_segment(h, data, size);
        break;
    case segment_type::intermediate_halftone_region:
    case segment_type::immediate_halftone_region:
    case segment_type::immediate_lossless_halftone_region:
        halftone_region(h, r);
        break;
    case segment_type::intermediate_generic_region:
    case segment_type::immediate_generic_region:
    case segment_type::immediate_lossless_generic_region:
        generic_region(h, r, rows);
        break;
    case segment_type::intermediate_refinement_region:
    case segment_type::immediate_refinement_region:
    case segment_type::immediate_lossless_refinement_region:
        refinement_region(h, r);
        break;
    case segment_type::page_information:
        if (have_page_) {
            // A second page: the stream holds one, and it ended here.
            ended_ = true;
            break;
        }
        page_info(r);
        break;
    case segment_type::end_of_page:
    case segment_type::end_of_file:
        ended_ = true;
        break;
    case segment_type::end_of_stripe: {
        need_page();
        const std::uint32_t last_row = r.u32();
        if (unknown_height_ && last_row != 0xffffffff)
            page_.grow(last_row + 1, default_pixel_);
        break;
    }
    default:
        // Profiles, extensions and types yet to come: nothing that
        // regions need.
        break;
    }
}

void page_decoder::page_info(byte_reader& r)
{
    const std::uint32_t width = r.u32();
    const std::uint32_t height = r.u32();
    r.u32(); // resolutions
    r.u32();
    const unsigned flags = r.u8();
    r.u16(); // striping
    default_pixel_ = flags >> 2 & 1;
    default_op_ = static_cast<combination>(flags >> 3 & 3);
    op_overridden_ = flags & 0x40;
    unknown_height_ = height == 0xffffffff;
    page_ = bitmap(width, unknown_height_ ? 0 : height, default_pixel_);
    have_page_ = true;
}

symbol_list page_decoder::referred_symbols(const segment_header& h) const
{
    symbol_list symbols;
    for (const std::uint32_t referred : h.referred) {
        const auto it = dictionaries_.find(referred);
        if (it == dictionaries_.end())
            continue;
        const symbol_list& more = it->second.symbols;
        if (symbols.size() + more.size() > max_symbols)
            throw unsupported_pdf("JBIG2 region uses too many symbols.");
        symbols.insert(symbols.end(), more.begin(), more.end());
    }
    return symbols;
}

std::vector<const huffman_table*> page_decoder::referred_tables(const segment_header& h)
{
    std::vector<const huffman_table*> found;
    for (const std::uint32_t referred : h.referred) {
        const auto it = tables_.find(referred);
        if (it == tables_.end())
            continue;
        table_segment& t = it->second;
        if (!t.table)
            t.table.reset(new huffman_table(read_table_segment(t.data, t.size)));
        found.push_back(t.table.get());
    }
    return found;
}

void page_decoder::dictionary(const segment_header& h, const unsigned char* data, std::size_t size)
{
    dictionary_inputs inputs;
    inputs.symbols = referred_symbols(h);
    inputs.tables = referred_tables(h);
    for (const std::uint32_t referred : h.referred) {
        const auto it = dictionaries_.find(referred);
        if (it != dictionaries_.end())
            inputs.last = &it->second;
    }
    dictionaries_[h.number] = decode_symbol_dictionary(data, size, inputs, budget_, memory_);
}

void page_decoder::place(bitmap&& region, const region_info& info, const segment_header& h)
{
    if (h.type == segment_type::intermediate_generic_region || h.type == segment_type::intermediate_text_region ||
        h.type == segment_type::intermediate_refinement_region ||
        h.type == segment_type::intermediate_halftone_region) {
        regions_[h.number] = stored_region{std::move(region), info};
        return;
    }
    if (unknown_height_)
        page_.grow(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                       static_cast<std::uint64_t>(info.y) + static_cast<std::uint32_t>(region.height()),
                       0xffffffffu)),
                   default_pixel_);
    compose(page_, region, info.x, info.y, op_overridden_ ? info.op : default_op_);
}

void page_decoder::generic_region(const segment_header& h, byte_reader& r, std::uint32_t rows)
{
    need_page();
    region_info info = read_region_info(r);
    const unsigned flags = r.u8();
    const bool mmr = flags & 1;
    if (!mmr && (flags & 0x10))
        throw unsupported_pdf("JBIG2 extended templates are not supported.");
    generic_parameters p;
    p.template_id = flags >> 1 & 3;
    p.typical_prediction = flags & 8;
    for (int i = 0; !mmr && i < (p.template_id == 0 ? 8 : 2); ++i)
        p.at[i] = r.s8();
    std::size_t coded = r.remaining();
    if (rows != unknown_length) {
        // The row count after the end marker says how many rows came.
        info.height = std::min(info.height, rows);
        coded -= 6;
    }
    bitmap region(info.width, info.height);
    budget_.spend((static_cast<std::uint64_t>(info.width) + 1) * info.height);
    if (mmr) {
        decode_mmr_region(r.here(), coded, region);
    } else {
        mq_decoder mq(r.here(), coded);
        std::vector<mq_context> contexts = generic_contexts(p.template_id);
        decode_generic_region(mq, contexts, p, region);
    }
    place(std::move(region), info, h);
}

void page_decoder::pattern_dictionary_segment(const segment_header& h, const unsigned char* data, std::size_t size)
{
    pattern_dictionary d = decode_pattern_dictionary(data, size, budget_);
    // Held for the regions to come, as symbols are, and bounded as they are.
    if (d.patterns.bytes() > max_bitmap_bytes - pattern_bytes_)
        throw unsupported_pdf("JBIG2 patterns take too much memory.");
    pattern_bytes_ += d.patterns.bytes();
    patterns_[h.number] = std::move(d);
}

void page_decoder::halftone_region(const segment_header& h, byte_reader& r)
{
    need_page();
    const region_info info = read_region_info(r);
    // The one pattern dictionary it refers to.
    const pattern_dictionary* patterns = nullptr;
    for (const std::uint32_t referred : h.referred) {
        const auto it = patterns_.find(referred);
        if (it != patterns_.end())
            patterns = &it->second;
    }
    if (!patterns)
        throw invalid_pdf("JBIG2 halftone region refers to no pattern dictionary.");
    bitmap region(info.width, info.height);
    budget_.spend((static_cast<std::uint64_t>(info.width) + 1) * info.height);
    decode_halftone_region(r, *patterns, budget_, region);
    place(std::move(region), info, h);
}

void page_decoder::text_region(const segment_header& h, byte_reader& r)
{
    need_page();
    const region_info info = read_region_info(r);
    const unsigned flags = r.u16();
    const bool huffman = flags & 1;
    text_tables tables;
    if (huffman) {
        const unsigned selectors = r.u16();
        const std::vector<const huffman_table*> referred = referred_tables(h);
        std::size_t next = 0;
        tables.fs = &select_table(selectors & 3, {6, 7, -1, 0}, referred, next);
        tables.ds = &select_table(selectors >> 2 & 3, {8, 9, 10, 0}, referred, next);
        tables.dt = &select_table(selectors >> 4 & 3, {11, 12, 13, 0}, referred, next);
        const huffman_table** const refinement_tables[] = {&tables.rdw, &tables.rdh, &tables.rdx, &tables.rdy};
        for (int i = 0; i < 4; ++i)
            *refinement_tables[i] = &select_table(selectors >> (6 + 2 * i) & 3, {14, 15, -1, 0}, referred, next);
        tables.rsize = &select_table(selectors >> 14 & 1, {1, 0, -1, -1}, referred, next);
    }
    text_parameters p;
    p.refine = flags & 2;
    p.log_strips = flags >> 2 & 3;
    p.reference_corner = static_cast<corner>(flags >> 4 & 3);
    p.transposed = flags & 0x40;
    p.op = static_cast<combination>(flags >> 7 & 3);
    p.default_pixel = flags >> 9 & 1;
    p.s_offset = static_cast<int>(flags >> 10 & 0x1f);
    if (p.s_offset >= 16)
        p.s_offset -= 32;
    p.refinement_template = flags >> 15 & 1;
    if (p.refine && p.refinement_template == 0)
        for (signed char& a : p.refinement_at)
            a = r.s8();
    p.instances = r.u32();
    const symbol_list symbols = referred_symbols(h);
    // Gathering the symbols, and the contexts of their numbers, cost as
    // much as the pixels of a symbol each.
    budget_.spend(symbols.size() + (std::uint64_t(1) << symbol_code_length(symbols.size())));
    std::vector<const bitmap*> lookup;
    lookup.reserve(symbols.size());
    for (const auto& s : symbols)
        lookup.push_back(s.get());
    bitmap region(info.width, info.height);
    budget_.spend((static_cast<std::uint64_t>(info.width) + 1) * info.height);
    try {
        if (huffman) {
            bit_reader bits(r.here(), r.remaining());
            const huffman_table ids = read_symbol_codes(bits, symbols.size());
            tables.ids = &ids;
            std::vector<mq_context> refinement = refinement_contexts(p.refinement_template);
            decode_text_region(text_source(bits, tables, refinement), p, lookup, budget_, region);
        } else {
            mq_decoder mq(r.here(), r.remaining());
            text_contexts contexts(symbol_code_length(symbols.size()), p.refinement_template);
            decode_text_region(text_source(mq, contexts), p, lookup, budget_, region);
        }
    } catch (const invalid_pdf&) {
        // Readers show the symbols placed before the damage.
        if (damage_)
            place(std::move(region), info, h);
        throw;
    }
    if (!takes_the_page(region, info, h))
        place(std::move(region), info, h);
}

// A book's page is one text region as large as the page: combining its
// pixels with a page that holds nothing yet costs more than decoding them,
// and gives the region's own.
bool page_decoder::takes_the_page(bitmap& region, const region_info& info, const segment_header& h)
{
    if (h.type == segment_type::intermediate_text_region || unknown_height_ || info.x != 0 || info.y != 0 ||
        region.width() != page_.width() || region.height() != page_.height())
        return false;
    const combination op = op_overridden_ ? info.op : default_op_;
    if (op != combination::op_replace) {
        if (op != combination::op_or && op != combination::op_xor)
            return false;
        const unsigned char* const bits = page_.row(0);
        const std::size_t n = page_.bytes();
        if (n > 0 && (bits[0] != 0 || std::memcmp(bits, bits + 1, n - 1) != 0))
            return false;
    }
    page_ = std::move(region);
    return true;
}

void page_decoder::refinement_region(const segment_header& h, byte_reader& r)
{
    need_page();
    const region_info info = read_region_info(r);
    const unsigned flags = r.u8();
    refinement_parameters p;
    p.template_id = flags & 1;
    p.typical_prediction = flags & 2;
    if (p.template_id == 0)
        for (signed char& a : p.at)
            a = r.s8();
    bitmap region(info.width, info.height);
    budget_.spend((static_cast<std::uint64_t>(info.width) + 1) * info.height);
    // The reference is the intermediate region this one refines, or else
    // what the page holds where this region goes.
    bitmap reference;
    const stored_region* stored = nullptr;
    for (const std::uint32_t referred : h.referred) {
        const auto it = regions_.find(referred);
        if (it != regions_.end())
            stored = &it->second;
    }
    if (stored) {
        p.reference = &stored->bits;
    } else {
        if (h.referred.size() > 0)
            throw invalid_pdf("JBIG2 refinement region refers to no region.");
        reference = bitmap(info.width, info.height);
        compose(reference, page_, -static_cast<std::int64_t>(info.x), -static_cast<std::int64_t>(info.y),
                combination::op_replace);
        p.reference = &reference;
    }
    mq_decoder mq(r.here(), r.remaining());
    std::vector<mq_context> contexts = refinement_contexts(p.template_id);
    decode_refinement_region(mq, contexts, p, region);
    // The refined pixels combine with the page as any region's do, which
    // readers honour: an encoder that means them to replace what they
    // refine says so with the replace operator.
    if (stored)
        for (auto it = regions_.begin(); it != regions_.end();)
            it = &it->second == stored ? regions_.erase(it) : std::next(it);
    place(std::move(region), info, h);
}

void page_decoder::finish(std::uint32_t width, std::uint32_t height, std::vector<unsigned char>& out) const
{
    // Data that broke before its page began gives no picture.
    if (!have_page_ && damage_ && !damage_->empty())
        throw invalid_pdf(*damage_);
    if (!have_page_)
        throw invalid_pdf("JBIG2 data has no page.");
    const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
    out.assign(stride * height, 0xff);
    const std::size_t copied = std::min(stride, page_.stride());
    const int rows = static_cast<int>(std::min<std::uint64_t>(height, static_cast<std::uint32_t>(page_.height())));
    const int page_width = page_.width();
    for (int y = 0; y < rows; ++y) {
        unsigned char* const o = out.data() + static_cast<std::size_t>(y) * stride;
        const unsigned char* const in = page_.row(y);
        for (std::size_t i = 0; i < copied; ++i)
            o[i] = static_cast<unsigned char>(~in[i]);
        // Past the page's width the picture is white, whatever the last
        // byte of a page row holds there.
        if (static_cast<std::uint64_t>(page_width) < width && (page_width & 7))
            o[page_width >> 3] |= static_cast<unsigned char>(0xffu >> (page_width & 7));
    }
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
