// MMR data as JBIG2 codes its bitmaps: two-dimensional fax rows from a
// white reference, with no end-of-line codes and the end-of-block code
// optional.

#ifndef ORV_PDF_DECODER_CCITT_MMR_HPP
#define ORV_PDF_DECODER_CCITT_MMR_HPP

#include <cstddef>
#include <cstdint>

namespace orv {
namespace pdf {
namespace decoder {
namespace ccitt {

struct mmr_result
{
    // The bytes the rows took, the end-of-block code's included: where
    // what follows the bitmap (the next plane of a halftone region) starts.
    std::size_t bytes_used = 0;
    // The rows decoded whole; the rest are white from where decoding
    // stopped.
    std::uint32_t rows = 0;
    // Decoding stopped at a code no row may hold (else at the data's end or
    // its end-of-block code).
    bool damaged = false;
};

// Decodes `height` rows of `width` pixels into `out`, rows `stride` bytes
// apart; 1 bits are black. Rows past those the data gives are left as they
// are.
mmr_result decode_mmr(const unsigned char* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      unsigned char* out, std::size_t stride);

} // namespace ccitt
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
