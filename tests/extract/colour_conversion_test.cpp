// The wider conversion (plan_bmp's every_colour_space): each colour space
// and depth against the pixels it must give, through every way the samples
// can be stored, and the narrow conversion's refusals of the same images
// left as they were.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "extract/convert_to_bmp.hpp"
#include "extract/listing_fixture.hpp"
#include "pdf/document/document.hpp"
#include "pdf/exceptions.hpp"
#include "support/pdf_writer.hpp"

namespace {

using orv::extract::bmp_plan;
using orv::test::ref;
using orv::test::tree_writer;
using orv::test::u16_at;
using orv::test::u32_at;

// The maker gets the writer of the PDF being built, so that an entry can add further objects to it
// (a profile, a function stream) and name them by reference. An object number holds only within
// one document, and convert() starts a new document at every call, so a maker must add its objects
// anew each time it runs and keep no number between calls.
typedef std::function<std::string(tree_writer&)> entries_maker;

// How the samples are stored.
enum class encoding
{
    plain,        // no filter
    flate,        // FlateDecode
    flate_png_up, // FlateDecode with the PNG Up predictor on every row
};

const encoding every_encoding[] = {encoding::plain, encoding::flate, encoding::flate_png_up};

const char* name_of(encoding e)
{
    return e == encoding::plain ? "plain" : e == encoding::flate ? "flate" : "flate, PNG Up";
}

// One image apart from its encoding. row_bytes, colors, bits and width serve only the PNG Up
// branch of add_image; what the converter sees of the image's shape comes from the text that
// `entries` returns. The two must therefore agree whenever flate_png_up is used.
struct image
{
    entries_maker entries; // the dictionary's entries besides /Type, /Subtype and the filter
    std::string samples;   // the decoded samples
    int row_bytes;         // bytes of one row of samples
    int colors;            // components of a pixel, for the predictor
    int bits;              // bits of a component, for the predictor
    int width;
};

// Adds the image's stream to the document and returns its object number. The entries are made
// first, so objects they need are already in the file when the image that refers to them is added.
int add_image(tree_writer& t, const image& im, encoding e)
{
    const std::string entries = "/Type /XObject /Subtype /Image " + im.entries(t);
    if (e == encoding::plain)
        return t.w.add_stream(entries, im.samples);
    if (e == encoding::flate)
        return t.w.add_flate_stream(entries, im.samples);
    std::string predicted;
    // PNG Up stores a byte as its difference from the byte above it. The row above the first one
    // counts as zeros, so the first row is stored unchanged.
    std::string previous(static_cast<std::size_t>(im.row_bytes), '\0');
    for (std::size_t at = 0; at < im.samples.size(); at += static_cast<std::size_t>(im.row_bytes)) {
        std::string row = im.samples.substr(at, static_cast<std::size_t>(im.row_bytes));
        // A last row short of data is filled with zero bytes, so that the loop below can index the
        // whole of `row` and the predicted data stays a whole number of rows.
        row.resize(previous.size(), '\0');
        // PNG prediction puts a tag byte before each row; 2 selects Up.
        predicted += '\2';
        // The subtraction wraps modulo 256. The rows c6 c0 and 1b 00 of the 2-bit RGB case become
        // 02 c6 c0 and 02 55 40: 1b - c6 is -171, which is 55 as a byte, and 00 - c0 is 40.
        for (std::size_t i = 0; i < row.size(); ++i)
            predicted += static_cast<char>(row[i] - previous[i]);
        previous = row;
    }
    // The reader has no other source for the predictor's row length than these three numbers:
    // Colors * BitsPerComponent * Columns bits, rounded up to bytes, has to equal row_bytes. With
    // wrong ones it would look for the tag bytes in the wrong places.
    return t.w.add_flate_stream(entries + " /DecodeParms << /Predictor 12 /Colors " + std::to_string(im.colors) +
                                    " /BitsPerComponent " + std::to_string(im.bits) + " /Columns " +
                                    std::to_string(im.width) + " >>",
                                predicted);
}

// What one conversion gave. After a refusal `bmp` is empty and source_size is 0, so a caller has
// to look at `refusal` before it reads the bitmap.
struct converted
{
    std::string refusal; // empty when it converts
    std::vector<char> bmp;
    std::uint64_t source_size = 0;
};

// Plans and builds the image as a listing would, both ways a bitmap is
// made, which must agree.
converted convert(const image& im, encoding e, bool every_colour_space)
{
    tree_writer t;
    const int number = add_image(t, im, e);
    // The image is also hung on a page as /Im0, which makes the file a complete document, although
    // the stream is then fetched directly by its object number.
    const std::string pdf = t.finish(t.pages(ref(t.page("/Im0 " + ref(number)))));
    orv::pdf::document doc(pdf.data(), pdf.data() + pdf.size());
    // boost::get throws when the object is not a stream, which ends the test with a failure
    // instead of converting something else.
    const orv::pdf::stream& s =
        boost::get<orv::pdf::stream>(doc.read_object(orv::pdf::indirect_ref(number, 0)));
    bmp_plan plan;
    converted out;
    if (!orv::extract::plan_bmp(doc, s, plan, every_colour_space)) {
        out.refusal = plan.refusal;
        // Callers take an empty refusal as success, so a refusal without a text has to be reported
        // here.
        EXPECT_NE("", out.refusal);
        return out;
    }
    out.source_size = plan.recipe->builder.source_size();
    out.bmp = orv::extract::build_bmp(plan);
    // The size known from the plan alone must be the size of the finished file, since a caller of
    // build_bitmap allocates its buffer from it.
    EXPECT_EQ(plan.recipe->builder.bmp_size(), out.bmp.size());
    std::vector<char> again(out.bmp.size());
    // The second way writes into a buffer the caller owns and takes the raw data as a pointer and
    // a size. Comparing the whole buffer with the first file catches a difference in the headers,
    // the palette and the row padding too, not just in the pixels.
    EXPECT_TRUE(orv::extract::build_bitmap(*plan.recipe, plan.raw.data, plan.raw.size, again.data(),
                                           orv::extract::build_progress()));
    EXPECT_TRUE(again == out.bmp);
    orv::extract::check_bmp(plan);
    return out;
}

// The pixels of a bitmap file as "rrggbb" words, top row first, the
// palette applied.
std::string rgb_pixels(const std::vector<char>& b)
{
    // The fixed offsets are those of the BMP headers: 10 holds the start of the pixel data, 18 the
    // width, 22 the height and 28 the bits per pixel.
    const std::uint32_t off = u32_at(b, 10);
    const int width = static_cast<int>(u32_at(b, 18));
    const int height = static_cast<int>(u32_at(b, 22));
    const int bits = static_cast<int>(u16_at(b, 28));
    // A BMP row is padded to a multiple of four bytes. Three pixels of 24 bits are 72 bits, (72 +
    // 31) / 32 = 3 words, so 12 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    // Reads through vector::at, so an offset past the file throws instead of reading foreign
    // memory. The cast keeps bytes from 0x80 up from turning negative.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b.at(i)); };
    std::string out;
    for (int y = 0; y < height; ++y) {
        // A BMP with a positive height stores its bottom row first, so the top row, y = 0, is the
        // last one in the file.
        const std::size_t row = off + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            unsigned red, green, blue;
            if (bits == 24) {
                // BMP keeps the components of a pixel as blue, green, red; palette entries have
                // the same order with a fourth byte after them.
                blue = at(row + 3 * x);
                green = at(row + 3 * x + 1);
                red = at(row + 3 * x + 2);
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                // Indices are packed from the high bit down. For 4 bits and x = 1, bit is 4 and
                // the shift 8 - 4 - 4 = 0, which picks the low half of the first byte; for 1 bit
                // and x = 2 the shift is 5. It holds for depths where an index stays within one
                // byte: 1, 4 and 8.
                const unsigned index = (at(row + bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // The palette follows the 14-byte file header and the 40-byte info header, hence
                // 54, with four bytes an entry.
                const std::size_t entry = 54 + 4 * static_cast<std::size_t>(index);
                EXPECT_LT(entry, off) << "index " << index << " past the palette";
                // The palette ends where the pixels begin. Returning the words gathered so far
                // avoids taking pixel bytes for colours; the caller's comparison then meets a
                // shortened text.
                if (entry >= off)
                    return out;
                blue = at(entry);
                green = at(entry + 1);
                red = at(entry + 2);
            }
            char word[8];
            std::snprintf(word, sizeof word, "%02x%02x%02x", red, green, blue);
            out += (out.empty() ? "" : " ") + std::string(word);
        }
    }
    return out;
}

// Wraps entries that need no object of their own. The text is captured by value, so the maker
// stays usable after the string passed in is gone.
entries_maker fixed(const std::string& s)
{
    return [s](tree_writer&) { return s; };
}

// The stream's data is just the word "profile", so the expected pixels of the ICCBased cases rest
// on the dictionary's entries, such as /N, and not on a profile's contents.
std::string icc_profile(tree_writer& t, const std::string& entries)
{
    return ref(t.w.add_stream(entries, "profile"));
}

// The trailing space lets the next entry be appended directly.
std::string geometry(int width, int height, int bits)
{
    return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) + " /BitsPerComponent " +
           std::to_string(bits) + " ";
}

// The two markers are told apart by value: this one is an empty text, the next a null pointer. The
// loop over the cases must therefore test for null before it looks at the first character.
const char* const converts_the_same = ""; // the narrow conversion gives the same file
const char* const not_compared = nullptr; // the narrow conversion converts it otherwise

// One row of the table: an image, the pixels and depth it must give in the wider conversion, and
// what the narrow one makes of it. Only row_bytes is worked out from the numbers here; the samples
// have to be packed by hand, each row starting on a byte.
struct conversion_case
{
    const char* what;
    // Normally just the colour space and Decode, to which the loop adds the geometry. Text
    // starting with "/ImageMask" is used as it stands and has to bring its own Width and Height.
    entries_maker cs; // the colour space entry (or whatever stands for it)
    int colors, bits, width, height;
    std::string samples;
    std::string pixels;    // the expected rgb_pixels
    unsigned bit_count;    // of the bitmap
    const char* narrow;    // the narrow conversion's refusal, or one of the two above
};

// Builds binary data with NUL bytes in it, which a string made from a plain literal would be cut
// at. Values are int so that those above 0x7f can be listed without a narrowing error.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// Runs each row of the table through the three encodings. How the samples are stored must not show
// in the result, so one set of expected pixels serves for all three.
TEST(colour_conversion, every_kind_gives_its_pixels_through_every_encoding)
{
    const std::string type2_black =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"; // tint 1 is black in gray
    // A type 2 function gives C0 + x^N * (C1 - C0). With N 1 the tint goes straight into K: 0
    // leaves the paper white and 1 is full black.
    const std::string type2_cmyk_black = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>";
    // With this Range a byte b stands for b - 128, so 0x80 is a neutral 0, 200 is 72 and 60 is
    // -68. The D50 and D65 cases share the samples 80 c8 00, which must give 4a3fff under one
    // white point and 004eff under the other; a conversion that ignored WhitePoint would fail one
    // of them.
    const std::string d50 = "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]";
    const std::string d65 = "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>]";
    // The table keeps c_str() pointers into this string, so it has to outlive the loop below and
    // stay unchanged.
    const std::string rgb_unsupported = "Only BitsPerComponent == 8 is supported for DeviceRGB";
    // Samples narrower than a byte are scaled to the full range: a 4-bit value is multiplied by 17
    // and a 2-bit one by 85. In the 4-bit RGB case f0 81 23 ab c0 splits into f08, 123 and abc,
    // giving ff0088, 112233 and aabbcc, with the last half byte as padding. In the 8-bit CMYK case
    // 40 20 10 80 adds K to each ink, c0 a0 90, and the complements are 3f 5f 6f; with K at ff the
    // sums are cut at full ink, hence 000000.
    const conversion_case cases[] = {
        // RGB
        {"8-bit RGB", fixed("/ColorSpace /DeviceRGB"), 3, 8, 2, 1, bytes({0xff, 0, 0, 0, 0x80, 0xff}),
         "ff0000 0080ff", 24, converts_the_same},
        {"16-bit RGB keeps the high bytes", fixed("/ColorSpace /DeviceRGB"), 3, 16, 1, 2,
         bytes({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xff, 0xff, 0, 0xff, 0x80, 0}), "12569a ff0080", 24,
         rgb_unsupported.c_str()},
        {"4-bit RGB", fixed("/ColorSpace /DeviceRGB"), 3, 4, 3, 1, bytes({0xf0, 0x81, 0x23, 0xab, 0xc0}),
         "ff0088 112233 aabbcc", 24, rgb_unsupported.c_str()},
        {"2-bit RGB", fixed("/ColorSpace /DeviceRGB"), 3, 2, 2, 2, bytes({0xc6, 0xc0, 0x1b, 0x00}),
         "ff0055 aaff00 0055aa ff0000", 24, rgb_unsupported.c_str()},
        {"1-bit RGB", fixed("/ColorSpace /DeviceRGB"), 3, 1, 3, 1, bytes({0xaf, 0x80}), "ff00ff 00ffff ffffff",
         24, rgb_unsupported.c_str()},
        {"RGB with Decode", fixed("/ColorSpace /DeviceRGB /Decode [1 0 0 1 0.5 0.5]"), 3, 8, 1, 1,
         bytes({0, 0xff, 0x10}), "ffff80", 24, not_compared},
        {"ICCBased N 3, 16-bit", [](tree_writer& t) { return "/ColorSpace [/ICCBased " + icc_profile(t, "/N 3") + "]"; },
         3, 16, 1, 1, bytes({1, 2, 3, 4, 5, 6}), "010305", 24, rgb_unsupported.c_str()},
        // CMYK: 1 - min(1, c + k)
        {"8-bit CMYK", fixed("/ColorSpace /DeviceCMYK"), 4, 8, 2, 2,
         bytes({0, 0, 0, 0, 0xff, 0, 0, 0, 0x40, 0x20, 0x10, 0x80, 0x10, 0x20, 0x30, 0xff}),
         "ffffff 00ffff 3f5f6f 000000", 24, "Unsuppoted ColorSpace."},
        {"16-bit CMYK", fixed("/ColorSpace /DeviceCMYK"), 4, 16, 2, 1,
         bytes({0x40, 0xff, 0x20, 0xff, 0x10, 0xff, 0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0xff, 0, 0xff}),
         "3f5f6f 0000ff", 24, "Unsuppoted ColorSpace."},
        {"4-bit CMYK", fixed("/ColorSpace /DeviceCMYK"), 4, 4, 2, 1, bytes({0xf0, 0x00, 0x00, 0x08}),
         "00ffff 777777", 24, "Unsuppoted ColorSpace."},
        {"2-bit CMYK", fixed("/ColorSpace /DeviceCMYK"), 4, 2, 1, 1, bytes({0x18}), "ffaa55", 24,
         "Unsuppoted ColorSpace."},
        {"1-bit CMYK", fixed("/ColorSpace /DeviceCMYK"), 4, 1, 2, 1, bytes({0x81}), "00ffff 000000", 24,
         "Unsuppoted ColorSpace."},
        {"CMYK with Decode", fixed("/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0]"), 4, 8, 1, 1,
         bytes({0xff, 0xff, 0xff, 0xff}), "ffffff", 24, "Unsuppoted ColorSpace."},
        {"ICCBased N 4 whatever its Alternate",
         [](tree_writer& t) {
             // The Alternate names a space of three components while N says four. Read as CMYK, 00
             // ff 00 00 is full magenta, ff00ff; taken as RGB the same bytes would begin with
             // 00ff00.
             return "/ColorSpace [/ICCBased " + icc_profile(t, "/N 4 /Alternate /DeviceRGB") + "]";
         },
         4, 8, 1, 1, bytes({0, 0xff, 0, 0}), "ff00ff", 24, "Unsuppoted ColorSpace."},
        // Gray
        {"8-bit gray", fixed("/ColorSpace /DeviceGray"), 1, 8, 3, 1, bytes({0, 0x80, 0xff}), "000000 808080 ffffff",
         8, converts_the_same},
        {"2-bit gray inverted", fixed("/ColorSpace /DeviceGray /Decode [1 0]"), 1, 2, 3, 1, bytes({0x1b}),
         "ffffff aaaaaa 555555", 4, converts_the_same},
        {"16-bit gray keeps the high byte", fixed("/ColorSpace /DeviceGray"), 1, 16, 2, 1, bytes({0x80, 1, 0xff, 0}),
         "808080 ffffff", 8, "Unsupported BitsPerComponent"},
        {"16-bit gray inverted", fixed("/ColorSpace [/CalGray << >>] /Decode [1 0]"), 1, 16, 1, 1, bytes({0x40, 0xff}),
         "bfbfbf", 8, "Unsupported BitsPerComponent"},
        {"gray with a Decode of half the range", fixed("/ColorSpace /DeviceGray /Decode [0 0.5]"), 1, 8, 2, 1,
         bytes({0xff, 0x80}), "808080 404040", 8, not_compared},
        // Lab (pdf.js's matrices and square-root gamma)
        {"Lab D50", fixed("/ColorSpace " + d50), 3, 8, 2, 2,
         bytes({0xff, 0x80, 0x80, 0, 0x80, 0x80, 0x80, 200, 0, 200, 60, 200}), "ffffff 000000 4a3fff 2ddc15", 24,
         "Unsuppoted ColorSpace."},
        {"Lab D65", fixed("/ColorSpace " + d65), 3, 8, 2, 1, bytes({0x80, 200, 0, 200, 60, 200}), "004eff 48da1e", 24,
         "Unsuppoted ColorSpace."},
        {"Lab 16-bit with Decode, clamped to the default Range",
         fixed("/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>] /Decode [0 100 -128 127 -128 127]"), 3, 16, 2,
         1, bytes({0x80, 0, 200, 0, 0, 0, 0x80, 0, 0x80, 0, 0x80, 0}), "6a42ff 6e6e6e", 24, "Unsuppoted ColorSpace."},
        // Indexed
        {"Indexed over CMYK", fixed("/ColorSpace [/Indexed /DeviceCMYK 1 <00000000ff000000>]"), 1, 1, 2, 1,
         bytes({0x40}), "ffffff 00ffff", 1, "Unsupported colorspace is used for Indexed colorspace."},
        {"Indexed over Lab", fixed("/ColorSpace [/Indexed " + d65 + " 1 <ff8080c83cc8>]"), 1, 8, 2, 1,
         bytes({1, 0}), "48da1e ffffff", 8, "Unsupported colorspace is used for Indexed colorspace."},
        {"Indexed over Separation",
         fixed("/ColorSpace [/Indexed [/Separation /Black /DeviceGray " + type2_black + "] 1 <00ff>]"), 1, 4, 2, 1,
         bytes({0x01}), "ffffff 000000", 4, "Unsupported colorspace is used for Indexed colorspace."},
        {"Indexed reversed by Decode", fixed("/ColorSpace [/Indexed /DeviceRGB 1 <ff00000000ff>] /Decode [1 0]"), 1,
         1, 2, 1, bytes({0x40}), "0000ff ff0000", 1, not_compared},
        {"Indexed over gray, Decode [hival 0] of 8 bits",
         fixed("/ColorSpace [/Indexed /DeviceGray 1 <20e0>] /Decode [255 0]"), 1, 8, 3, 1, bytes({0xff, 0xfe, 0}),
         "202020 e0e0e0 e0e0e0", 8, not_compared},
        {"Indexed of 2 bits, Decode [0 1] rounds to the nearest index",
         fixed("/ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>] /Decode [0 1]"), 1, 2, 4, 1, bytes({0x1b}),
         "000000 000000 ffffff ffffff", 4, not_compared},
        {"Indexed over RGB as before", fixed("/ColorSpace [/Indexed /DeviceRGB 1 <102030405060>]"), 1, 8, 2, 1,
         bytes({1, 0}), "405060 102030", 8, converts_the_same},
        // Stencil masks: 0 paints black
        {"ImageMask", fixed("/ImageMask true /Width 3 /Height 1"), 1, 1, 3, 1, bytes({0x40}), "000000 ffffff 000000",
         1, "ColorSpace is required."},
        {"ImageMask with Decode [1 0]", fixed("/ImageMask true /Width 3 /Height 1 /BitsPerComponent 1 /Decode [1 0]"),
         1, 1, 3, 1, bytes({0x40}), "ffffff 000000 ffffff", 1, "ColorSpace is required."},
        // Separation and DeviceN through their alternate space
        {"Separation, type 2 into gray", fixed("/ColorSpace [/Separation /Black /DeviceGray " + type2_black + "]"), 1,
         8, 3, 1, bytes({0, 0x80, 0xff}), "ffffff 7f7f7f 000000", 8, "Unsuppoted ColorSpace."},
        {"Separation /All, type 2 into CMYK, 16-bit",
         fixed("/ColorSpace [/Separation /All /DeviceCMYK " + type2_cmyk_black + "]"), 1, 16, 2, 1,
         bytes({0, 0, 0x80, 0xff}), "ffffff 7f7f7f", 8, "Unsuppoted ColorSpace."},
        {"Separation, stitched type 2 pieces",
         fixed("/ColorSpace [/Separation /Spot /DeviceRGB << /FunctionType 3 /Domain [0 1] /Bounds [0.5] "
               "/Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >> "
               "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [1 1 1] /N 1 >>] >>]"),
         1, 2, 4, 1, bytes({0x1b}), "ff0000 55aa00 5555ff ffffff", 4, "Unsuppoted ColorSpace."},
        {"DeviceN, sampled into CMYK",
         [](tree_writer& t) {
             // The first input varies fastest in a sampled function, so the four groups of four
             // bytes are the inks at (0,0), (1,0), (0,1) and (1,1): none, cyan, magenta, both. The
             // pixel 80 80 lies between them and is interpolated to about half cyan and half
             // magenta, which gives 7f7fff.
             const int f = t.w.add_stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] "
                                          "/Size [2 2] /BitsPerSample 8",
                                          bytes({0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0xff, 0, 0, 0xff, 0xff, 0, 0}));
             // Two colourants mean two samples a pixel, and the expected bitmap has 24 bits,
             // whereas the 8-bit cases with a single colourant expect one of 8 bits.
             return "/ColorSpace [/DeviceN [/Cyan /Magenta] /DeviceCMYK " + ref(f) + "]";
         },
         2, 8, 3, 1, bytes({0xff, 0, 0, 0xff, 0x80, 0x80}), "00ffff ff00ff 7f7fff", 24, "Unsuppoted ColorSpace."},
        // PostScript calculator tint transforms, the pixels poppler renders
        // (DeviceN into RGB: poppler's fixed point is up to 1 lower)
        {"Separation, PostScript into RGB",
         [](tree_writer& t) {
             // For a tint t the program leaves 1 - t, t * t and 0.25. The sample 0x44 is 0.267, so
             // red is 0.733 or bb, green 0.071 or 12, and blue 40.
             return "/ColorSpace [/Separation /Spot /DeviceRGB " +
                    ref(t.w.add_stream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                                       "{ dup 1 exch sub exch dup mul 0.25 }")) +
                    "]";
         },
         1, 8, 4, 1, bytes({0, 0x44, 0x88, 0xff}), "ff0040 bb1240 774940 00ff40", 8, "Unsuppoted ColorSpace."},
        {"Separation, PostScript into CMYK, 16-bit",
         [](tree_writer& t) {
             // The program leaves t, t / 2, 0 and 0.2 as C, M, Y and K. At t = 1 cyan and K add up
             // to 1.2 and are cut to 1, magenta comes to 0.7 and yellow to 0.2, so the pixel is
             // 004dcc; at t = 0 only K is left, cccccc.
             return "/ColorSpace [/Separation /Spot /DeviceCMYK " +
                    ref(t.w.add_stream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                                       "{ dup 0.5 mul 0 0.2 }")) +
                    "]";
         },
         1, 16, 2, 1, bytes({0, 0, 0xff, 0xff}), "cccccc 004dcc", 8, "Unsuppoted ColorSpace."},
        {"DeviceN, PostScript into RGB, colours repeated",
         [](tree_writer& t) {
             // The rolls bring the results into the order 1 - a, 1 - b, (a + b) / 2. For 33 66,
             // that is 0.2 and 0.4, they are 0.8, 0.6 and 0.3, or cc994d. Two of the colours come
             // back later, not next to their first use and one of them in the second row, so a
             // result kept for reuse must still go to the right pixel.
             return "/ColorSpace [/DeviceN [/Cyan /Magenta] /DeviceRGB " +
                    ref(t.w.add_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                                       "{ 2 copy add 2 div 3 1 roll 1 exch sub 3 1 roll 1 exch sub 3 1 roll }")) +
                    "]";
         },
         2, 8, 3, 2, bytes({0, 0, 0, 0x33, 0, 0, 0x33, 0x66, 0xff, 0xff, 0, 0x33}),
         "ffff00 ffcc1a ffff00 cc994d 0000ff ffcc1a", 24, "Unsuppoted ColorSpace."},
        {"DeviceN, PostScript branches into gray",
         [](tree_writer& t) {
             // Leaves a when a is greater than b, otherwise 1 - b. The four pixels take both
             // branches, and the equal pairs go the second way: 33 33 gives cc, while 33 00 gives
             // 33.
             return "/ColorSpace [/DeviceN [/A /B] /DeviceGray " +
                    ref(t.w.add_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]",
                                       "{ 2 copy gt { pop } { exch pop 1 exch sub } ifelse }")) +
                    "]";
         },
         2, 8, 4, 1, bytes({0, 0, 0, 0x33, 0x33, 0, 0x33, 0x33}), "ffffff cccccc 333333 cccccc", 24,
         "Unsuppoted ColorSpace."},
        {"DeviceN of one colourant, type 2",
         fixed("/ColorSpace [/DeviceN [/Black] /DeviceGray " + type2_black + "]"), 1, 4, 2, 1, bytes({0x0f}),
         "ffffff 000000", 4, "Unsuppoted ColorSpace."},
    };
    for (const conversion_case& c : cases) {
        // The masks come with their own size, and one leaves BitsPerComponent out on purpose, so
        // geometry() must not be put before them. The row length is rounded up to whole bytes:
        // three 4-bit RGB pixels are 36 bits, (36 + 7) / 8 = 5 bytes. The lambda refers to `c`,
        // which lives as long as `im` does.
        const image im{[&](tree_writer& t) {
                           const std::string cs = c.cs(t);
                           return cs.find("/ImageMask") == 0 ? cs : geometry(c.width, c.height, c.bits) + cs;
                       },
                       c.samples, (c.width * c.colors * c.bits + 7) / 8, c.colors, c.bits, c.width};
        for (const encoding e : every_encoding) {
            SCOPED_TRACE(std::string(c.what) + ", " + name_of(e));
            const converted wide = convert(im, e, true);
            // A refused image has an empty `bmp`, with no header for the checks below to read, so
            // the test stops here.
            ASSERT_EQ("", wide.refusal);
            EXPECT_EQ(c.pixels, rgb_pixels(wide.bmp));
            // rgb_pixels applies the palette and so hides the depth. This check tells, for
            // instance, that 2-bit gray goes into a bitmap of 4 bits, as BMP is used here with 1,
            // 4, 8 or 24.
            EXPECT_EQ(c.bit_count, u16_at(wide.bmp, 28));
            EXPECT_EQ(static_cast<std::uint64_t>(im.row_bytes) * c.height, wide.source_size);
            // Has to come before *c.narrow below, which would read through the null pointer.
            if (c.narrow == not_compared)
                continue;
            const converted narrow = convert(im, e, false);
            // A text means the narrow conversion must refuse with exactly it. The empty one asks
            // for the same file byte for byte, and a refusal fails that as well, since its `bmp`
            // is empty.
            if (*c.narrow)
                EXPECT_EQ(c.narrow, narrow.refusal);
            else
                EXPECT_TRUE(narrow.bmp == wide.bmp);
        }
    }
}

