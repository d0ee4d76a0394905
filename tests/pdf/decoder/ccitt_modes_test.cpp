// Every layout of CCITT fax data PDF's DecodeParms describe, the ones
// libtiff's decoder could not read included, from the tests' own encoder:
// each decoded whole, with a taller Height, and cut short; and damage,
// which end-of-line codes let the decoder get past. poppler's pdfimages
// shows each of these fixtures, put in a PDF, as the rows encoded.

#include "pdf/decoder/ccitt_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/decoder/ccitt_decode.hpp"
#include "pdf/exceptions.hpp"
#include "support/fax_encoder.hpp"

using orv::pdf::invalid_pdf;
using orv::pdf::decoder::ccitt_params;
using orv::test::decode_fax;
using orv::test::encode_fax;
using orv::test::fax_layout;

namespace {

// Shapes as a scanned page has them: slanted edges (vertical codes), bars
// that end under one another (pass codes), a row repeated, and far edges
// (horizontal codes); rows of 1 bits for black.
std::vector<unsigned char> page_rows(std::uint32_t columns, std::uint32_t rows)
{
    const std::size_t row_bytes = (columns + 7) / 8;
    std::vector<unsigned char> bits(row_bytes * rows, 0);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < columns; ++x) {
            const bool slant = (x + 2 * y) % 23 < 5;
            const bool bar = y % 9 < 4 && x % (7 + y % 5) == 3;
            const bool far = y % 11 == 6 && x > columns / 3;
            if ((slant != bar) != far)
                bits[y * row_bytes + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
    return bits;
}

// The decoder's output for rows of 1 bits for black.
std::vector<unsigned char> as_decoded(std::vector<unsigned char> bits, std::uint32_t columns, bool black_is_1)
{
    const std::size_t row_bytes = (columns + 7) / 8;
    const unsigned char last = static_cast<unsigned char>(0xff00u >> ((columns - 1) % 8 + 1));
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (!black_is_1)
            bits[i] = static_cast<unsigned char>(~bits[i]);
        if (i % row_bytes == row_bytes - 1)
            bits[i] &= last;
    }
    return bits;
}

// Decoder output whose rows from `from` on are 1 bits, as a tolerant
// decoder leaves the rows the data did not give.
std::vector<unsigned char> filled_from(std::vector<unsigned char> out, std::uint32_t columns, std::uint32_t from)
{
    const std::size_t row_bytes = (columns + 7) / 8;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(from * row_bytes), out.end(), 0xff);
    // As BlackIs1 decodes them, the bits are kept; those past the last
    // column are cleared.
    return as_decoded(out, columns, true);
}

struct mode_case
{
    const char* label;
    fax_layout layout;
    // EndOfLine as DecodeParms say it, which need not be what the data
    // holds.
    bool end_of_line;
};

fax_layout layout(int k, bool end_of_line, bool byte_align, bool end_of_block = true)
{
    return fax_layout{k, end_of_line, byte_align, end_of_block};
}

const mode_case modes[] = {
    {"Group 4", layout(-1, false, false), false},
    {"Group 4 without EOFB", layout(-1, false, false, false), false},
    {"Group 4 with end-of-line codes", layout(-1, true, false), true},
    {"Group 4 with end-of-line codes EndOfLine does not announce", layout(-1, true, false), false},
    {"Group 4 with EncodedByteAlign", layout(-1, false, true), false},
    {"Group 4 with byte-aligned end-of-line codes", layout(-1, true, true), true},
    {"1D", layout(0, false, false), false},
    {"1D without RTC", layout(0, false, false, false), false},
    {"1D with EncodedByteAlign", layout(0, false, true), false},
    {"1D with end-of-line codes", layout(0, true, false), true},
    {"1D with byte-aligned end-of-line codes", layout(0, true, true), true},
    {"K 2 without end-of-line codes", layout(2, false, false), false},
    {"K 2 without end-of-line codes or RTC", layout(2, false, false, false), false},
    {"K 3 with EncodedByteAlign", layout(3, false, true), false},
    {"K 2 with end-of-line codes", layout(2, true, false), true},
    {"K 4 with byte-aligned end-of-line codes", layout(4, true, true), true},
};

