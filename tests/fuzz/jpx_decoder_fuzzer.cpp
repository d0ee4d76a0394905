// Reads and decodes arbitrary data as a JPEG 2000 picture. Reading the
// headers and decoding must agree: the same refusal with the same text, or
// the same header and exactly width x height x components bytes; every
// failure is invalid_pdf or unsupported_pdf (std::bad_alloc only when
// memory is really short); a crash, a hang, a leak, another exception or a
// sanitizer report inside OpenJPEG or here is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pdf/decoder/jpx_decoder.hpp"
#include "pdf/exceptions.hpp"

namespace {

const std::size_t kMaxInputSize = 1 << 18;
// Pictures larger than this are read but not decoded: the bounds decide
// how large a picture may be, and decoding a large empty one only costs
// the run its speed (a 16,000 x 16,000 claim takes seconds to decode).
const std::uint64_t kMaxDecodedBytes = 1 << 22;

struct outcome
{
    int kind = 0; // 0 fine, 1 invalid, 2 unsupported
    std::string message;
};

template <typename F>
outcome run(F f)
{
    outcome o;
    try {
        f();
    } catch (const orv::pdf::invalid_pdf& e) {
        o.kind = 1;
        o.message = e.what();
    } catch (const orv::pdf::unsupported_pdf& e) {
        o.kind = 2;
        o.message = e.what();
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    using namespace orv::pdf::decoder;
    jpx_header read;
    const outcome header = run([&] { read = read_jpx_header(data, size); });
    if (header.kind == 0 &&
        static_cast<std::uint64_t>(read.width) * read.height * static_cast<std::uint64_t>(read.components) >
            kMaxDecodedBytes)
        return 0;

    std::vector<unsigned char> out;
    jpx_header decoded;
    outcome decoding;
    try {
        decoding = run([&] { decode_jpx(data, size, out, decoded, 1); });
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (header.kind != 0) {
        // Refused on its headers: refused the same way, before decoding.
        if (decoding.kind != header.kind || decoding.message != header.message)
            std::abort();
        return 0;
    }
    if (decoding.kind != 0) {
        if (!out.empty())
            std::abort();
        return 0;
    }
    if (decoded.width != read.width || decoded.height != read.height || decoded.components != read.components ||
        decoded.precision != read.precision || decoded.colour != read.colour || decoded.has_alpha != read.has_alpha)
        std::abort();
    if (out.size() != static_cast<std::size_t>(read.width) * read.height * static_cast<std::size_t>(read.components))
        std::abort();
    return 0;
}