TEST(colour_conversion, samples_past_the_data_are_one_bits)
{
    // As poppler fills a line short of data: CMYK of all ones is black, and
    // a pixel the data ends in keeps the bytes it has (pdfimages -png shows
    // 00adef 220000, then black; its CMYK conversion is a profile's).
    const image cmyk{fixed(geometry(2, 3, 8) + "/ColorSpace /DeviceCMYK"), bytes({0xff, 0, 0, 0, 0, 0xff}), 8, 4, 8, 2};
    // The rows need 24 bytes and six are there. The second pixel becomes 00 ff ff ff, where the
    // filled-in K alone makes it black. The PNG Up encoding would not do here: add_image fills the
    // short row with zeros, so the converter would see zero bits where this test wants missing
    // data.
    const converted c = convert(cmyk, encoding::flate, true);
    ASSERT_EQ("", c.refusal);
    EXPECT_EQ("00ffff 000000 000000 000000 000000 000000", rgb_pixels(c.bmp));
}

// Each case must be turned down by plan_bmp itself, before a bitmap is built. The text is compared
// letter for letter, which shows that the image failed for the intended reason and not for an
// earlier one.
TEST(colour_conversion, refusals_of_the_wider_conversion_say_why)
{
    struct case_t
    {
        const char* what;
        entries_maker entries;
        const char* text;
    };
    const std::string size = geometry(1, 1, 8);
    const std::string gray_to_black = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
    // Apart from the entry under test the images are kept valid as far as possible, so that one
    // reason is left to refuse them. Where a case could fail in two ways, its text also fixes
    // which check comes first.
    const case_t cases[] = {
        {"no ColorSpace", fixed(size), "ColorSpace is required."},
        {"Pattern", fixed(size + "/ColorSpace /Pattern"), "Unsuppoted ColorSpace."},
        {"ICCBased N 2",
         [&](tree_writer& t) { return size + "/ColorSpace [/ICCBased " + icc_profile(t, "/N 2") + "]"; },
         "Unsuppoted ColorSpace."},
        {"3-bit CMYK", fixed(geometry(1, 1, 3) + "/ColorSpace /DeviceCMYK"), "Unsupported BitsPerComponent"},
        {"32-bit gray", fixed(geometry(1, 1, 32) + "/ColorSpace /DeviceGray"), "Unsupported BitsPerComponent"},
        {"16-bit Indexed", fixed(geometry(1, 1, 16) + "/ColorSpace [/Indexed /DeviceRGB 0 <000000>]"),
         "Unsupported BitsPerComponent"},
        {"ImageMask of 8 bits", fixed(size + "/ImageMask true"), "Unsupported BitsPerComponent"},
        {"Decode too short", fixed(size + "/ColorSpace /DeviceRGB /Decode [0 1 0 1]"), "Invalid Decode array."},
        {"Decode of names", fixed(size + "/ColorSpace /DeviceGray /Decode [/A /B]"), "Invalid Decode array."},
        {"Indexed Decode too long", fixed(size + "/ColorSpace [/Indexed /DeviceGray 0 <00>] /Decode [0 1 0 1]"),
         "Invalid Decode array."},
        {"Indexed over Indexed",
         fixed(size + "/ColorSpace [/Indexed [/Indexed /DeviceRGB 0 <000000>] 0 <00>]"),
         "Unsupported colorspace is used for Indexed colorspace."},
        {"Indexed over Pattern", fixed(size + "/ColorSpace [/Indexed /Pattern 0 <00>]"),
         "Unsupported colorspace is used for Indexed colorspace."},
        {"Indexed hival -1 over CMYK", fixed(size + "/ColorSpace [/Indexed /DeviceCMYK -1 <>]"),
         "Invalid Indexed colorspace."},
        {"Lab without WhitePoint", fixed(size + "/ColorSpace [/Lab << >>]"), "Invalid Lab colorspace."},
        {"Lab with a reversed Range",
         fixed(size + "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] /Range [1 -1 0 1] >>]"),
         "Invalid Lab colorspace."},
        {"Separation, PostScript function cut short",
         [&](tree_writer& t) {
             // The program's closing brace is left out.
             return size + "/ColorSpace [/Separation /Spot /DeviceGray " +
                    ref(t.w.add_stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 exch sub")) + "]";
         },
         "Invalid PostScript function."},
        {"Separation, PostScript function failing on its tints",
         [&](tree_writer& t) {
             // This program parses, but only one tint is put on its stack, so the second pop finds
             // nothing. The failure has to surface as a refusal of the plan, not as an exception
             // from the build.
             return size + "/ColorSpace [/Separation /Spot /DeviceGray " +
                    ref(t.w.add_stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ pop pop }")) + "]";
         },
         "PostScript function takes more values than its stack holds."},
        {"Separation over Separation",
         fixed(size + "/ColorSpace [/Separation /A [/Separation /B /DeviceGray " + gray_to_black + "] " +
               gray_to_black + "]"),
         "Separation color space is not supported."},
        {"DeviceN over Lab without WhitePoint",
         fixed(size + "/ColorSpace [/DeviceN [/A] [/Lab << >>] " + gray_to_black + "]"), "Invalid Lab colorspace."},
        {"Separation whose function gives too few outputs",
         fixed(size + "/ColorSpace [/Separation /A /DeviceRGB " + gray_to_black + "]"), "Invalid function."},
        {"DeviceN of two colourants, one-input function",
         fixed(size + "/ColorSpace [/DeviceN [/A /B] /DeviceGray " + gray_to_black + "]"), "Invalid function."},
        {"DeviceN of 33 colourants",
         [&](tree_writer&) {
             // The function takes one input, which for two colourants gives "Invalid function."
             // The text expected here is about the number of components, so that number has to be
             // checked before the function is.
             std::string names;
             for (int i = 0; i < 33; ++i)
                 names += "/C" + std::to_string(i);
             return size + "/ColorSpace [/DeviceN [" + names + "] /DeviceGray " + gray_to_black + "]";
         },
         "DeviceN color space has too many components."},
        {"stitching function holding itself",
         [&](tree_writer& t) {
             // The number is reserved first because the function's own dictionary has to name it.
             // Following such a reference without a limit on the depth would not end.
             const int f = t.w.reserve();
             t.w.set(f, "<< /FunctionType 3 /Domain [0 1] /Functions [" + ref(f) + "] /Bounds [] /Encode [0 1] >>");
             return size + "/ColorSpace [/Separation /A /DeviceGray " + ref(f) + "]";
         },
         "Function is nested too deeply."},
        {"stitching functions multiplying one",
         [&](tree_writer& t) {
             // Each level refers sixteen times to the function below it, so three levels stand for
             // 16 * 16 * 16 = 4096 pieces although the file holds only four function objects. The
             // nesting is shallow, so a limit on depth alone would let it through; the parts have
             // to be counted as well.
             int f = t.w.add(gray_to_black);
             for (int level = 0; level < 3; ++level) {
                 std::string pieces, bounds, encode;
                 for (int i = 0; i < 16; ++i) {
                     pieces += ref(f) + " ";
                     encode += "0 1 ";
                     // A stitching function of k pieces has k - 1 bounds, so the first piece adds
                     // none: 1/16 to 15/16 for sixteen pieces. Encode takes a pair for every
                     // piece.
                     if (i)
                         bounds += std::to_string(i / 16.0) + " ";
                 }
                 f = t.w.add("<< /FunctionType 3 /Domain [0 1] /Functions [" + pieces + "] /Bounds [" + bounds +
                             "] /Encode [" + encode + "] >>");
             }
             return size + "/ColorSpace [/Separation /A /DeviceGray " + ref(f) + "]";
         },
         "Function has too many parts."},
        {"sampled function too large",
         [&](tree_writer& t) {
             // The stream is empty, yet the expected text is about the size: a million samples
             // have to be refused from /Size before missing data is noticed.
             return size + "/ColorSpace [/DeviceN [/A /B] /DeviceGray " +
                    ref(t.w.add_stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [1000 1000] "
                                       "/BitsPerSample 8",
                                       "")) +
                    "]";
         },
         "Sampled function is too large."},
        {"sampled function of 5 inputs",
         [&](tree_writer& t) {
             // Two samples along each of five inputs make 32 one-byte samples, and all are
             // supplied, so the number of inputs is the only thing to refuse.
             return size + "/ColorSpace [/DeviceN [/A /B /C /D /E] /DeviceGray " +
                    ref(t.w.add_stream("/FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1] "
                                       "/Size [2 2 2 2 2] /BitsPerSample 8",
                                       std::string(32, '\0'))) +
                    "]";
         },
         "Sampled function has too many inputs."},
        {"sampled function that is no stream",
         fixed(size + "/ColorSpace [/Separation /A /DeviceGray << /FunctionType 0 /Domain [0 1] /Range [0 1] "
                      "/Size [2] /BitsPerSample 8 >>]"),
         "Invalid function."},
        {"16-bit CMYK too wide for a bitmap",
         fixed(geometry(2000000000, 1, 16) + "/ColorSpace /DeviceCMYK"), "Image is too large."},
    };
    for (const case_t& c : cases) {
        // The numbers after the samples have no effect here, as add_image does not read them for
        // plain flate.
        const image im{c.entries, "abcd", 4, 1, 8, 4};
        const converted wide = convert(im, encoding::flate, true);
        // An image that converts after all has an empty refusal and fails here too, with the
        // case's name in the message.
        EXPECT_EQ(c.text, wide.refusal) << c.what;
    }
}

