// JBIG2 generic regions coded with MMR, written by the tests' fax encoder:
// with and without the end-of-block code, of known and unknown length, cut
// short and damaged. poppler's pdfimages and MuPDF show these pages as the
// rows encoded, but for a region taller than its rows, which poppler
// decodes on past EOFB into noise and MuPDF leaves white past it, as here.

#include "pdf/decoder/jbig2_decoder.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/decoder/jbig2_encoder.hpp"
#include "pdf/exceptions.hpp"
#include "support/fax_encoder.hpp"

using orv::pdf::decoder::decode_jbig2;
using orv::test::encode_fax;
using orv::test::fax_layout;
namespace j = orv::test::jbig2;

namespace {

constexpr std::uint32_t page_width = 70;
constexpr std::uint32_t page_height = 40;
constexpr std::size_t page_row_bytes = (page_width + 7) / 8;
// The region, 1 bits for black, placed at (region_x, region_y).
constexpr std::uint32_t width = 61;
constexpr std::uint32_t height = 33;
constexpr std::uint32_t region_x = 5;
constexpr std::uint32_t region_y = 3;

std::vector<unsigned char> region_rows()
{
    const std::size_t row_bytes = (width + 7) / 8;
    std::vector<unsigned char> bits(row_bytes * height, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if ((x * x + 3 * y) % 17 < 6 || (y % 8 == 4 && x > 20))
                bits[y * row_bytes + x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
    return bits;
}

std::string as_string(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// An immediate generic region's data, MMR coded.
std::string mmr_region(const std::string& coded, std::uint32_t rows_said = height)
{
    return j::region_info(width, rows_said, region_x, region_y) + std::string(1, '\1') + coded;
}

// The page as decode_jbig2 gives it (0 bits black, 1 bits past the last
// column) when the region's rows
// from `rows` on are white.
std::vector<unsigned char> page_with(std::uint32_t rows)
{
    const std::vector<unsigned char> bits = region_rows();
    const std::size_t row_bytes = (width + 7) / 8;
    std::vector<unsigned char> page(page_row_bytes * page_height, 0xff);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (bits[y * row_bytes + x / 8] & (0x80u >> (x % 8))) {
                const std::uint32_t px = x + region_x;
                page[(y + region_y) * page_row_bytes + px / 8] &= static_cast<unsigned char>(~(0x80u >> (px % 8)));
            }
    return page;
}

std::vector<unsigned char> decode(const std::string& region_segment)
{
    const std::string stream = j::segment(0, 48, j::page_info(page_width, page_height)) + region_segment +
                               j::segment(2, 49, "");
    std::vector<unsigned char> out;
    decode_jbig2(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), nullptr, 0, page_width,
                 page_height, out);
    return out;
}

std::string coded(bool end_of_block)
{
    fax_layout layout;
    layout.end_of_block = end_of_block;
    return as_string(encode_fax(region_rows(), width, height, layout));
}

TEST(jbig2_mmr, decodes_generic_regions)
{
    std::string count;
    j::put32(count, height);
    const std::string with_eofb = coded(true);
    struct
    {
        const char* label;
        std::string segment;
    } cases[] = {
        {"with EOFB", j::segment(1, 38, mmr_region(with_eofb))},
        {"without EOFB", j::segment(1, 38, mmr_region(coded(false)))},
        // Of unknown length: the data ends with two 0 bytes and the row
        // count, after EOFB.
        {"of unknown length", j::segment(1, 38, mmr_region(with_eofb + std::string(2, '\0') + count), {}, 1,
                                         0xffffffff)},
        // A region that says more rows than it codes: EOFB ends them.
        {"taller than its rows", j::segment(1, 38, mmr_region(with_eofb, height + 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode(c.segment), page_with(height));
    }
}

// Data that ends early leaves the region's rows after it white; a code no
// row may hold is damage.
TEST(jbig2_mmr, cut_short_and_damaged)
{
    fax_layout layout;
    layout.end_of_block = false;
    const std::vector<unsigned char> bits = region_rows();
    for (const std::uint32_t kept : {1u, 12u}) {
        SCOPED_TRACE(kept);
        const std::string head = as_string(encode_fax(bits, width, kept, layout));
        const std::vector<unsigned char> out = decode(j::segment(1, 38, mmr_region(coded(false).substr(0, head.size()))));
        const std::vector<unsigned char> expected = page_with(kept);
        // The row the data ends in is partly decoded.
        const std::size_t cut_row = region_y + kept;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + cut_row * page_row_bytes, expected.begin()));
        EXPECT_TRUE(std::equal(out.begin() + (cut_row + 1) * page_row_bytes, out.end(),
                               expected.begin() + (cut_row + 1) * page_row_bytes));
    }
    layout.damaged_row = 5;
    try {
        decode(j::segment(1, 38, mmr_region(as_string(encode_fax(bits, width, height, layout)))));
        ADD_FAILURE() << "decoded";
    } catch (const orv::pdf::invalid_pdf& e) {
        EXPECT_STREQ(e.what(), "Invalid JBIG2 MMR data.");
    }
}

} // namespace
