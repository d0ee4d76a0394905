// The fixtures are encoded by the tests' fax encoder from known rows, in
// the layouts libtiff's encoder writes (poppler decodes them to the same
// rows), and each decoding is compared bit for bit with the rows it came
// from.

#include "pdf/decoder/ccitt_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/decoder/ccitt_decode.hpp"
#include "pdf/exceptions.hpp"
#include "support/failing_allocation.hpp"
#include "support/fax_encoder.hpp"

using orv::pdf::invalid_pdf;
using orv::pdf::unsupported_pdf;
using orv::pdf::decoder::ccitt_params;
using orv::pdf::decoder::decode_ccitt;
using orv::test::decode_fax;
using orv::pdf::decoder::max_ccitt_columns;
using orv::pdf::decoder::max_ccitt_output_bytes;
using orv::test::failing_allocation;

namespace {

// 1-bit rows, a 1 bit for black (as fax data codes them), the bits past
// the last column 0.
struct picture
{
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::vector<unsigned char> bits;

    std::size_t row_bytes() const { return (columns + 7) / 8; }
    void set_black(std::uint32_t x, std::uint32_t y)
    {
        bits[y * row_bytes() + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
};

// Runs of every kind of code: short ones, make-up lengths past 64 and, on
// wide rows, past 2560 (the extended make-up codes); an all-white row, an
// all-black one, and a row repeating the one above (vertical codes).
picture make_picture(std::uint32_t columns, std::uint32_t rows, std::uint32_t seed)
{
    picture p;
    p.columns = columns;
    p.rows = rows;
    p.bits.assign(p.row_bytes() * rows, 0);
    std::mt19937 random(seed);
    for (std::uint32_t y = 0; y < rows; ++y) {
        if (y % 7 == 2)
            continue;
        if (y % 7 == 3) {
            for (std::uint32_t x = 0; x < columns; ++x)
                p.set_black(x, y);
            continue;
        }
        if (y % 7 == 5) {
            std::copy_n(p.bits.begin() + (y - 1) * p.row_bytes(), p.row_bytes(),
                        p.bits.begin() + y * p.row_bytes());
            continue;
        }
        bool black = random() % 2 != 0;
        for (std::uint32_t x = 0; x < columns;) {
            const std::uint32_t kind = random() % 16;
            std::uint32_t run = kind < 12 ? 1 + random() % 40 : kind < 15 ? 64 + random() % 300
                                                                         : 2600 + random() % 400;
            run = std::min(run, columns - x);
            if (black)
                for (std::uint32_t i = 0; i < run; ++i)
                    p.set_black(x + i, y);
            x += run;
            black = !black;
        }
    }
    return p;
}

// What decode_ccitt gives for the picture: its rows, with 1 for black only
// with BlackIs1.
std::vector<unsigned char> expected_output(const picture& p, bool black_is_1)
{
    std::vector<unsigned char> out = p.bits;
    if (!black_is_1) {
        const unsigned char last_mask = static_cast<unsigned char>(0xff << (7 - (p.columns - 1) % 8));
        for (std::uint32_t y = 0; y < p.rows; ++y)
            for (std::size_t i = 0; i < p.row_bytes(); ++i) {
                unsigned char& b = out[y * p.row_bytes() + i];
                b = static_cast<unsigned char>(~b);
                if (i + 1 == p.row_bytes())
                    b &= last_mask;
            }
    }
    return out;
}

// The picture with its rows from `from` on white.
picture white_from(picture p, std::uint32_t from)
{
    std::fill(p.bits.begin() + from * p.row_bytes(), p.bits.end(), 0);
    return p;
}

// --- the encodings ------------------------------------------------------

// As libtiff writes each TIFF fax compression into a strip: Group 4 with
// its EOFB; Group 3 rows without RTC, one-dimensional (Modified Huffman,
// rows on bytes or not), or after end-of-line codes (with fill bits that
// end each on a byte, or not), K 2 for mixed rows.
struct encoding
{
    int k;
    bool end_of_line;
    bool byte_align;
};

std::vector<unsigned char> encode(const picture& p, const encoding& e)
{
    orv::test::fax_layout layout;
    layout.k = e.k;
    layout.end_of_line = e.end_of_line;
    layout.byte_align = e.byte_align;
    layout.end_of_block = e.k < 0;
    return orv::test::encode_fax(p.bits, p.columns, p.rows, layout);
}

const encoding group_4{-1, false, false};
const encoding modified_huffman{0, false, false};
const encoding modified_huffman_aligned{0, false, true};
const encoding t4_1d{0, true, false};
const encoding t4_1d_fill{0, true, true};
const encoding t4_2d{2, true, false};
const encoding t4_2d_fill{2, true, true};

// Group 4's end-of-block code is 24 bits, and at most 7 fill bits follow
// it: without its last 3 bytes the data holds every row, then at most 7
// zero bits.
std::vector<unsigned char> without_end_of_block(std::vector<unsigned char> data)
{
    data.resize(data.size() - 3);
    return data;
}

// With fill bits, the first end-of-line code is the first 2 bytes (4 fill
// bits and the 12-bit code).
std::vector<unsigned char> without_first_end_of_line(std::vector<unsigned char> data)
{
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(data[1], 0x01);
    data.erase(data.begin(), data.begin() + 2);
    return data;
}

ccitt_params params_for(int k, std::uint32_t columns)
{
    ccitt_params params;
    params.k = k;
    params.columns = static_cast<int>(columns);
    return params;
}

// --- every layout, bit for bit -------------------------------------------

struct layout_case
{
    const char* label;
    encoding how;
    int k;
    bool end_of_line;
    bool encoded_byte_align;
    std::vector<unsigned char> (*adjust)(std::vector<unsigned char>);
    bool end_of_block;
};

std::vector<unsigned char> as_encoded(std::vector<unsigned char> data)
{
    return data;
}

const layout_case layouts[] = {
    {"Group 4", group_4, -1, false, false, as_encoded, true},
    {"Group 4 without its end-of-block code", group_4, -1, false, false, without_end_of_block, false},
    {"Group 3 1D", modified_huffman, 0, false, false, as_encoded, true},
    {"Group 3 1D, rows on bytes", modified_huffman_aligned, 0, false, true, as_encoded, true},
    {"Group 3 1D with end-of-line codes", t4_1d, 0, true, false, as_encoded, true},
    {"Group 3 1D with byte-aligned end-of-line codes", t4_1d_fill, 0, true, true, as_encoded, true},
    {"Group 3 1D with end-of-line codes EndOfLine does not announce", t4_1d, 0, false, false, as_encoded,
     true},
    {"Group 3 1D, end-of-line codes but before the first row", t4_1d_fill, 0, true, true,
     without_first_end_of_line, true},
    {"Group 3 2D, K 2", t4_2d, 2, true, false, as_encoded, true},
    {"Group 3 2D, byte-aligned end-of-line codes", t4_2d_fill, 4, true, true, as_encoded, true},
    {"Group 3 2D, end-of-line codes EndOfLine does not announce", t4_2d, 1, false, false, as_encoded,
     true},
    {"Group 3 2D, end-of-line codes but before the first row", t4_2d_fill, 2, true, true,
     without_first_end_of_line, true},
};

TEST(ccitt_decoder, decodes_every_layout_bit_for_bit)
{
    // 1 column, widths that end inside a byte, a fax row and a row wide
    // enough for the extended make-up codes.
    for (const std::uint32_t columns : {1u, 13u, 203u, 1728u, 6000u})
        for (const layout_case& c : layouts) {
            const picture p = make_picture(columns, 23, columns);
            const std::vector<unsigned char> data = c.adjust(encode(p, c.how));
            for (const bool black_is_1 : {false, true}) {
                SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(columns) + " columns" +
                             (black_is_1 ? ", BlackIs1" : ""));
                ccitt_params params = params_for(c.k, columns);
                params.end_of_line = c.end_of_line;
                params.encoded_byte_align = c.encoded_byte_align;
                params.end_of_block = c.end_of_block;
                params.black_is_1 = black_is_1;
                EXPECT_EQ(decode_fax(data, params, p.rows), expected_output(p, black_is_1));
            }
        }
}

// --- where the data ends ---------------------------------------------------

TEST(ccitt_decoder, rows_past_the_end_of_block_are_white)
{
    const picture p = make_picture(100, 10, 1);
    picture taller = make_picture(100, 16, 1);
    taller = white_from(taller, 10);
    // RTC: six end-of-line codes.
    std::vector<unsigned char> with_rtc = encode(p, t4_1d);
    with_rtc.insert(with_rtc.end(), {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01});
    struct
    {
        const char* label;
        std::vector<unsigned char> data;
        int k;
        bool end_of_line;
    } cases[] = {
        {"Group 4", encode(p, group_4), -1, false},
        {"Group 4 followed by other bytes", encode(p, group_4), -1, false},
        {"Group 3 1D", encode(p, modified_huffman), 0, false},
        {"Group 3 1D with RTC", with_rtc, 0, true},
        {"Group 3 2D", encode(p, t4_2d), 1, true},
    };
    // Whatever follows the end-of-block code is not read.
    cases[1].data.insert(cases[1].data.end(), {0x02, 0x02, 0x02, 0x02});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ccitt_params params = params_for(c.k, p.columns);
        params.end_of_line = c.end_of_line;
        EXPECT_EQ(decode_fax(c.data, params, taller.rows), expected_output(taller, false));
    }
}

TEST(ccitt_decoder, without_end_of_block_rows_tells_where_the_data_ends)
{
    const picture p = make_picture(64, 30, 2);
    const std::vector<unsigned char> data = without_end_of_block(encode(p, group_4));
    ccitt_params params = params_for(-1, p.columns);
    params.rows = 20;
    params.end_of_block = false;
    EXPECT_EQ(decode_fax(data, params, p.rows), expected_output(white_from(p, 20), false));
    // More Rows than the Height: the Height is what is drawn.
    params.rows = 50;
    EXPECT_EQ(decode_fax(data, params, p.rows), expected_output(p, false));
    // With EndOfBlock, Rows is not needed and not used.
    params.rows = 20;
    params.end_of_block = true;
    EXPECT_EQ(decode_fax(data, params, p.rows), expected_output(p, false));
}

// The rows before the cut are kept, those after it white; the row the cut
// falls in is partly decoded.
TEST(ccitt_decoder, truncated_data_keeps_the_rows_it_holds)
{
    const picture p = make_picture(150, 24, 3);
    struct
    {
        const char* label;
        encoding how;
        int k;
        bool end_of_line;
        bool encoded_byte_align;
    } cases[] = {
        {"Group 4", group_4, -1, false, false},
        {"Group 3 1D", modified_huffman, 0, false, false},
        {"Group 3 1D, rows on bytes", modified_huffman_aligned, 0, false, true},
        {"Group 3 with end-of-line codes", t4_1d, 0, true, false},
        {"Group 3 2D", t4_2d, 1, true, false},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> full = encode(p, c.how);
        for (const std::uint32_t kept : {1u, 9u, 17u}) {
            SCOPED_TRACE(std::string(c.label) + ", cut in row " + std::to_string(kept));
            picture head = p;
            head.rows = kept;
            head.bits.resize(kept * p.row_bytes());
            // The first `kept` rows' encoding is where the whole one
            // starts; it ends at most 7 bits (and an end-of-block code's
            // 24) into the next row.
            std::vector<unsigned char> cut = encode(head, c.how);
            if (c.how.k < 0)
                cut = without_end_of_block(cut);
            ASSERT_TRUE(std::equal(cut.begin(), cut.end() - 1, full.begin()));
            cut.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut.size()));

            ccitt_params params = params_for(c.k, p.columns);
            params.end_of_line = c.end_of_line;
            params.encoded_byte_align = c.encoded_byte_align;
            const std::vector<unsigned char> out = decode_fax(cut, params, p.rows);
            const std::vector<unsigned char> expected = expected_output(white_from(p, kept), false);
            const std::size_t row_bytes = p.row_bytes();
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + kept * row_bytes, expected.begin()));
            EXPECT_TRUE(std::equal(out.begin() + (kept + 1) * row_bytes, out.end(),
                                   expected.begin() + (kept + 1) * row_bytes));
            if (c.encoded_byte_align) // the cut falls between rows
                EXPECT_EQ(out, expected);
        }
    }
}

