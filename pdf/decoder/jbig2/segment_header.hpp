// JBIG2 segment headers, the region information that opens every region
// segment, and the end of a generic region that gives no length.

#ifndef ORV_PDF_DECODER_JBIG2_SEGMENT_HEADER_HPP
#define ORV_PDF_DECODER_JBIG2_SEGMENT_HEADER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/decoder/jbig2/bitmap.hpp"
#include "pdf/decoder/jbig2/byte_reader.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// The segments one segment may refer to. A text region names the few
// dictionaries it draws on; each reference is looked up and its symbols
// gathered.
constexpr std::uint32_t max_referred_segments = 1024;

// The length that an immediate generic region may give when its end is
// found by scanning for its coder's end marker.
constexpr std::uint32_t unknown_length = 0xffffffff;

enum class segment_type : unsigned {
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
    tables = 53,
};

struct segment_header
{
    std::uint32_t number = 0;
    segment_type type = segment_type::symbol_dictionary;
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

// Both throw invalid_pdf for damaged fields, and unsupported_pdf past
// max_referred_segments.
segment_header read_segment_header(byte_reader& r);
region_info read_region_info(byte_reader& r);

// The length of an immediate generic region that gives none: up to its
// coder's end marker and the row count after it. False where there is no
// marker.
bool find_generic_length(const unsigned char* data, std::size_t size, std::uint32_t& length, std::uint32_t& rows);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
