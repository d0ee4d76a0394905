// The JBIG2Decode picture decoder: segments of the stream and its globals read
// in order and the page composed from its regions.

#include "pdf/decoder/jbig2_decoder.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "pdf/decoder/jbig2/bitmap.hpp"
#include "pdf/decoder/jbig2/byte_reader.hpp"
#include "pdf/decoder/jbig2/generic_region.hpp"
#include "pdf/decoder/jbig2/mq_decoder.hpp"
#include "pdf/decoder/jbig2/symbol_dictionary.hpp"
#include "pdf/decoder/jbig2/text_region.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {

using namespace jbig2;

namespace {

// Segments read from a stream and its globals together. A page takes a few
// (a dictionary, a region, an end) or one region and one end per stripe;
// every segment's number is kept to check the references to it.
constexpr std::uint64_t max_segments = 1u << 16;
// The segments one segment may refer to. A text region names the few
// dictionaries it draws on; each reference is looked up and its symbols
// gathered.
constexpr std::uint32_t max_referred_segments = 1024;

enum segment_type : unsigned {
    symbol_dictionary = 0,
    intermediate_text_region = 4,
    immediate_text_region = 6,
    immediate_lossless_text_region = 7,
    pattern_dictionary = 16,
    intermediate_halftone_region = 20,
    immediate_halftone_region = 22,
    immediate_lossless_halftone_region = 23,
    intermediate_generic_region = 36,
    immediate_generic_region = 38,
    immediate_lossless_generic_region = 39,
    intermediate_refinement_region = 40,
    immediate_refinement_region = 42,
    immediate_lossless_refinement_region = 43,
    page_information = 48,
    end_of_page = 49,
    end_of_stripe = 50,
    end_of_file = 51,
};

// The length that an immediate generic region may give when its end is
// found by scanning for its coder's end marker.
constexpr std::uint32_t unknown_length = 0xffffffff;

struct segment_header
{
    std::uint32_t number = 0;
    unsigned type = 0;
    std::vector<std::uint32_t> referred;
    std::uint32_t length = 0;
};

struct region_info
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    combination op = combination::op_or;
};

region_info read_region_info(byte_reader& r)
{
    region_info info;
    info.width = r.u32();
    info.height = r.u32();
    info.x = r.u32();
    info.y = r.u32();
    const unsigned flags = r.u8();
    if ((flags & 7) > 4)
        throw invalid_pdf("Invalid JBIG2 combination operator.");
    info.op = static_cast<combination>(flags & 7);
    return info;
}

segment_header read_segment_header(byte_reader& r)
{
    segment_header h;
    h.number = r.u32();
    const unsigned flags = r.u8();
    h.type = flags & 0x3f;
    const bool long_page = flags & 0x40;
    std::uint32_t count = r.u8();
    if (count >> 5 == 7) {
        // The long form: a 29-bit count in the four bytes that start here,
        // then a retention bit for each referred segment and this one.
        count = (count & 0x1f) << 24 | r.u8() << 16;
        count |= r.u16();
        if (count > max_referred_segments)
            throw unsupported_pdf("JBIG2 segment refers to too many segments.");
        r.skip((count + 8) / 8);
    } else if (count >> 5 > 4) {
        throw invalid_pdf("Invalid JBIG2 referred-to segment count.");
    } else {
        count >>= 5;
    }
    const unsigned number_size = h.number <= 256 ? 1 : h.number <= 65536 ? 2 : 4;
    h.referred.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        h.referred.push_back(number_size == 1 ? r.u8() : number_size == 2 ? r.u16() : r.u32());
    if (long_page)
        r.u32();
    else
        r.u8();
    h.length = r.u32();
    return h;
}

// The length of an immediate generic region that gives none: up to its
// coder's end marker and the row count after it.
std::uint32_t find_generic_length(const unsigned char* data, std::size_t size, std::uint32_t& rows)
{
    byte_reader r(data, size);
    read_region_info(r);
    const unsigned flags = r.u8();
    const bool mmr = flags & 1;
    if (!mmr)
        r.skip((flags >> 1 & 3) == 0 ? 8 : 2);
    // MMR data, whose codes never hold 16 0 bits, ends with two 0 bytes.
    const unsigned char first = mmr ? 0x00 : 0xff;
    const unsigned char second = mmr ? 0x00 : 0xac;
    for (std::size_t at = r.position(); at + 6 <= size; ++at) {
        if (data[at] == first && data[at + 1] == second) {
            byte_reader count(data + at + 2, 4);
            rows = count.u32();
            if (at + 6 > unknown_length - 1)
                break;
            return static_cast<std::uint32_t>(at + 6);
        }
    }
    throw invalid_pdf("JBIG2 generic region has no end marker.");
}

class page_decoder
{
public:
    explicit page_decoder(std::uint64_t work_limit) : budget_(work_limit) {}
    void read(const unsigned char* data, std::size_t size);
    void finish(std::uint32_t width, std::uint32_t height, std::vector<unsigned char>& out) const;

private:
    struct stored_region
    {
        bitmap bits;
        region_info info;
    };

    void segment(const segment_header& h, const unsigned char* data, std::size_t size, std::uint32_t rows);
    void page_info(byte_reader& r);
    void generic_region(const segment_header& h, byte_reader& r, std::uint32_t rows);
    void text_region(const segment_header& h, byte_reader& r);
    void refinement_region(const segment_header& h, byte_reader& r);
    symbol_list referred_symbols(const segment_header& h) const;
    void place(bitmap&& region, const region_info& info, const segment_header& h);
    void need_page() const;