// --- damage ------------------------------------------------------------------

// Bytes no fax code starts: 9 zero bits then a 1 is neither a run nor an
// end-of-line code, in either table.
const std::vector<unsigned char> bad_code = {0x00, 0x7f, 0x00, 0x7f, 0x00, 0x7f};
// Group 4: the extension code (0000001), which neither the decoder nor
// readers decode, then a vertical code, over and over (no run of 7 zero
// bits, which would start an end-of-block code).
const std::vector<unsigned char> bad_2d_code = {0x03, 0x03, 0x03, 0x03, 0x03, 0x03};
// Mixed 1D/2D: the tag bit of a 1D row, then bad_code's 9 zero bits and a 1.
const std::vector<unsigned char> bad_mixed_code = {0x80, 0x3f, 0x80, 0x3f};

TEST(ccitt_decoder, damage_in_the_first_row_is_invalid)
{
    struct
    {
        const char* label;
        std::vector<unsigned char> data;
        int k;
        bool end_of_line;
    } cases[] = {
        {"Group 4", bad_2d_code, -1, false},
        {"Group 3 1D", bad_code, 0, false},
        {"Group 3 with end-of-line codes", bad_code, 0, true},
        {"Group 3 2D", bad_mixed_code, 1, true},
        {"no data", {}, -1, false},
        {"no data, Group 3", {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ccitt_params params = params_for(c.k, 100);
        params.end_of_line = c.end_of_line;
        try {
            decode_fax(c.data, params, 10);
            ADD_FAILURE() << "decoded";
        } catch (const invalid_pdf& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid CCITT fax data", 0), 0u) << e.what();
        }
    }
}

TEST(ccitt_decoder, damage_after_good_rows_ends_the_picture_there)
{
    const picture p = make_picture(120, 20, 4);
    picture head = p;
    head.rows = 8;
    head.bits.resize(8 * p.row_bytes());
    const std::size_t row_bytes = p.row_bytes();
    const std::vector<unsigned char> expected = expected_output(white_from(p, 8), false);
    {
        SCOPED_TRACE("Group 3 1D, rows on bytes: the damage starts row 8");
        std::vector<unsigned char> data = encode(head, modified_huffman_aligned);
        data.insert(data.end(), bad_code.begin(), bad_code.end());
        const std::vector<unsigned char> rest = encode(p, modified_huffman_aligned);
        data.insert(data.end(), rest.begin(), rest.end());
        ccitt_params params = params_for(0, p.columns);
        params.encoded_byte_align = true;
        EXPECT_EQ(decode_fax(data, params, p.rows), expected);
    }
    {
        // The zero bits after row 7 would be read as an end-of-block code:
        // they become vertical codes (1), which may change row 7's last
        // code too, and the extension code follows.
        SCOPED_TRACE("Group 4: the damage starts in row 8");
        std::vector<unsigned char> data = without_end_of_block(encode(head, group_4));
        unsigned char& last = data.back();
        last = last == 0 ? 0xff : static_cast<unsigned char>(last | ((last & -last) - 1));
        data.insert(data.end(), bad_2d_code.begin(), bad_2d_code.end());
        const std::vector<unsigned char> rest = encode(p, group_4);
        data.insert(data.end(), rest.begin(), rest.end());
        const std::vector<unsigned char> out = decode_fax(data, params_for(-1, p.columns), p.rows);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 7 * row_bytes, expected.begin()));
        EXPECT_TRUE(std::equal(out.begin() + 9 * row_bytes, out.end(), expected.begin() + 9 * row_bytes));
    }
}

