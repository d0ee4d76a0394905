#ifndef ORV_TESTS_PDF_DECODER_CCITT_DECODE_HPP
#define ORV_TESTS_PDF_DECODER_CCITT_DECODE_HPP

// The CCITT decoder's tests' shorthand: a decode of a fixture's bytes.

#include <cstdint>
#include <vector>

#include "pdf/decoder/ccitt_decoder.hpp"

namespace orv {
namespace test {

inline std::vector<unsigned char> decode_fax(const std::vector<unsigned char>& data,
                                             const pdf::decoder::ccitt_params& params, std::uint32_t height)
{
    std::vector<unsigned char> out;
    pdf::decoder::decode_ccitt(data.data(), data.size(), params, height, out);
    return out;
}

} // namespace test
} // namespace orv

#endif