    std::set<std::uint32_t> seen_;
    std::map<std::uint32_t, symbol_list> dictionaries_;
    std::map<std::uint32_t, stored_region> regions_;
    bitmap page_;
    bool have_page_ = false;
    bool unknown_height_ = false;
    bool ended_ = false;
    int default_pixel_ = 0;
    combination default_op_ = combination::op_or;
    bool op_overridden_ = false;
    work_budget budget_;
    symbol_memory memory_;
};

void page_decoder::read(const unsigned char* data, std::size_t size)
{
    byte_reader r(data, size);
    // The globals end where their data does, whatever they hold.
    ended_ = false;
    while (!ended_ && r.remaining() > 0) {
        const segment_header h = read_segment_header(r);
        if (seen_.size() >= max_segments)
            throw unsupported_pdf("JBIG2 data has too many segments.");
        for (const std::uint32_t referred : h.referred)
            if (!seen_.count(referred))
                throw invalid_pdf("JBIG2 segment refers to a missing segment.");
        std::uint32_t length = h.length;
        std::uint32_t rows = unknown_length;
        if (length == unknown_length) {
            if (h.type != immediate_generic_region && h.type != immediate_lossless_generic_region)
                throw invalid_pdf("JBIG2 segment has no length.");
            length = find_generic_length(r.here(), r.remaining(), rows);
        }
        const unsigned char* const body = r.here();
        r.skip(length);
        seen_.insert(h.number);
        segment(h, body, length, rows);
    }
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
    case symbol_dictionary:
        dictionaries_[h.number] = decode_symbol_dictionary(data, size, referred_symbols(h), budget_, memory_);
        break;
    case intermediate_text_region:
    case immediate_text_region:
    case immediate_lossless_text_region:
        text_region(h, r);
        break;
    case pattern_dictionary:
        // Only a halftone region uses it, and that is refused.
        break;
    case intermediate_halftone_region:
    case immediate_halftone_region:
    case immediate_lossless_halftone_region:
        throw unsupported_pdf("JBIG2 halftone regions are not supported.");
    case intermediate_generic_region:
    case immediate_generic_region:
    case immediate_lossless_generic_region:
        generic_region(h, r, rows);
        break;
    case intermediate_refinement_region:
    case immediate_refinement_region:
    case immediate_lossless_refinement_region:
        refinement_region(h, r);
        break;
    case page_information:
        if (have_page_) {
            // A second page: the stream holds one, and it ended here.
            ended_ = true;
            break;
        }
        page_info(r);
        break;
    case end_of_page:
    case end_of_file:
        ended_ = true;
        break;
    case end_of_stripe: {
        need_page();
        const std::uint32_t last_row = r.u32();
        if (unknown_height_ && last_row != 0xffffffff)
            page_.grow(last_row + 1, default_pixel_);
        break;
    }
    default:
        // Tables, profiles, extensions and types yet to come: nothing
        // that arithmetically coded regions need.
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
        if (symbols.size() + it->second.size() > max_symbols)
            throw unsupported_pdf("JBIG2 region uses too many symbols.");
        symbols.insert(symbols.end(), it->second.begin(), it->second.end());
    }
    return symbols;
}

void page_decoder::place(bitmap&& region, const region_info& info, const segment_header& h)
{
    if (h.type == intermediate_generic_region || h.type == intermediate_text_region ||
        h.type == intermediate_refinement_region) {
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

void page_decoder::text_region(const segment_header& h, byte_reader& r)
{
    need_page();
    const region_info info = read_region_info(r);
    const unsigned flags = r.u16();
    if (flags & 1)
        throw unsupported_pdf("JBIG2 Huffman coding is not supported.");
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
    std::vector<const bitmap*> lookup;
    lookup.reserve(symbols.size());
    for (const auto& s : symbols)
        lookup.push_back(s.get());
    bitmap region(info.width, info.height);
    budget_.spend((static_cast<std::uint64_t>(info.width) + 1) * info.height);
    mq_decoder mq(r.here(), r.remaining());
    text_contexts contexts(symbol_code_length(symbols.size()), p.refinement_template);
    decode_text_region(mq, contexts, p, lookup, budget_, region);
    place(std::move(region), info, h);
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
    if (!stored) {
        // The refined pixels take the place of those they refine.
        if (h.type != intermediate_refinement_region) {
            if (unknown_height_)
                page_.grow(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                               static_cast<std::uint64_t>(info.y) + info.height, 0xffffffffu)),
                           default_pixel_);
            compose(page_, region, info.x, info.y, combination::op_replace);
            return;
        }
    } else {
        for (auto it = regions_.begin(); it != regions_.end();)
            it = &it->second == stored ? regions_.erase(it) : std::next(it);
    }
    place(std::move(region), info, h);
}

void page_decoder::finish(std::uint32_t width, std::uint32_t height, std::vector<unsigned char>& out) const
{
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

} // namespace

void decode_jbig2(const unsigned char* data, std::size_t size, const unsigned char* globals, std::size_t globals_size,
                  std::uint32_t width, std::uint32_t height, std::vector<unsigned char>& out)
{
    jbig2::decode_page(data, size, globals, globals_size, width, height, max_work_pixels, out);
}

void jbig2::decode_page(const unsigned char* data, std::size_t size, const unsigned char* globals,
                        std::size_t globals_size, std::uint32_t width, std::uint32_t height,
                        std::uint64_t work_limit, std::vector<unsigned char>& out)
{
    if (((static_cast<std::uint64_t>(width) + 7) / 8) * height > max_bitmap_bytes)
        throw unsupported_pdf("JBIG2 picture is too large.");
    page_decoder page(work_limit);
    if (globals_size > 0)
        page.read(globals, globals_size);
    page.read(data, size);
    page.finish(width, height, out);
}

} // namespace decoder
} // namespace pdf
} // namespace orv
