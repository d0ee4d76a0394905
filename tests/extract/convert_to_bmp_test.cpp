/*
 * Checks what a PDF image becomes when it is listed as a BMP file, and which images are refused
 * and with what text. A test hands image entries and raw samples to convert, which builds a
 * one-page PDF around them and runs the listing over it; the header, palette and pixel helpers
 * then read the resulting bytes. Tests that need further PDF objects pass a function instead of a
 * string, and it runs before the image is written. A refusal shows as an empty listing plus a
 * debug text, which is compared only where debug texts are visible.
 */
#include "extract/convert_to_bmp.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/listing_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"

namespace {

using orv::test::listing;
using orv::test::ref;
using orv::test::tree_writer;
using orv::test::u16_at;
using orv::test::u32_at;

// Receives the writer so that it can add objects and put references to them into the entries it
// returns.
typedef std::function<std::string(tree_writer&)> entries_maker;

// Lists a file with one page holding one FlateDecode image whose entries
// `make` writes (it may add objects first).
listing convert(const entries_maker& make, const std::string& samples)
{
    tree_writer t;
    // The entries are made before the image is added, so the objects they add get the lower
    // numbers. The first one becomes object 1, which lets a case write 1 0 R by hand.
    const std::string entries = make(t);
    const int image = t.flate(entries, samples);
    return orv::test::list_images(t.finish(t.pages(ref(t.page("/Im0 " + ref(image))))));
}

listing convert(const std::string& entries, const std::string& samples)
{
    // Capturing by reference is enough, because the lambda is called before this call returns and
    // not kept.
    return convert([&](tree_writer&) { return entries; }, samples);
}

struct bmp_header
{
    // The order matters: header_of and the expected values in the tests fill these by position.
    // All share one type, so swapping two of them would still compile and compare the wrong
    // fields.
    std::uint32_t size, off_bits, width, height, bit_count, size_image, clr_used;
};

bmp_header header_of(const std::vector<char>& b)
{
    // Offsets count from the start of the file, where a 14-byte file header precedes the 40-byte
    // info header. The width at 18 is thus byte 4 of the info header. The bit count is the only
    // 16-bit field read here.
    return {u32_at(b, 2), u32_at(b, 10), u32_at(b, 18), u32_at(b, 22),
            u16_at(b, 28), u32_at(b, 34), u32_at(b, 46)};
}

std::string pixels_of(const std::vector<char>& b)
{
    // Starts where the header says the pixels start, so a wrong offset shows up as wrong pixels.
    // Row padding is included and may be NUL, which is why expected strings are built with an
    // explicit length.
    return std::string(b.begin() + u32_at(b, 10), b.end());
}

// Palette entry k as "b g r" bytes.
std::string palette_entry(const std::vector<char>& b, int k)
{
    // The palette follows the 54 header bytes at four bytes an entry, so entry 1 is read from
    // bytes 58 to 60. The fourth byte of an entry is dropped and not compared.
    return std::string(b.begin() + 54 + 4 * k, b.begin() + 54 + 4 * k + 3);
}

std::string icc_profile(tree_writer& t, const std::string& entries)
{
    // The stream's body is just a word, so cases built with this differ in the stream's entries,
    // such as /N, and not in the profile's content.
    return ref(t.w.add_stream(entries, "profile"));
}

TEST(convert_to_bmp, the_worked_examples)
{
    struct case_t
    {
        const char* what;
        std::string entries;
        std::string samples;
        bmp_header expected;
    };
    // 96 hex digits are 48 bytes, or 16 RGB entries. The next table has 512 digits for 256 gray
    // entries of one byte each.
    const std::string lookup16 = "<" + std::string(96, 'a') + ">";
    const std::string lookup256 = "<" + std::string(256 * 2, '7') + ">";
    // File size is 54 + 4 * palette entries + padded row * height. For the 3x2 gray image that is
    // 54 + 1024 + 4 * 2 = 1086, with the pixels at 1078. The colour count is 0 when the palette is
    // full for its bit depth, as with 16 entries at 4 bits, and the real count otherwise, as with
    // 16 entries at 8 bits. A palette larger than the depth can address is kept whole: 256 entries
    // at 1 bit give the count 256.
    const case_t cases[] = {
        {"1x1 RGB", "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", "abc",
         {58, 54, 1, 1, 24, 4, 0}},
        {"3x2 gray", "/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "abcdef",
         {1086, 1078, 3, 2, 8, 8, 0}},
        {"10-wide 1-bit gray", "/Width 10 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1",
         "\xff\xc0", {66, 62, 10, 1, 1, 4, 0}},
        {"Indexed 15, 8-bit",
         "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 15 " + lookup16 +
             "]",
         "\x03", {122, 118, 1, 1, 8, 4, 16}},
        {"Indexed 15, 4-bit",
         "/Width 1 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 15 " + lookup16 +
             "]",
         "\x30", {122, 118, 1, 1, 4, 4, 0}},
        {"Indexed gray 255, 1-bit",
         "/Width 1 /Height 1 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceGray 255 " +
             lookup256 + "]",
         "\x80", {1082, 1078, 1, 1, 1, 4, 256}},
        {"2-bit gray, written as 4-bit",
         "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2", "\xe4",
         {74, 70, 3, 1, 4, 4, 4}},
        {"2-bit Indexed, 4 entries",
         "/Width 3 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 3 <" +
             std::string(24, '1') + ">]",
         "\xe4", {74, 70, 3, 1, 4, 4, 4}},
        {"Indexed hival 0", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray 0 <ff>]",
         std::string(1, '\0'), {62, 58, 1, 1, 8, 4, 1}},
        {"BitsPerComponent 8.0", "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8.0",
         "abc", {58, 54, 1, 1, 24, 4, 0}},
    };
    for (const case_t& c : cases) {
        const listing l = convert(c.entries, c.samples);
        // An assertion that ends the test, because the lines below index the first entry.
        ASSERT_EQ(1u, l.data.size()) << c.what;
        EXPECT_EQ("FLAT", l.methods[0]) << c.what;
        EXPECT_EQ("00000000.bmp", l.names[0]) << c.what;
        const std::vector<char>& b = l.data[0];
        const bmp_header h = header_of(b);
        EXPECT_EQ(c.expected.size, h.size) << c.what;
        // The size field in the header and the real length of the file have to agree, so both are
        // held against the same number.
        EXPECT_EQ(c.expected.size, b.size()) << c.what;
        EXPECT_EQ(c.expected.off_bits, h.off_bits) << c.what;
        EXPECT_EQ(c.expected.width, h.width) << c.what;
        EXPECT_EQ(c.expected.height, h.height) << c.what;
        EXPECT_EQ(c.expected.bit_count, h.bit_count) << c.what;
        EXPECT_EQ(c.expected.size_image, h.size_image) << c.what;
        EXPECT_EQ(c.expected.clr_used, h.clr_used) << c.what;
        // Offset 50 holds the number of important colours, which is written equal to the number of
        // colours used.
        EXPECT_EQ(c.expected.clr_used, u32_at(b, 50)) << c.what;
    }
}