// Byte-aligned end-of-line codes put each row on bytes of its own; the
// damage replaces the start of row 6.
TEST(ccitt_decoder, end_of_line_codes_let_damaged_rows_before_error_rows_through)
{
    const picture p = make_picture(120, 20, 5);
    const std::vector<unsigned char> full = encode(p, t4_1d_fill);
    picture head = p;
    head.rows = 6;
    head.bits.resize(6 * p.row_bytes());
    // Row 5 ends in the head's last byte; the end-of-line code after it
    // ends either on the next byte or, with the fill bits, the one after.
    const std::size_t head_size = encode(head, t4_1d_fill).size();
    const std::size_t row_6 = head_size + (full[head_size] == 0x01 ? 1 : 2);
    ASSERT_EQ(full[row_6 - 1], 0x01);
    std::vector<unsigned char> data = full;
    std::copy(bad_code.begin(), bad_code.begin() + 2, data.begin() + static_cast<std::ptrdiff_t>(row_6));

    ccitt_params params = params_for(0, p.columns);
    params.end_of_line = true;
    params.encoded_byte_align = true;
    EXPECT_EQ(decode_fax(data, params, p.rows), expected_output(white_from(p, 6), false));

    params.damaged_rows_before_error = 1;
    const std::vector<unsigned char> out = decode_fax(data, params, p.rows);
    const std::vector<unsigned char> expected = expected_output(p, false);
    const std::size_t row_bytes = p.row_bytes();
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 6 * row_bytes, expected.begin()));
    EXPECT_TRUE(std::equal(out.begin() + 7 * row_bytes, out.end(), expected.begin() + 7 * row_bytes));
}