// source_size counts whole rows, each rounded up to bytes, times the height, whatever amount of
// data the stream really has.
TEST(colour_conversion, source_size_is_what_the_rows_read)
{
    // 16-bit CMYK: 8 bytes a pixel, however wide.
    struct case_t
    {
        std::string entries;
        std::uint64_t size;
    };
    // Three 1-bit CMYK pixels are 12 bits, so 2 bytes a row; five 2-bit RGB pixels are 30 bits, so
    // 4; a mask 9 wide needs 2. Rounding the whole picture instead of the row would give 3 bytes
    // for the first of these, not 4.
    const case_t cases[] = {
        {geometry(3, 2, 16) + "/ColorSpace /DeviceCMYK", 3 * 8 * 2},
        {geometry(3, 2, 1) + "/ColorSpace /DeviceCMYK", 2 * 2},
        {geometry(5, 1, 2) + "/ColorSpace /DeviceRGB", 4},
        {geometry(3, 1, 16) + "/ColorSpace /DeviceGray", 6},
        {"/ImageMask true /Width 9 /Height 2", 4},
        // Larger than their data can fill: readers show what it gives and
        // fill the rest.
        {geometry(1000, 1000, 16) + "/ColorSpace /DeviceCMYK", 1000 * 8 * 1000},
        {"/ImageMask true /Width 100000 /Height 1000", 12500 * 1000},
    };
    for (const case_t& c : cases) {
        // All cases get the same 64 bytes, which is more than the small images need and far less
        // than the two large ones do. convert() also builds the bitmaps, so the large ones have to
        // be completed from short data.
        const converted wide = convert(image{fixed(c.entries), std::string(64, '\0'), 1, 1, 8, 1}, encoding::flate, true);
        ASSERT_EQ("", wide.refusal) << c.entries;
        EXPECT_EQ(c.size, wide.source_size) << c.entries;
    }
}

} // namespace

