// JBIG2 pattern dictionaries: the cells a halftone region draws, kept side by
// side in one collective bitmap.

#ifndef ORV_PDF_DECODER_JBIG2_PATTERN_DICTIONARY_HPP
#define ORV_PDF_DECODER_JBIG2_PATTERN_DICTIONARY_HPP

#include <cstddef>
#include <cstdint>

#include "pdf/decoder/jbig2/bitmap.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// Pattern n is the `width` columns of `patterns` from n * width on. Kept
// whole rather than cut into a bitmap each: a dictionary of a million
// one-pixel patterns is a few bytes of bitmap, and would be a million
// allocations.
struct pattern_dictionary
{
    bitmap patterns;
    int width = 0;
    int height = 0;
    std::uint32_t count = 0;
};

// Decodes a pattern dictionary segment's data.
pattern_dictionary decode_pattern_dictionary(const unsigned char* data, std::size_t size, work_budget& budget);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
