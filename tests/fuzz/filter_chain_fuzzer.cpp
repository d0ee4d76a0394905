// Decodes arbitrary data through a chain of the general filters, as a
// picture's data or a page's content is decoded with every picture listed.
// Each filter must end or fail with invalid_pdf (or zlib's error) on any
// data, deliver at most what a bounded read asks, and never read outside
// the input; a crash, a hang, another exception or a sanitizer report is a
// fault. The same data decoded tolerantly, as "List every picture" reads
// damaged data, must never fail and must begin with what the strict decode
// delivered (all of it when the strict decode did not fail, but a last PNG
// row cut short, which it completes). A filter after a PNG predictor reads
// the row the predictor completed, other bytes than the strict decode gave
// it, so for such chains only the tolerant decode's own success is checked.
//
// Input: one byte per filter of the chain, up to a 0 byte (the low three
// bits pick the filter, bit 3 LZW's EarlyChange of 0, bits 4-5 a predictor
// on Flate and LZW), then the data.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include <boost/iostreams/filter/zlib.hpp>

#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"

namespace {

const std::size_t kMaxInputSize = 1 << 16;
// RunLength and LZW expand a byte into up to 128 and 4096; reading stops
// here, as a picture's reading stops at its size.
const std::size_t kMaxDecoded = 1 << 22;

const char* const filter_names[] = {"FlateDecode", "LZWDecode", "RunLengthDecode", "ASCIIHexDecode",
                                    "ASCII85Decode"};

// Whether a last row cut short can be completed: a PNG predictor anywhere.
bool cuts_png_row(const orv::pdf::decode_plan& plan)
{
    bool png = plan.predictor == orv::pdf::decode_plan::png;
    for (const orv::pdf::decode_plan::filter_step& step : plan.leading)
        png = png || step.predictor == orv::pdf::decode_plan::png;
    return png;
}

// Whether a filter reads what a PNG predictor before it delivered.
bool reads_after_png_row(const orv::pdf::decode_plan& plan)
{
    const std::size_t steps = plan.leading.size();
    for (std::size_t k = 0; k < steps; ++k)
        if (plan.leading[k].predictor == orv::pdf::decode_plan::png && (k + 1 < steps || plan.inflate))
            return true;
    return false;
}

// The bytes the chain delivers up to kMaxDecoded, read as pictures are
// read, and whether it failed.
std::string read_decoded(const orv::pdf::raw_range& raw, const orv::pdf::decode_plan& plan, std::string* damage,
                         bool& failed)
{
    std::unique_ptr<std::istream> in = orv::pdf::make_decoding_stream(raw, plan, damage);
    in->exceptions(std::ios::badbit);
    std::string decoded;
    char step[4096];
    try {
        while (*in && decoded.size() < kMaxDecoded) {
            in->read(step, sizeof step);
            decoded.append(step, static_cast<std::size_t>(in->gcount()));
        }
    } catch (const orv::pdf::invalid_pdf&) {
        failed = true;
    } catch (const boost::iostreams::zlib_error&) {
        failed = true;
    }
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    orv::pdf::dictionary dict;
    orv::pdf::array filters, params;
    std::size_t at = 0;
    for (; at < size && data[at] != 0 && filters.size() < orv::pdf::max_chain_filters; ++at) {
        const unsigned choice = data[at];
        filters.push_back(orv::pdf::name(filter_names[(choice & 7) % 5]));
        orv::pdf::dictionary p;
        if (choice & 8)
            p[orv::pdf::name("EarlyChange")] = 0;
        if (choice & 0x30) {
            p[orv::pdf::name("Predictor")] = (choice & 0x30) == 0x10 ? 2 : 12;
            p[orv::pdf::name("Columns")] = static_cast<int>(1 + (choice >> 6));
        }
        params.push_back(p);
    }
    if (at < size)
        ++at;
    dict[orv::pdf::name("Filter")] = filters;
    dict[orv::pdf::name("DecodeParms")] = params;

    std::string image_filter;
    const orv::pdf::decode_plan plan = orv::pdf::plan_filter_chain(dict, image_filter);
    if (!image_filter.empty())
        __builtin_trap();
    orv::pdf::raw_range raw;
    raw.data = reinterpret_cast<const char*>(data) + at;
    raw.size = size - at;
    bool failed = false;
    const std::string strict = read_decoded(raw, plan, nullptr, failed);
    std::string damage;
    bool tolerant_failed = false;
    const std::string tolerant = read_decoded(raw, plan, &damage, tolerant_failed);
    if (tolerant_failed)
        __builtin_trap();
    if (!reads_after_png_row(plan) && tolerant.compare(0, strict.size(), strict) != 0)
        __builtin_trap();
    // Both stop at the same bound, so a stream the strict decode reads
    // without failing gives the same bytes, but for a last PNG row cut
    // short, which the tolerant decode completes.
    if (!failed && !cuts_png_row(plan) && tolerant != strict)
        __builtin_trap();
    return 0;
}