TEST(colour_conversion, tint_transform_programs_share_one_budget_per_picture)
{
    // "{ add 2 div }" takes 3 units a run, once for each distinct colour of
    // a run of pixels: 4 colours here (the last pixel repeats the first),
    // 12 units in all, whichever way the bitmap is built, and again for
    // every build.
    struct case_t
    {
        const char* what;
        std::string function;
        std::uint64_t budget;
        const char* refusal; // nullptr: the pixels below
    };
    const std::string program = "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]";
    // The pixels are 00 00, 33 00, 00 33, ff ff and 00 00 again. The second and third give the
    // same gray but have different inputs, so both are counted: 4 * 3 = 12 passes and 11 does not.
    // A sampled function runs no program and must work even with a budget of 0.
    const case_t cases[] = {
        {"as much as the picture takes", "{ add 2 div }", 12, nullptr},
        {"a unit short", "{ add 2 div }", 11, "PostScript function takes too long for this picture."},
        {"none at all", "{ add 2 div }", 0, "PostScript function takes too long for this picture."},
        {"none, and a sampled function", "", 0, nullptr},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        tree_writer t;
        // An empty program text picks the sampled function. Its corners 0, 80, 80 and ff follow
        // the mean of the two inputs closely enough to give the same pixels, so one expected text
        // serves for both kinds.
        const std::string function = ref(
            c.function.empty()
                ? t.w.add_stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8",
                                 bytes({0, 0x80, 0x80, 0xff}))
                : t.w.add_stream(program, c.function));
        const int number = t.w.add_flate_stream("/Type /XObject /Subtype /Image " + geometry(5, 1, 8) +
                                                    "/ColorSpace [/DeviceN [/A /B] /DeviceGray " + function + "]",
                                                bytes({0, 0, 0x33, 0, 0, 0x33, 0xff, 0xff, 0, 0}));
        const std::string pdf = t.finish(t.pages(ref(t.page("/Im0 " + ref(number)))));
        orv::pdf::document doc(pdf.data(), pdf.data() + pdf.size());
        const orv::pdf::stream& s =
            boost::get<orv::pdf::stream>(doc.read_object(orv::pdf::indirect_ref(number, 0)));
        bmp_plan plan;
        ASSERT_TRUE(orv::extract::plan_bmp(doc, s, plan, true)) << plan.refusal;
        // Set between planning and building, so the plan is made with the recipe's own budget and
        // only the builds below are held to this one.
        plan.recipe->calculator_work = c.budget;
        std::vector<char> again(plan.recipe->builder.bmp_size());
        // Both rounds use the same plan. If a build took its units out of the recipe for good, the
        // case with exactly 12 would fail in the second way of building or in the second round.
        for (int build = 0; build < 2; ++build) {
            if (c.refusal) {
                // Caught by hand because the message matters: any other fault in the PDF would
                // raise the same exception type.
                try {
                    orv::extract::build_bmp(plan);
                    ADD_FAILURE() << "built";
                } catch (const orv::pdf::invalid_pdf& e) {
                    EXPECT_EQ(std::string(c.refusal), e.what());
                }
                // The second way has to throw as well; returning false would not be enough.
                EXPECT_THROW(orv::extract::build_bitmap(*plan.recipe, plan.raw.data, plan.raw.size, again.data(),
                                                        orv::extract::build_progress()),
                             orv::pdf::invalid_pdf);
                continue;
            }
            const std::vector<char> bmp = orv::extract::build_bmp(plan);
            // Inputs of 33 and 00 have the mean 0.1, which is 25.5 of 255 and rounds to 1a.
            EXPECT_EQ("000000 1a1a1a 1a1a1a ffffff 000000", rgb_pixels(bmp));
            ASSERT_TRUE(orv::extract::build_bitmap(*plan.recipe, plan.raw.data, plan.raw.size, again.data(),
                                                   orv::extract::build_progress()));
            EXPECT_TRUE(again == bmp);
        }
    }
}

