// The JPXDecode picture decoder: a picture's headers read once, for its
// listing and its decoding alike, and its codestream decoded and converted
// by the parts in jpx/.

#include "pdf/decoder/jpx_decoder.hpp"

#include <algorithm>
#include <limits>

#include "pdf/decoder/jpx/codestream_decoder.hpp"
#include "pdf/decoder/jpx/layout.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {

using namespace jpx;

jpx_header read_jpx_header(const unsigned char* data, std::size_t size)
{
    return read_layout(data, size, size).header;
}

bool read_jpx_header(const unsigned char* data, std::size_t available, std::uint64_t size, jpx_header& header)
{
    if (available >= size) {
        header = read_jpx_header(data, available);
        return true;
    }
    try {
        header = read_layout(data, available, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                    size, std::numeric_limits<std::size_t>::max())))
                     .header;
        return true;
    } catch (const invalid_pdf&) {
        // Damage and a prefix too short look alike here: the whole data
        // tells them apart.
        return false;
    }
}

void decode_jpx(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out, jpx_header& header,
                int threads)
{
    const layout l = read_layout(data, size, size);
    decode_codestream(data, l, threads, out);
    header = l.header;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