ccitt_params params_for(const mode_case& c, std::uint32_t columns)
{
    ccitt_params p;
    p.k = c.layout.k;
    p.columns = static_cast<int>(columns);
    p.end_of_line = c.end_of_line;
    p.encoded_byte_align = c.layout.byte_align;
    p.end_of_block = c.layout.end_of_block;
    return p;
}

TEST(ccitt_modes, decode_whole_with_rows_past_the_data_white)
{
    constexpr std::uint32_t rows = 30;
    for (const std::uint32_t columns : {13u, 203u, 1728u}) {
        const std::vector<unsigned char> bits = page_rows(columns, rows);
        const std::size_t row_bytes = (columns + 7) / 8;
        for (const mode_case& c : modes) {
            const std::vector<unsigned char> data = encode_fax(bits, columns, rows, c.layout);
            for (const bool black_is_1 : {false, true}) {
                SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(columns) + " columns" +
                             (black_is_1 ? ", BlackIs1" : ""));
                ccitt_params params = params_for(c, columns);
                params.black_is_1 = black_is_1;
                EXPECT_EQ(decode_fax(data, params, rows), as_decoded(bits, columns, black_is_1));
                // A Height past the data: white rows; without an end of
                // block, Rows says where the data ends.
                std::vector<unsigned char> taller = bits;
                taller.resize(row_bytes * (rows + 5), 0);
                params.rows = static_cast<int>(rows);
                EXPECT_EQ(decode_fax(data, params, rows + 5), as_decoded(taller, columns, black_is_1));
                params.tolerant = true;
                EXPECT_EQ(decode_fax(data, params, rows + 5),
                          filled_from(as_decoded(taller, columns, black_is_1), columns, rows));
            }
        }
    }
}

// The rows before the cut are kept, those after it white, tolerant or not;
// the row the cut falls in is partly decoded.
TEST(ccitt_modes, data_cut_short_keeps_the_rows_before_the_cut)
{
    constexpr std::uint32_t rows = 24;
    constexpr std::uint32_t columns = 150;
    const std::size_t row_bytes = (columns + 7) / 8;
    const std::vector<unsigned char> bits = page_rows(columns, rows);
    for (const mode_case& c : modes) {
        const std::vector<unsigned char> data = encode_fax(bits, columns, rows, c.layout);
        for (const std::uint32_t kept : {1u, 11u}) {
            fax_layout head_layout = c.layout;
            head_layout.end_of_block = false;
            const std::vector<unsigned char> head = encode_fax(bits, columns, kept, head_layout);
            ASSERT_TRUE(std::equal(head.begin(), head.end() - 1, data.begin()));
            const std::vector<unsigned char> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head.size()));
            std::vector<unsigned char> head_bits(bits.begin(),
                                                 bits.begin() + static_cast<std::ptrdiff_t>(kept * row_bytes));
            head_bits.resize(bits.size(), 0);
            for (const bool black_is_1 : {false, true})
                for (const bool tolerant : {false, true}) {
                    SCOPED_TRACE(std::string(c.label) + ", cut in row " + std::to_string(kept) +
                                 (black_is_1 ? ", BlackIs1" : "") + (tolerant ? ", tolerant" : ""));
                    std::vector<unsigned char> expected = as_decoded(head_bits, columns, black_is_1);
                    if (tolerant)
                        expected = filled_from(expected, columns, kept + 1);
                    ccitt_params params = params_for(c, columns);
                    params.black_is_1 = black_is_1;
                    params.tolerant = tolerant;
                    const std::vector<unsigned char> out = decode_fax(cut, params, rows);
                    EXPECT_TRUE(std::equal(out.begin(), out.begin() + kept * row_bytes, expected.begin()));
                    EXPECT_TRUE(std::equal(out.begin() + (kept + 1) * row_bytes, out.end(),
                                           expected.begin() + (kept + 1) * row_bytes));
                }
        }
    }
}

