// A fax encoder for the tests: 1-bit rows coded in any layout PDF's
// DecodeParms describe, the ones no producer at hand writes included
// (end-of-line codes in Group 4 data, byte-aligned mixed rows), and MMR as
// JBIG2 codes it.

#ifndef ORV_TESTS_SUPPORT_FAX_ENCODER_HPP
#define ORV_TESTS_SUPPORT_FAX_ENCODER_HPP

#include <cstdint>
#include <vector>

namespace orv {
namespace test {

struct fax_layout
{
    // As DecodeParms' K: < 0 every row two-dimensional; 0 every row one-
    // dimensional; > 0 a one-dimensional row, then up to K - 1
    // two-dimensional ones, each after a tag bit.
    int k = -1;
    // An end-of-line code before every row.
    bool end_of_line = false;
    // Rows start on a byte: after fill bits that end each end-of-line code
    // on a byte, or, without them, after fill bits before the row.
    bool byte_align = false;
    // RTC (six end-of-line codes) or, with k < 0, EOFB (two) after the rows.
    bool end_of_block = true;
    // This row's codes are replaced by eight 0 bits and a 1, which start
    // no code, and the rows after it are coded against a white row, as a
    // decoder leaves a row damaged at its start.
    std::int64_t damaged_row = -1;
};

// `bits`: rows of (columns + 7) / 8 bytes, a 1 bit for black.
std::vector<unsigned char> encode_fax(const std::vector<unsigned char>& bits, std::uint32_t columns,
                                      std::uint32_t rows, const fax_layout& layout);

} // namespace test
} // namespace orv

#endif
