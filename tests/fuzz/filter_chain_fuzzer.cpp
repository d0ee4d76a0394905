// Decodes arbitrary data through a chain of the general filters, as a
// picture's data or a page's content is decoded with every picture listed.
// Each filter must end or fail with invalid_pdf (or zlib's error) on any
// data, deliver at most what a bounded read asks, and never read outside
// the input; a crash, a hang, another exception or a sanitizer report is a
// fault.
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
    const char* begin = reinterpret_cast<const char*>(data) + at;
    std::unique_ptr<std::istream> in = orv::pdf::make_decoding_stream(begin, size - at, plan);
    in->exceptions(std::ios::badbit);
    std::size_t decoded = 0;
    char step[4096];
    try {
        while (*in && decoded < kMaxDecoded) {
            in->read(step, sizeof step);
            decoded += static_cast<std::size_t>(in->gcount());
        }
    } catch (const orv::pdf::invalid_pdf&) {
    } catch (const boost::iostreams::zlib_error&) {
    }
    return 0;
}