// Row 7 starts with eight 0 bits and a 1, which no code starts. With
// end-of-line codes the decoder finds row 8 by its code: the damaged row is
// white and the rest as encoded, within DamagedRowsBeforeError or when
// tolerant (where poppler and MuPDF end the picture at the damage); else
// the picture is white from the damaged row on, as it is without
// end-of-line codes, where a tolerant reading fills the rows after it with
// 1 bits as readers do (BlackIs1 here, so that they show).
TEST(ccitt_modes, damaged_rows_resynchronise_at_end_of_line_codes)
{
    constexpr std::uint32_t rows = 20;
    constexpr std::uint32_t columns = 120;
    constexpr std::uint32_t damaged = 7;
    const std::size_t row_bytes = (columns + 7) / 8;
    const std::vector<unsigned char> bits = page_rows(columns, rows);
    std::vector<unsigned char> resynchronised = bits;
    std::fill_n(resynchronised.begin() + damaged * row_bytes, row_bytes, 0);
    std::vector<unsigned char> ended = bits;
    std::fill(ended.begin() + damaged * row_bytes, ended.end(), 0);
    for (const mode_case& c : modes) {
        fax_layout damaged_layout = c.layout;
        damaged_layout.damaged_row = damaged;
        const std::vector<unsigned char> data = encode_fax(bits, columns, rows, damaged_layout);
        const bool found_again = c.layout.end_of_line;
        struct
        {
            const char* how;
            int damaged_rows_before_error;
            bool tolerant;
            bool resynchronised;
        } readings[] = {
            {"strict", 0, false, false},
            {"DamagedRowsBeforeError 1", 1, false, found_again && c.layout.k >= 0},
            {"tolerant", 0, true, found_again},
        };
        for (const auto& r : readings) {
            SCOPED_TRACE(std::string(c.label) + ", " + r.how);
            ccitt_params params = params_for(c, columns);
            params.damaged_rows_before_error = r.damaged_rows_before_error;
            params.tolerant = r.tolerant;
            params.black_is_1 = true;
            std::vector<unsigned char> expected = as_decoded(r.resynchronised ? resynchronised : ended, columns, true);
            if (r.tolerant && !r.resynchronised)
                expected = filled_from(expected, columns, damaged + 1);
            EXPECT_EQ(decode_fax(data, params, rows), expected);
        }
    }
}

// Damage in the first row leaves nothing a reader shows correctly: an
// error, unless tolerant, which shows what the data gave after it.
TEST(ccitt_modes, damage_in_the_first_row)
{
    constexpr std::uint32_t rows = 6;
    constexpr std::uint32_t columns = 64;
    const std::vector<unsigned char> bits = page_rows(columns, rows);
    for (const mode_case& c : modes) {
        SCOPED_TRACE(c.label);
        fax_layout damaged_layout = c.layout;
        damaged_layout.damaged_row = 0;
        const std::vector<unsigned char> data = encode_fax(bits, columns, rows, damaged_layout);
        ccitt_params params = params_for(c, columns);
        try {
            decode_fax(data, params, rows);
            ADD_FAILURE() << "decoded";
        } catch (const invalid_pdf& e) {
            EXPECT_STREQ(e.what(), "Invalid CCITT fax data: row 1 is damaged.");
        }
        params.tolerant = true;
        std::vector<unsigned char> expected = bits;
        std::fill_n(expected.begin(), (columns + 7) / 8, 0);
        expected = as_decoded(expected, columns, false);
        if (!c.layout.end_of_line)
            expected = filled_from(expected, columns, 1);
        EXPECT_EQ(decode_fax(data, params, rows), expected);
    }
}

} // namespace
