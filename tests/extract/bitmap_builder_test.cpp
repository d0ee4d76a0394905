/*
 * Checks how image samples become complete BMP files in memory. A test first picks a layout with
 * one of the setup calls, gives paletted bitmaps their palette, and fills in the rows; written()
 * then produces the file, and read_header() or plain byte comparisons look at the result.
 * Converted bitmaps take another path: their samples are read from a stream while the file is
 * being written, and pass through a pixel_converter. A setup call has to come first, and a later
 * one replaces the layout before it. Offsets in the expectations are 54 header bytes plus 4 for
 * each palette entry.
 */
#include "extract/bitmap_builder.hpp"

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/listing_fixture.hpp"

namespace {

using orv::extract::bitmap_builder;

using orv::test::u16_at;
using orv::test::u32_at;

// The cast makes 0x80 read as 128 and not as a negative number, and at() turns an offset past the
// end into an exception.
unsigned byte(const std::vector<char>& b, std::size_t at)
{
    return static_cast<unsigned char>(b.at(at));
}

// The whole file as bytes. The builder must be set up already, since bmp_size() gives the length
// of the buffer.
std::vector<char> written(bitmap_builder& builder)
{
    std::vector<char> out(builder.bmp_size());
    builder.write_bmp(out.data(), out.size());
    return out;
}

struct header
{
    std::uint32_t size, off_bits, width, height, bit_count, size_image, clr_used, clr_important;
};

// Checks the fields that are the same in every file written here (the "BM" mark, an info header of
// 40 bytes, one plane, no compression) and returns those that vary.
header read_header(const std::vector<char>& b)
{
    EXPECT_EQ('B', b.at(0));
    EXPECT_EQ('M', b.at(1));
    EXPECT_EQ(40u, u32_at(b, 14));
    EXPECT_EQ(1u, u16_at(b, 26));
    EXPECT_EQ(0u, u32_at(b, 30));
    // The values are in the order of the header struct's members; a change there has to be
    // repeated here.
    return {u32_at(b, 2), u32_at(b, 10), u32_at(b, 18), u32_at(b, 22), u16_at(b, 28), u32_at(b, 34), u32_at(b, 46),
            u32_at(b, 50)};
}

// Rows are packed to whole bytes first and then rounded up to a multiple of 4: 33 one-bit pixels
// take 5 bytes and so 8. The widest case is 2147483647 * 3 = 6442450941 bytes, rounded up to
// 6442450944.
TEST(bitmap_builder, row_stride_rounds_packed_bytes_up_to_four)
{
    EXPECT_EQ(4u, bitmap_builder::row_stride(1, 24));
    EXPECT_EQ(12u, bitmap_builder::row_stride(3, 24));
    EXPECT_EQ(4u, bitmap_builder::row_stride(10, 1));
    EXPECT_EQ(8u, bitmap_builder::row_stride(33, 1));
    EXPECT_EQ(4u, bitmap_builder::row_stride(8, 4));
    EXPECT_EQ(8u, bitmap_builder::row_stride(5, 8));
    // No 32-bit overflow for the widest image a header can name.
    EXPECT_EQ(6442450944u, bitmap_builder::row_stride(2147483647, 24));
}

TEST(bitmap_builder, one_rgb_pixel_is_a_58_byte_file_in_bgr_order)
{
    bitmap_builder b;
    b.setup_rgb(8, 1, 1);
    b.fill_rgb_rows(std::string("\x10\x20\x30", 3));
    const std::vector<char> out = written(b);
    const header h = read_header(out);
    // 14 + 40 header bytes, no palette, and 3 pixel bytes padded to 4.
    EXPECT_EQ(58u, h.size);
    EXPECT_EQ(54u, h.off_bits);
    EXPECT_EQ(24u, h.bit_count);
    EXPECT_EQ(4u, h.size_image);
    EXPECT_EQ(0u, h.clr_used);
    ASSERT_EQ(58u, out.size());
    EXPECT_EQ(0x30u, byte(out, 54));
    EXPECT_EQ(0x20u, byte(out, 55));
    EXPECT_EQ(0x10u, byte(out, 56));
    EXPECT_EQ(0u, byte(out, 57));
}

TEST(bitmap_builder, gray_8_bit_rows_are_stored_bottom_up_with_padding)
{
    bitmap_builder b;
    b.setup_gray(8, 3, 2);
    b.fill_packed_rows("abcdef");
    const std::vector<char> out = written(b);
    const header h = read_header(out);
    EXPECT_EQ(1078u, h.off_bits);
    EXPECT_EQ(1086u, h.size);
    EXPECT_EQ(0u, h.clr_used);
    EXPECT_EQ(0u, h.clr_important);
    EXPECT_EQ(8u, h.size_image);
    // Ramp entry k is k itself.
    EXPECT_EQ(0x80u, byte(out, 54 + 4 * 0x80));
    // A palette entry is stored as blue, green, red and a zero byte, so offset 2 is red and offset
    // 3 is the zero.
    EXPECT_EQ(0x80u, byte(out, 54 + 4 * 0x80 + 2));
    EXPECT_EQ(0u, byte(out, 54 + 4 * 0x80 + 3));
    EXPECT_EQ(std::string("def\0abc\0", 8), std::string(out.begin() + 1078, out.end()));
}

// Entry k is k * 255 / (2^bits - 1), which makes steps of 85 for 2 bits and 17 for 4 bits.
TEST(bitmap_builder, gray_ramps_span_black_to_white)
{
    struct ramp_case
    {
        int bits;
        std::vector<unsigned> values;
    };
    const ramp_case cases[] = {
        {1, {0, 255}},
        {2, {0, 85, 170, 255}},
        {4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
    };
    for (const ramp_case& c : cases) {
        bitmap_builder b;
        b.setup_gray(c.bits, 1, 1);
        ASSERT_EQ(c.values.size(), b.palette().size()) << c.bits;
        for (std::size_t k = 0; k < c.values.size(); ++k) {
            EXPECT_EQ(c.values[k], b.palette()[k].red) << c.bits << " " << k;
            EXPECT_EQ(c.values[k], b.palette()[k].blue) << c.bits << " " << k;
        }
    }
}

TEST(bitmap_builder, palette_length_decides_clr_used)
{
    struct case_t
    {
        const char* what;
        int bits;
        int entries; // 0: gray ramp
        std::uint32_t bit_count, clr_used, off_bits;
    };
    // The colour count is 0 when the palette has exactly 2^bit_count entries, and the true length
    // otherwise. Sixteen entries are full at 4 bits but not at 8. The 2-bit gray ramp has 4
    // entries in a 4-bit file, so it gives 4 and puts the pixels at 54 + 4 * 4 = 70.
    const case_t cases[] = {
        {"gray 1-bit", 1, 0, 1, 0, 62},
        {"gray 2-bit, written as 4-bit", 2, 0, 4, 4, 70},
        {"gray 4-bit", 4, 0, 4, 0, 118},
        {"indexed 16 entries, 8-bit", 8, 16, 8, 16, 118},
        {"indexed 16 entries, 4-bit", 4, 16, 4, 0, 118},
        {"indexed 256 entries, 1-bit", 1, 256, 1, 256, 1078},
        {"indexed 4 entries, 2-bit", 2, 4, 4, 4, 70},
        {"indexed 16 entries, 2-bit", 2, 16, 4, 0, 118},
        {"indexed 1 entry, 8-bit", 8, 1, 8, 1, 58},
    };
    for (const case_t& c : cases) {
        bitmap_builder b;
        if (c.entries == 0) {
            b.setup_gray(c.bits, 10, 1);
        } else {
            b.setup_paletted(c.bits, 10, 1);
            // Only the number of entries matters in this test; the colours are not looked at.
            b.set_palette_gray(std::string(), c.entries);
        }
        const header h = read_header(written(b));
        EXPECT_EQ(c.bit_count, h.bit_count) << c.what;
        EXPECT_EQ(c.clr_used, h.clr_used) << c.what;
        EXPECT_EQ(c.clr_used, h.clr_important) << c.what;
        EXPECT_EQ(c.off_bits, h.off_bits) << c.what;
    }
}

TEST(bitmap_builder, one_bit_rows_keep_their_bits)
{
    bitmap_builder b;
    b.setup_gray(1, 10, 2);
    b.fill_packed_rows(std::string("\xA5\xC0\x0F\x40", 4));
    const std::vector<char> out = written(b);
    const header h = read_header(out);
    EXPECT_EQ(4u, b.stride());
    EXPECT_EQ(62u + 8u, h.size);
    // Ten pixels are 2 bytes, padded to 4. The pixels start at 62, after the two palette entries,
    // with the second row first.
    EXPECT_EQ(std::string("\x0F\x40\0\0\xA5\xC0\0\0", 8), std::string(out.begin() + 62, out.end()));
}

TEST(bitmap_builder, two_bit_samples_are_widened_to_nibbles)
{
    bitmap_builder b;
    b.setup_gray(2, 5, 1);
    // Samples 3 2 1 0 | 2 (and padding bits 11 11 11 that must not show).
    b.fill_packed_rows(std::string("\xE4\xBF", 2));
    // The file has no 2-bit form, so samples are stored in 4 bits each: five of them take 3 bytes,
    // padded to 4.
    EXPECT_EQ(4, b.bit_count());
    EXPECT_EQ(4u, b.stride());
    const std::vector<char> out = written(b);
    // 0xE4 is 11 10 01 00, the samples 3 2 1 0, and gives 32 10. The top two bits of 0xBF are the
    // sample 2 and give 20; its other six bits are dropped.
    EXPECT_EQ(std::string("\x32\x10\x20\x00", 4), std::string(out.begin() + 70, out.end()));
}

TEST(bitmap_builder, rgb_palette_is_stored_blue_first)
{
    bitmap_builder b;
    b.setup_paletted(8, 1, 1);
    b.set_palette_rgb(std::string("\x01\x02\x03\x04\x05\x06", 6), 2);
    const std::vector<char> out = written(b);
    EXPECT_EQ(std::string("\x03\x02\x01\x00\x06\x05\x04\x00", 8),
              std::string(out.begin() + 54, out.begin() + 62));
}

TEST(bitmap_builder, short_lookup_and_short_data_read_as_zeros)
{
    bitmap_builder b;
    b.setup_paletted(8, 2, 2);
    // Three entries need 9 bytes and only 4 are given: entry 1 gets its red, and everything after
    // that is 0.
    b.set_palette_rgb(std::string("\x01\x02\x03\x04", 4), 3);
    ASSERT_EQ(3u, b.palette().size());
    EXPECT_EQ(4u, b.palette()[1].red);
    EXPECT_EQ(0u, b.palette()[1].green);
    EXPECT_EQ(0u, b.palette()[2].red);
    // Only the top row and half of the next are there.
    b.fill_packed_rows("xyz");
    const std::vector<char> out = written(b);
    // Pixels start at 54 + 3 * 4 = 66. The lower row is "z" with a zero for the absent sample, the
    // upper one "xy".
    EXPECT_EQ(std::string("z\0\0\0xy\0\0", 8), std::string(out.begin() + 66, out.end()));

    bitmap_builder rgb;
    rgb.setup_rgb(8, 2, 1);
    rgb.fill_rgb_rows("abcd");
    const std::vector<char> rgb_out = written(rgb);
    // The first pixel, "abc", is stored as "cba". The second has only its red, "d", and becomes 0,
    // 0, "d"; two more zeros pad the row to 8 bytes.
    EXPECT_EQ(std::string("cba\0\0d\0\0", 8), std::string(rgb_out.begin() + 54, rgb_out.end()));
}

TEST(bitmap_builder, reversed_ramp_maps_zero_to_white)
{
    bitmap_builder b;
    b.setup_gray(2, 1, 1);
    b.reverse_palette();
    ASSERT_EQ(4u, b.palette().size());
    EXPECT_EQ(255u, b.palette()[0].green);
    EXPECT_EQ(170u, b.palette()[1].green);
    EXPECT_EQ(85u, b.palette()[2].green);
    EXPECT_EQ(0u, b.palette()[3].green);
}

TEST(bitmap_builder, refuses_what_it_cannot_write)
{
    struct case_t
    {
        const char* what;
        void (*run)(bitmap_builder&);
        const char* text;
    };
    // The sizes come at the limits from two sides: 2000000000 x 3 RGB pixels need about 18
    // thousand million bytes, more than a 32-bit header field holds, while 20000 x 20000 gray is
    // 400000000 bytes, which fits the field but is over the builder's own limit.
    const case_t cases[] = {
        {"16-bit RGB", [](bitmap_builder& b) { b.setup_rgb(16, 1, 1); },
         "Only BitsPerComponent == 8 is supported for DeviceRGB"},
        {"4-bit RGB", [](bitmap_builder& b) { b.setup_rgb(4, 1, 1); },
         "Only BitsPerComponent == 8 is supported for DeviceRGB"},
        {"16-bit gray", [](bitmap_builder& b) { b.setup_gray(16, 1, 1); },
         "Unsupported BitsPerComponent"},
        {"3-bit indexed", [](bitmap_builder& b) { b.setup_paletted(3, 1, 1); },
         "Unsupported BitsPerComponent"},
        {"zero width", [](bitmap_builder& b) { b.setup_rgb(8, 0, 1); }, "Invalid image size."},
        {"negative height", [](bitmap_builder& b) { b.setup_gray(8, 1, -1); },
         "Invalid image size."},
        {"header fields overflow", [](bitmap_builder& b) { b.setup_rgb(8, 2000000000, 3); },
         "Image is too large."},
        {"over the byte limit", [](bitmap_builder& b) { b.setup_gray(8, 20000, 20000); },
         "Image is too large."},
        {"empty palette", [](bitmap_builder& b) {
             b.setup_paletted(8, 1, 1);
             b.set_palette_gray(std::string(), 0);
         },
         "Invalid Indexed colorspace."},
        {"palette over the byte limit", [](bitmap_builder& b) {
             b.setup_paletted(8, 1, 1);
             b.set_palette_rgb(std::string(), 2147483648LL);
         },
         "Image is too large."},
    };
    for (const case_t& c : cases) {
        bitmap_builder b;
        try {
            c.run(b);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const std::exception& e) {
            // Only the text is compared, so the type of the exception may differ from case to
            // case.
            EXPECT_STREQ(c.text, e.what()) << c.what;
        }
    }
}

// Source rows are packed to whole bytes and not padded to 4: five 2-bit samples take 2 bytes, and
// three such rows 6. One builder is set up three times, and each size is that of the latest setup.
TEST(bitmap_builder, source_size_counts_packed_rows)
{
    bitmap_builder b;
    b.setup_rgb(8, 3, 2);
    EXPECT_EQ(18u, b.source_size());
    b.setup_paletted(2, 5, 3);
    EXPECT_EQ(6u, b.source_size());
    b.setup_gray(1, 10, 2);
    EXPECT_EQ(4u, b.source_size());
}

// Each 8-bit sample s becomes the index s + 1: zero samples are told from
// untouched bytes, and a pixel converted twice or at the wrong place shows.
class plus_one : public orv::extract::pixel_converter
{
public:
    void convert(const unsigned char* samples, std::size_t count, char* out) const override
    {
        // count is in pixels. With one 8-bit sample per pixel and an 8-bit bitmap, that is also
        // the number of bytes read and written.
        for (std::size_t p = 0; p < count; ++p)
            out[p] = static_cast<char>(samples[p] + 1);
    }
};

TEST(bitmap_builder, converted_rows_span_runs_and_pad_short_data_with_zero_samples)
{
    // Wider than one run of conversion (4096 pixels), and the data ends in
    // the second row's second run.
    const int width = 5000;
    bitmap_builder b;
    b.setup_converted(1, 8, 8, width, 3, std::make_shared<plus_one>());
    EXPECT_EQ(3u * width, b.source_size());
    std::string samples;
    // 9500 samples for 15000 pixels: the first row is complete, the second has 4500 and the third
    // none.
    for (int i = 0; i < width + 4500; ++i)
        samples += static_cast<char>(i % 7);
    std::istringstream in(samples);
    std::vector<char> out(b.bmp_size());
    std::vector<std::uint64_t> done;
    // The callback gets the rows done and the total. It is called with 0 before the first row and
    // again after each row, also for those the data does not reach.
    EXPECT_TRUE(b.write_bmp_from(in, out.data(), out.size(), [&](std::uint64_t d, std::uint64_t total) {
        EXPECT_EQ(3u, total);
        done.push_back(d);
        return true;
    }));
    EXPECT_EQ((std::vector<std::uint64_t>{0, 1, 2, 3}), done);
    const std::size_t pixels = u32_at(out, 10);
    const std::size_t stride = 5000; // already a multiple of 4
    for (int y = 0; y < 3; ++y) {
        // Row y of the image is stored at place 2 - y, because the file begins with the bottom
        // row.
        const std::size_t row = pixels + static_cast<std::size_t>(2 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            // A sample that is present gives its value plus 1, and an absent one counts as 0 and
            // gives 1. Row 1, pixel 4498 is sample 9498, which is 6 and becomes 7; from pixel 4500
            // on, every byte is 1. An untouched byte would be 0.
            const unsigned expected = i < width + 4500 ? i % 7 + 1 : 1;
            ASSERT_EQ(expected, byte(out, row + x)) << "row " << y << ", pixel " << x;
        }
    }
}

TEST(bitmap_builder, converted_writing_stops_when_told)
{
    bitmap_builder b;
    b.setup_converted(1, 8, 8, 2, 4, std::make_shared<plus_one>());
    std::istringstream in(std::string(8, '\0'));
    std::vector<char> out(b.bmp_size());
    int calls = 0;
    // The calls come with 0, 1 and 2 rows done. The third returns false, so writing ends with two
    // of the four rows written and the function reports false.
    EXPECT_FALSE(b.write_bmp_from(in, out.data(), out.size(), [&](std::uint64_t done, std::uint64_t) {
        ++calls;
        return done < 2;
    }));
    EXPECT_EQ(3, calls);
}

TEST(bitmap_builder, converted_bitmaps_are_only_written_from_a_stream)
{
    bitmap_builder b;
    b.setup_converted(1, 8, 8, 1, 1, std::make_shared<plus_one>());
    EXPECT_THROW(b.fill_packed_rows("a"), std::logic_error);
    EXPECT_THROW(b.fill_rgb_rows("abc"), std::logic_error);
    // Set up again as a plain bitmap, it takes its samples as pixels.
    b.setup_gray(8, 1, 1);
    b.fill_packed_rows("a");
    EXPECT_EQ(unsigned('a'), byte(written(b), 54 + 1024));
}

TEST(bitmap_builder, converted_setups_refuse_what_no_image_has)
{
    // The arguments are components, bits per component, bitmap bits, width, height and converter.
    // An impossible sample depth is a range_error; a bad component count or bitmap depth, or a
    // null converter, is an invalid_argument.
    const std::shared_ptr<const orv::extract::pixel_converter> c = std::make_shared<plus_one>();
    bitmap_builder b;
    EXPECT_THROW(b.setup_converted(1, 3, 8, 1, 1, c), std::range_error);
    EXPECT_THROW(b.setup_converted(1, 32, 24, 1, 1, c), std::range_error);
    EXPECT_THROW(b.setup_converted(33, 8, 24, 1, 1, c), std::invalid_argument);
    EXPECT_THROW(b.setup_converted(4, 8, 4, 1, 1, c), std::invalid_argument);
    EXPECT_THROW(b.setup_converted(4, 8, 24, 1, 1, nullptr), std::invalid_argument);
    // The bitmap's size is bounded, not the samples': 16-bit CMYK of a
    // 24-bit bitmap just under the limit is fine, one row more is not.
    EXPECT_NO_THROW(b.setup_converted(4, 16, 24, 9000, 9000, c));
    // The samples take 648000000 bytes, but the bitmap only 9000 * 27000 = 243000000, and the
    // latter is what is held against the limit.
    EXPECT_EQ(9000u * 9000u * 8u, b.source_size());
    try {
        // Here the bitmap itself would take 1000 rows of 300000 bytes, 300000000 in all.
        b.setup_converted(4, 16, 24, 100000, 1000, c);
        ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Image is too large.", e.what());
    }
}

} // namespace