// Takes the palettes through the whole listing instead of plan_bmp, since an inline image exists
// only in the page's content and has no object number to convert by.
TEST(colour_conversion, literal_string_palettes_are_read_with_every_picture_listed)
{
    // Its escapes: \) \n \0, \377 \\ A, a line end escaped away, \( with a
    // balanced pair, \t \005 3 (an octal escape ends after three digits).
    const std::string palette = "(\\)\\n\\0\\377\\\\A\\\n\\(()\\t\\0053)";
    // The length is given because the first sample is a NUL, at which a plain literal would end.
    const std::string samples("\x00\x01\x02\x03", 4);
    struct case_t
    {
        const char* what;
        // Empty for the inline image, whose dictionary and data are both part of `content`.
        entries_maker image;  // the XObject's entries, or none
        std::string samples;  // the XObject's
        std::string content;  // painting the picture
        std::string pixels;   // as pdfimages -png shows them
    };
    // The string decodes to 29 0a 00, ff 5c 41, 28 28 29 and 09 05 33. The escaped line end adds
    // no byte; if it did, the third and fourth colours would shift. Since the samples are 0 to 3,
    // the pixels show the palette in order.
    const case_t cases[] = {
        {"an XObject over RGB", fixed(geometry(4, 1, 8) + "/ColorSpace [/Indexed /DeviceRGB 3 " + palette + "]"),
         samples, "/Im0 Do", "290a00 ff5c41 282829 090533"},
        {"an inline image over RGB", nullptr, "",
         "BI /W 4 /H 1 /CS [/I /RGB 3 " + palette + "] /BPC 8 ID " + samples + " EI", "290a00 ff5c41 282829 090533"},
        {"an XObject of 2 bits over gray, the string an object of its own",
         [](tree_writer& t) {
             // The byte 24 holds the 2-bit indices 0, 2, 1 and two bits of padding, and the
             // palette is 00, ff, 80, so the pixels are 000000 808080 ffffff. The string is
             // reached through a reference, which has to be resolved before its escapes can be
             // read.
             return geometry(3, 1, 2) + "/ColorSpace [/Indexed /DeviceGray 2 " + ref(t.w.add("(\\0\\377\\200)")) + "]";
         },
         "\x24", "/Im0 Do", "000000 808080 ffffff"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        tree_writer t;
        // An empty maker tests as false, so the inline case gets a page without resources and its
        // picture can come only from the content stream.
        const std::string resources =
            c.image ? " /Resources << /XObject << /Im0 " +
                          ref(t.w.add_stream("/Type /XObject /Subtype /Image " + c.image(t), c.samples)) + " >> >>"
                    : "";
        // The page is written out here because it needs a content stream: with all_pictures on, a
        // picture counts when the page paints it, not when the resources merely name it.
        const int page = t.w.add("<< /Type /Page /Contents " + ref(t.w.add_stream("", c.content)) + resources + " >>");
        const std::string pdf = t.finish(t.pages(ref(page)));
        orv::extract::extract_options every_picture;
        every_picture.all_pictures = true;
        const orv::test::listing l = orv::test::list_images(pdf, every_picture);
        // Stops the case before data[0] is read from an empty list, and also catches a picture
        // listed twice.
        ASSERT_EQ(1u, l.data.size());
        EXPECT_EQ(c.pixels, rgb_pixels(l.data[0]));
        // By default such a palette is refused, as it always was.
        EXPECT_TRUE(orv::test::list_images(pdf).names.empty());
    }
}
