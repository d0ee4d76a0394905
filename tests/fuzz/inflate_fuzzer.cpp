// Decodes arbitrary data both ways an image's samples can be decoded: one
// pass of libdeflate into a sized buffer, and zlib's streaming decoder. The
// two must give the same bytes and the same failure, so that which one runs
// never changes a listing. A disagreement, a crash or a read past the input
// is a fault.
//
// Input: one byte of options, two bytes of the expected decoded size, then
// the data. With option bit 0 the data is raw deflate and gets a zlib header
// and the Adler-32 of what libdeflate decodes from it, so that streams only
// libdeflate would accept reach the comparison; otherwise it is used as it
// is. Bits 1-2 pick the predictor, bits 3-5 its row size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "pdf/document/decoding_stream.hpp"

namespace {

const std::size_t kMaxInputSize = 1 << 16;

struct decoded
{
    std::string bytes;
    bool failed = false;
};

decoded read_all(std::istream& in, std::size_t limit)
{
    decoded out;
    in.exceptions(std::ios::badbit);
    try {
        char block[4096];
        while (out.bytes.size() < limit) {
            in.read(block, sizeof block);
            out.bytes.append(block, static_cast<std::size_t>(in.gcount()));
            if (!in)
                break;
        }
    } catch (const std::exception&) {
        out.failed = true;
    }
    if (out.bytes.size() > limit)
        out.bytes.resize(limit);
    return out;
}

// A zlib stream around raw deflate data; the checksum is of libdeflate's
// decoding where it has one.
std::string wrap_raw_deflate(const std::uint8_t* data, std::size_t size)
{
    std::string stream = "\x78\x9c";
    stream.append(reinterpret_cast<const char*>(data), size);
    std::vector<char> out(256 * 1024);
    std::size_t used = 0, produced = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const bool whole = d && libdeflate_deflate_decompress_ex(d, data, size, out.data(), out.size(), &used,
                                                             &produced) == LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(d);
    if (whole) {
        stream.resize(2 + used); // the checksum right after the deflate data
        const uLong sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data()),
                                  static_cast<uInt>(produced));
        for (int shift = 24; shift >= 0; shift -= 8)
            stream += static_cast<char>((sum >> shift) & 0xff);
        stream.append(reinterpret_cast<const char*>(data) + used, size - used);
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 || size > kMaxInputSize)
        return 0;
    const unsigned options = data[0];
    const std::uint64_t expected = (static_cast<std::uint64_t>(data[1]) << 8) | data[2];
    data += 3;
    size -= 3;

    const std::string stream = (options & 1) ? wrap_raw_deflate(data, size)
                                             : std::string(reinterpret_cast<const char*>(data), size);
    orv::pdf::decode_plan plan;
    plan.inflate = true;
    const unsigned predictor = (options >> 1) & 3;
    if (predictor != 0) {
        plan.predictor = predictor == 1 ? orv::pdf::decode_plan::tiff : orv::pdf::decode_plan::png;
        plan.rows.row_bytes = 1 + ((options >> 3) & 7);
        plan.rows.pixel_bytes = std::min<std::size_t>(plan.rows.row_bytes, 1 + (options >> 6));
    }

    // An exact copy, so any read past the data is caught.
    const std::unique_ptr<char[]> copy(new char[stream.size() + 1]);
    stream.copy(copy.get(), stream.size());
    orv::pdf::raw_range raw;
    raw.data = copy.get();
    raw.size = stream.size();

    const std::uint64_t inflated = orv::pdf::inflated_size(plan, expected);
    // Past the one-pass buffer the two are alike by construction.
    const std::size_t limit = static_cast<std::size_t>(
        std::max<std::uint64_t>(orv::pdf::whole_inflate_bytes(raw, plan, inflated), 64 * 1024) + 1);
    std::unique_ptr<std::istream> streaming = orv::pdf::make_decoding_stream(raw, plan);
    std::unique_ptr<std::istream> sized = orv::pdf::make_decoding_stream(raw, plan, inflated);
    const decoded a = read_all(*streaming, limit);
    const decoded b = read_all(*sized, limit);
    if (a.failed != b.failed || a.bytes != b.bytes)
        std::abort();
    return 0;
}