TEST(convert_to_bmp, pixels_are_stored_bottom_up)
{
    const listing rgb = convert("/Width 1 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                "RGBrgb");
    ASSERT_EQ(1u, rgb.data.size());
    // The second row comes first and each pixel is turned from RGB into BGR. A row of three bytes
    // gets one zero byte to reach a multiple of four.
    EXPECT_EQ(std::string("bgr\0BGR\0", 8), pixels_of(rgb.data[0]));

    const listing gray = convert("/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                 "abcdef");
    ASSERT_EQ(1u, gray.data.size());
    EXPECT_EQ(std::string("def\0abc\0", 8), pixels_of(gray.data[0]));

    // 0xe4 is 11 10 01 00 in binary, so the three pixels are 3, 2 and 1. BMP has no common 2-bit
    // form, so each sample widens to a nibble: 0x32, then 0x10, then two bytes of row padding.
    const listing two_bit = convert(
        "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2", "\xe4");
    ASSERT_EQ(1u, two_bit.data.size());
    EXPECT_EQ(std::string("\x32\x10\0\0", 4), pixels_of(two_bit.data[0]));
}

TEST(convert_to_bmp, colour_spaces_that_convert)
{
    struct case_t
    {
        const char* what;
        // A function and not a string, because a profile or an indirect colour space must first
        // exist as an object to be referred to.
        entries_maker cs;
        std::uint32_t bit_count;
    };
    // The bit count tells which way a colour space was taken: 24 for three components, 8 for gray
    // or a palette. An ICCBased space without /N counts as three components.
    const case_t cases[] = {
        {"DeviceRGB array", [](tree_writer&) { return std::string("[/DeviceRGB]"); }, 24},
        {"CalRGB", [](tree_writer&) { return std::string("[/CalRGB << /WhitePoint [1 1 1] >>]"); }, 24},
        {"ICCBased N 3",
         [](tree_writer& t) { return "[/ICCBased " + icc_profile(t, "/N 3") + "]"; }, 24},
        {"ICCBased without N",
         [](tree_writer& t) { return "[/ICCBased " + icc_profile(t, "") + "]"; }, 24},
        {"ICCBased N 1",
         [](tree_writer& t) { return "[/ICCBased " + icc_profile(t, "/N 1") + "]"; }, 8},
        {"CalGray", [](tree_writer&) { return std::string("[/CalGray << >>]"); }, 8},
        {"DeviceGray array", [](tree_writer&) { return std::string("[/DeviceGray]"); }, 8},
        {"colour space by reference",
         [](tree_writer& t) { return ref(t.w.add("[/DeviceRGB]")); }, 24},
        {"Indexed over ICCBased by reference",
         [](tree_writer& t) {
             // Two references have to be followed here: from the Indexed array to its base, and
             // from the base to the profile stream.
             const int base = t.w.add("[/ICCBased " + icc_profile(t, "/N 3") + "]");
             return "[/Indexed " + ref(base) + " 1 <000000ffffff>]";
         },
         8},
    };
    for (const case_t& c : cases) {
        // Three bytes fill the one RGB pixel and are more than a gray or Indexed pixel needs. In
        // the Indexed case the sample 'a' is 97, far above the highest index 1, and the image is
        // still listed.
        const listing l = convert(
            [&](tree_writer& t) {
                return "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace " + c.cs(t);
            },
            "abc");
        ASSERT_EQ(1u, l.data.size()) << c.what;
        EXPECT_EQ(c.bit_count, header_of(l.data[0]).bit_count) << c.what;
    }
}

TEST(convert_to_bmp, lookup_as_stream_or_hex_string_gives_one_palette)
{
    // Six bytes make two RGB entries, the same ones the hex string spells out. The stream form is
    // compressed as well, so it must be decoded before it is used.
    const std::string table("\x10\x20\x30\x40\x50\x60", 6);
    const listing hex = convert(
        "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 <102030405060>]",
        std::string(1, '\1'));
    const listing stream = convert(
        [&](tree_writer& t) {
            return "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 " +
                   ref(t.w.add_flate_stream("", table)) + "]";
        },
        std::string(1, '\1'));
    ASSERT_EQ(1u, hex.data.size());
    ASSERT_EQ(1u, stream.data.size());
    // Comparing the whole files covers the headers and pixels too; the palette checks below then
    // pin down the byte order on one of them.
    EXPECT_EQ(hex.data[0], stream.data[0]);
    EXPECT_EQ("\x30\x20\x10", palette_entry(hex.data[0], 0));
    EXPECT_EQ("\x60\x50\x40", palette_entry(hex.data[0], 1));

    const listing gray = convert(
        "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray 1 <7f80>]",
        std::string(1, '\1'));
    ASSERT_EQ(1u, gray.data.size());
    // A gray entry has one byte, which is repeated for blue, green and red.
    EXPECT_EQ("\x80\x80\x80", palette_entry(gray.data[0], 1));
}

TEST(convert_to_bmp, short_data_and_short_lookup_are_padded_with_zeros)
{
    // Three entries need nine lookup bytes and four are given: entry 0 is complete, entry 1 has
    // only its red byte 0x11, entry 2 has nothing. The 2x2 image has three samples, so the last
    // pixel of the second row is missing.
    const listing l = convert(
        "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 2 <ffeedd11>]",
        "\1\2\1");
    ASSERT_EQ(1u, l.data.size());
    const std::vector<char>& b = l.data[0];
    // 54 + 3 * 4 = 66 bytes come before the pixels, and two rows of two bytes, each padded to
    // four, add 8.
    EXPECT_EQ(66u + 8u, b.size());
    EXPECT_EQ("\xdd\xee\xff", palette_entry(b, 0));
    EXPECT_EQ(std::string("\0\0\x11", 3), palette_entry(b, 1));
    EXPECT_EQ(std::string(3, '\0'), palette_entry(b, 2));
    // The incomplete row is stored first, its missing pixel reading as index 0.
    EXPECT_EQ(std::string("\1\0\0\0\1\2\0\0", 8), pixels_of(b));
}

TEST(convert_to_bmp, decode_one_zero_reverses_a_gray_ramp_only)
{
    const std::string gray = "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2 ";
    // 0x40 starts with the bits 01, so the pixel is sample 1. The plain 2-bit ramp runs 00, 55,
    // aa, ff; reversed, entry 1 becomes aa and entry 3 becomes 00.
    const listing plain = convert(gray, "\x40");
    ASSERT_EQ(1u, plain.data.size());
    EXPECT_EQ(std::string(3, '\0'), palette_entry(plain.data[0], 0));
    for (const char* decode : {"/Decode [1 0]", "/Decode [1.0 0.0]", "/Decode [1 0.0]"}) {
        const listing l = convert(gray + decode, "\x40");
        ASSERT_EQ(1u, l.data.size()) << decode;
        EXPECT_EQ("\xff\xff\xff", palette_entry(l.data[0], 0)) << decode;
        EXPECT_EQ("\xaa\xaa\xaa", palette_entry(l.data[0], 1)) << decode;
        EXPECT_EQ(std::string(3, '\0'), palette_entry(l.data[0], 3)) << decode;
        // The samples stay as they are.
        EXPECT_EQ(pixels_of(plain.data[0]), pixels_of(l.data[0])) << decode;
    }
    // The plain ramp stays for the default order, for an array of four numbers and for a
    // reference, even though the object referred to does hold [1 0].
    for (const char* decode : {"/Decode [0 1]", "/Decode [1 0 0 1]", "/Decode 1 0 R"}) {
        const listing l = convert(
            [&](tree_writer& t) {
                // Must be the first object added, since the third case names it as 1 0 R.
                t.w.add("[1 0]");
                return gray + decode;
            },
            "\x40");
        ASSERT_EQ(1u, l.data.size()) << decode;
        EXPECT_EQ(plain.data[0], l.data[0]) << decode;
    }
    // Indexed and RGB images ignore it.
    const std::string indexed =
        "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray 1 <00ff>] ";
    EXPECT_EQ(convert(indexed, "\1").data, convert(indexed + "/Decode [1 0]", "\1").data);
    const std::string rgb = "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB ";
    EXPECT_EQ(convert(rgb, "abc").data, convert(rgb + "/Decode [1 0 1 0 1 0]", "abc").data);
}

TEST(convert_to_bmp, refused_images_report_why)
{
    struct case_t
    {
        const char* what;
        entries_maker entries;
        std::string samples;
        const char* text; // nullptr: any text
    };
    // The returned lambda keeps its own copy of the text, because it is called long after the
    // argument has gone.
    auto fixed = [](const std::string& s) { return [s](tree_writer&) { return s; }; };
    const std::string size = "/Width 1 /Height 1 /BitsPerComponent 8 ";
    // The overflow case asks for rows of 6,000,000,000 bytes, more than a 32-bit header field can
    // hold. The last case wants 3,000,000 bytes from three; a small shortfall is padded with zeros
    // instead, as the short data test shows. A hival of -1 is refused while 0 gives a palette of
    // one entry.
    const case_t cases[] = {
        {"no ColorSpace", fixed(size), "a", "ColorSpace is required."},
        {"CMYK", fixed(size + "/ColorSpace /DeviceCMYK"), "abcd", "Unsuppoted ColorSpace."},
        {"Lab", fixed(size + "/ColorSpace [/Lab << /WhitePoint [1 1 1] >>]"), "abc",
         "Unsuppoted ColorSpace."},
        {"Separation", fixed(size + "/ColorSpace [/Separation /Spot /DeviceCMYK 1 0 R]"), "a",
         "Unsuppoted ColorSpace."},
        {"DeviceN", fixed(size + "/ColorSpace [/DeviceN [/A] /DeviceCMYK 1 0 R]"), "a",
         "Unsuppoted ColorSpace."},
        {"ICCBased N 4",
         [&](tree_writer& t) { return size + "/ColorSpace [/ICCBased " + icc_profile(t, "/N 4") + "]"; },
         "abcd", "Unsuppoted ColorSpace."},
        {"ICCBased without profile", fixed(size + "/ColorSpace [/ICCBased]"), "abc",
         "Unsuppoted ColorSpace."},
        {"ICCBased profile that is no stream", fixed(size + "/ColorSpace [/ICCBased << /N 3 >>]"),
         "abc", nullptr},
        {"Indexed of three elements", fixed(size + "/ColorSpace [/Indexed /DeviceRGB 0]"), "a",
         "Unsuppoted ColorSpace."},
        {"Indexed over CMYK", fixed(size + "/ColorSpace [/Indexed /DeviceCMYK 0 <00000000>]"), "a",
         "Unsupported colorspace is used for Indexed colorspace."},
        {"Indexed with literal lookup", fixed(size + "/ColorSpace [/Indexed /DeviceRGB 0 (abc)]"),
         "a", nullptr},
        {"Indexed hival -1", fixed(size + "/ColorSpace [/Indexed /DeviceRGB -1 <>]"), "a",
         "Invalid Indexed colorspace."},
        {"16-bit RGB",
         fixed("/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB"), "abcdef",
         "Only BitsPerComponent == 8 is supported for DeviceRGB"},
        {"16-bit gray",
         fixed("/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray"), "ab",
         "Unsupported BitsPerComponent"},
        {"no BitsPerComponent", fixed("/Width 1 /Height 1 /ColorSpace /DeviceGray"), "a",
         "Internal error: Can't get value from object."},
        {"no Width", fixed("/Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray"), "a",
         "Internal error: Can't get value from object."},
        {"zero Width", fixed("/Width 0 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray"),
         "a", "Invalid image size."},
        {"negative Height",
         fixed("/Width 1 /Height -3 /BitsPerComponent 8 /ColorSpace /DeviceRGB"), "abc",
         "Invalid image size."},
        {"header overflow",
         fixed("/Width 2000000000 /Height 2000000000 /BitsPerComponent 8 /ColorSpace /DeviceRGB"),
         "abc", "Image is too large."},
        {"more than the data can fill",
         fixed("/Width 1000 /Height 1000 /BitsPerComponent 8 /ColorSpace /DeviceRGB"), "abc",
         "Image data is too short for its size."},
    };
    for (const case_t& c : cases) {
        const listing l = convert(
            [&](tree_writer& t) {
                // The Separation and DeviceN cases refer to this function as their tint transform,
                // so it has to be added before the entries are made.
                t.w.add("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"); // 1 0 R
                return c.entries(t);
            },
            c.samples);
        // A refused image does not make the listing throw; it just adds no entry.
        EXPECT_TRUE(l.data.empty()) << c.what;
        if (!orv::test::debug_texts_visible())
            continue;
        ASSERT_EQ(1u, l.debug.size()) << c.what;
        if (c.text)
            EXPECT_EQ(c.text, l.debug[0]) << c.what;
        else
            EXPECT_NE("", l.debug[0]) << c.what;
    }
}

TEST(convert_to_bmp, damaged_compressed_data_refuses_the_image)
{
    // Cut short after the first row: the picture's bytes are there, the
    // damage lies in data it does not use, and still refuses it.
    std::string noise;
    // The largest product, 19999 * 7919 = 158,372,081, fits an int. The values repeat after 251
    // steps, so the data compresses well.
    for (int i = 0; i < 20000; ++i)
        noise += static_cast<char>(i * 7919 % 251);
    const std::string deflated = orv::test::deflate(noise);
    tree_writer t;
    const std::string gray = "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                             "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
    // Added as a raw stream, because the data is already compressed and has to be cut in its
    // compressed form.
    const int broken = t.w.add_stream(gray, deflated.substr(0, deflated.size() / 2));
    const int longer = t.w.add_stream(gray, deflated);
    // /A is visited before /B, so the refused image comes first and the good one still gets number
    // 0.
    const listing l = orv::test::list_images(
        t.finish(t.pages(ref(t.page("/A " + ref(broken) + " /B " + ref(longer))))));
    // Data longer than the picture needs is fine: its first byte is the pixel.
    ASSERT_EQ(std::vector<std::string>{"00000000.bmp"}, l.names);
    // At 8-bit gray the sample is stored unchanged, so the first byte of the only row is the first
    // byte of the data.
    EXPECT_EQ(noise.substr(0, 1), pixels_of(l.data[0]).substr(0, 1));
}

} // namespace