// --- what is refused before decoding ---------------------------------------

TEST(ccitt_decoder, refuses_sizes_past_the_bounds_before_decoding)
{
    struct
    {
        const char* label;
        int columns;
        std::uint32_t rows;
    } too_large[] = {
        {"Columns past max_ccitt_columns", static_cast<int>(max_ccitt_columns) + 1, 1},
        {"the largest int", 0x7fffffff, 1},
        {"rows past max_ccitt_output_bytes", 8 * 1024,
         static_cast<std::uint32_t>(max_ccitt_output_bytes / 1024 + 1)},
        {"the largest Height", 1, 0xffffffffu},
    };
    // Data that would fail if it were decoded.
    for (const auto& c : too_large) {
        SCOPED_TRACE(c.label);
        std::vector<unsigned char> out;
        try {
            decode_ccitt(bad_code.data(), bad_code.size(), params_for(-1, 1), 1, out);
            ADD_FAILURE() << "bad data decoded";
        } catch (const invalid_pdf&) {
        }
        ccitt_params params = params_for(-1, 1);
        params.columns = c.columns;
        try {
            decode_ccitt(bad_code.data(), bad_code.size(), params, c.rows, out);
            ADD_FAILURE() << "decoded";
        } catch (const unsupported_pdf& e) {
            EXPECT_STREQ(e.what(), "Image is too large.");
        }
    }
    // The largest sizes still decode.
    const picture wide = make_picture(max_ccitt_columns, 2, 6);
    EXPECT_EQ(decode_fax(encode(wide, group_4), params_for(-1, max_ccitt_columns), 2),
              expected_output(wide, false));
}

TEST(ccitt_decoder, refuses_no_columns_or_rows)
{
    const std::vector<unsigned char> data = encode(make_picture(8, 1, 7), group_4);
    EXPECT_THROW(decode_fax(data, params_for(-1, 0), 1), invalid_pdf);
    ccitt_params params = params_for(-1, 8);
    params.columns = -5;
    EXPECT_THROW(decode_fax(data, params, 1), invalid_pdf);
    EXPECT_THROW(decode_fax(data, params_for(-1, 8), 0), invalid_pdf);
}

// Every allocation of a decode, the output's included, may fail: the
// failure is bad_alloc, never damage or a crash.
TEST(ccitt_decoder, out_of_memory_is_bad_alloc)
{
    const picture p = make_picture(300, 12, 9);
    for (const bool first_code : {false, true}) {
        const std::vector<unsigned char> data =
            first_code ? without_first_end_of_line(encode(p, t4_1d_fill)) : encode(p, group_4);
        ccitt_params params = params_for(first_code ? 0 : -1, p.columns);
        params.end_of_line = first_code;
        for (long index = 0;; ++index) {
            SCOPED_TRACE(index);
            std::vector<unsigned char> out;
            bool threw = false;
            {
                const failing_allocation failing(index);
                try {
                    decode_ccitt(data.data(), data.size(), params, p.rows, out);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                if (!failing.failed()) {
                    EXPECT_FALSE(threw);
                    break;
                }
            }
            EXPECT_TRUE(threw);
        }
    }
}

} // namespace
