// Damaged stream data with every picture listed: a picture whose data
// breaks partway shows the rows decoded before the break and the rest as
// poppler fills it, and a page whose content breaks lists the pictures its
// content paints before the break; by default each is what it always was.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/entry_recipe.hpp"
#include "extract/extract_images.hpp"
#include "extract/listing_fixture.hpp"
#include "extract/platform.hpp"
#include "pdf/decoder/jbig2_encoder.hpp"
#include "support/fax_encoder.hpp"
#include "support/encryption_cases.hpp"
#include "support/jpx_writer.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"

namespace {

using orv::test::listing;
using orv::test::ref;
using orv::test::tree_writer;

typedef std::vector<std::string> strings;

orv::extract::extract_options every_picture(bool on)
{
    orv::extract::extract_options options;
    options.all_pictures = on;
    return options;
}

// A page whose content paints the image `entries` describes, its data
// stored as `data`.
std::string painting(const std::string& entries, const std::string& data)
{
    tree_writer t;
    const int image = t.w.add_stream("/Type /XObject /Subtype /Image " + entries, data);
    const int content = t.w.add_stream("", "q 8 0 0 8 0 0 cm /Im0 Do Q");
    const int page = t.w.add("<< /Type /Page /Contents " + ref(content) + " /Resources << /XObject << /Im0 " +
                             ref(image) + " >> >> >>");
    return t.finish(t.pages(ref(page)));
}

// The entries made from a listing's recipes, as the host's GetFile makes
// them, and what making them sent to the debugger output.
struct made_entries
{
    std::vector<std::vector<char>> data;
    strings debug;
};

made_entries make_entries(const std::string& pdf)
{
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size(), every_picture(true));
    made_entries out;
#ifndef _WIN32
    const orv::platform::debug_sink previous =
        orv::platform::set_debug_sink([&](const std::string& text) { out.debug.push_back(text); });
#endif
    for (const orv::extract::entry_recipe& recipe : recipes)
        out.data.push_back(orv::test::entry_from_recipe(pdf, recipe));
#ifndef _WIN32
    orv::platform::set_debug_sink(previous);
#endif
    return out;
}

struct picture_case
{
    const char* label;
    std::string geometry; // the image's entries but its filter
    std::string filter;   // and its filter
    std::string data;     // its damaged data, in hex
    // The samples poppler 22.12 shows (`pdfimages` of the same file): these
    // (in hex), then bytes of all ones up to `size`.
    std::string poppler;
    std::size_t size;
    // The reason on the debugger output: none when the damage lies past
    // the samples, which are read no further.
    const char* damage;
};

const std::string gray = "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8";
const std::string rgb = "/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8";
const std::string bits = "/Width 16 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1";
const std::string flate = " /Filter /FlateDecode";

const picture_case picture_cases[] = {
    {"8-bit gray, stored block, cut in half", gray, flate,
     "78da014000bfff6c4e74921325222e31a1cd13be12ed426966ce24fc23d7da8d2097616a06",
     "6c4e74921325222e31a1cd13be12ed426966ce24fc23d7da8d2097616a06", 64,
     "Flate data ends early."},
    // Every sample comes before the damage is found (zlib checks the
    // Adler-32 last; poppler never does).
    {"8-bit gray, stored block, corrupted in the middle", gray, flate,
     "78da014000bfff6c4e74921325222e31a1cd13be12ed426966ce24fc23d7da8d2097616a066a6ec28ad403136828d4571e3c"
     "5dee6e5ec04a91115f5d3b513ec253a416ad6ee538679e1b3e",
     "6c4e74921325222e31a1cd13be12ed426966ce24fc23d7da8d2097616a066a6ec28ad403136828d4571e3c5dee6e5ec04a91"
     "115f5d3b513ec253a416ad6ee538", 64,
     ""},
    {"8-bit gray, cut in half", gray, flate,
     "78da6360e1e4131297e116109594535617975150d5d2335656d73134b5b2d733b6b07174",
     "0004090e12171c0b1015191e2327171c20252a2e3323272c31353a3f2e33383c41", 64,
     "Flate data ends early."},
    {"8-bit RGB, cut in half", rgb, flate,
     "78da6360e1e4131297e116109594535617975150d5d2335656d73134",
     "0004090e12171c0b1015191e2327171c20252a2e3323272c31", 48,
     "Flate data ends early."},
    {"8-bit RGB, corrupted in the middle", rgb, flate,
     "78da6360e1e4131297e116109594535617975150d5d2335656d73134e0b2d733b6b07174f3b2b277f6f00d0c73f3f20f8988"
     "05009dac08f0",
     "0004090e12171c0b1015191e2327171c20252a2e3323272c31300a3f2e33383c41464a3a3f43484d5156464a4f54585d", 48,
     ""},
    {"1-bit gray, cut in half", bits, flate,
     "78dacbf12b9924ac",
     "6c4e749213", 8,
     "Flate data ends early."},
    {"1-bit gray, corrupted in the middle", bits, flate,
     "78dacbf12b9924acffa407000c490249",
     "6c4e7492132fe48c", 8,
     ""},
    // Data that runs out before its end marker was cut short, as Flate's.
    {"8-bit gray, LZW cut in half", gray, " /Filter /LZWDecode",
     "800000809070482e1c058402a190f08c4f0710094542e19c3858311a8e87f141c0",
     "0004090e12171c0b1015191e2327171c20252a2e3323272c31353a3f2e3338", 64,
     "LZW data ends early."},
    {"8-bit gray, RunLength cut in half", gray, " /Filter /RunLengthDecode",
     "0f0004090e12171c0b1015191e2327171c0f20252a2e3323272c31353a3f2e33383c",
     "0004090e12171c0b1015191e2327171c20252a2e3323272c31353a3f2e33383c", 64,
     "RunLength data ends early."},
    // The row cut short keeps the bytes of the row before where it lacks
    // its own, as poppler's predictor leaves them.
    {"8-bit gray with PNG rows, cut in a row", gray, flate + " /DecodeParms << /Predictor 15 /Colors 1 /Columns 8 >>",
     "7801014800b7ff020004090e12171c0b02101110101110fb1102101011",
     "0004090e12171c0b1015191e2327171c20252a1e2327171c", 64,
     "Flate data ends early."},
};

std::string poppler_samples(const picture_case& c)
{
    std::string samples = orv::test::from_hex(c.poppler.c_str());
    samples.resize(c.size, '\xff');
    return samples;
}

void expect_what_poppler_shows(const picture_case& c)
{
    SCOPED_TRACE(c.label);
    const std::string pdf = painting(c.geometry + c.filter, orv::test::from_hex(c.data.c_str()));
    // The entry is the bitmap of poppler's samples stored as they are.
    const listing expected = orv::test::list_images(painting(c.geometry, poppler_samples(c)), every_picture(true));
    ASSERT_EQ(1u, expected.data.size());
    const made_entries made = make_entries(pdf);
    ASSERT_EQ(1u, made.data.size());
    EXPECT_TRUE(expected.data[0] == made.data[0]);
    if (orv::test::debug_texts_visible()) {
        const strings told{std::string(c.damage) + " The picture shows what its data gave before the damage."};
        EXPECT_EQ(*c.damage ? told : strings(), made.debug);
    }
    // Listed as always, from the dictionary.
    EXPECT_EQ(orv::test::list_images(pdf, every_picture(true)).names, expected.names);
}

TEST(damaged_data, with_every_picture_a_broken_picture_shows_what_poppler_shows)
{
    for (const picture_case& c : picture_cases)
        expect_what_poppler_shows(c);
}

const std::string wide_gray = "/Width 256 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8";
const char* const too_short = "Image data is too short for its size.";

// Data too short for its picture, intact or not: more samples than Flate
// can give from it (1032 bytes a stored byte), or unfiltered and short.
struct short_case
{
    picture_case picture;
    // By default it is refused where it is planned, or, unfiltered, not
    // listed without a word.
    bool refused;
};

const short_case short_cases[] = {
    {{"8-bit gray, 12 bytes of Flate for 16 KiB", wide_gray, flate, "789c135030700000014400a1", "10203040", 16384,
      too_short},
     true},
    {{"8-bit gray, Flate cut at 12 bytes for 16 KiB", wide_gray, flate, "78da015600a9ff000306090c", "000306090c",
      16384, "Flate data ends early."},
     true},
    {{"8-bit RGB, 13 bytes of Flate for 24 KiB", "/Width 64 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8",
      flate, "789c13503070080000023500f1", "1020304050", 24576, too_short},
     true},
    {{"8-bit gray, unfiltered, 20 bytes for 64", gray, "", "0102030405060708090a0b0c0d0e0f1011121314",
      "0102030405060708090a0b0c0d0e0f1011121314", 64, too_short},
     false},
};

TEST(damaged_data, data_too_short_for_its_picture_is_filled_with_every_picture)
{
    for (const short_case& c : short_cases) {
        expect_what_poppler_shows(c.picture);
        const picture_case& p = c.picture;
        const listing off = orv::test::list_images(painting(p.geometry + p.filter, orv::test::from_hex(p.data.c_str())));
        EXPECT_TRUE(off.names.empty()) << p.label;
        if (orv::test::debug_texts_visible())
            EXPECT_EQ(c.refused ? strings{too_short} : strings(), off.debug) << p.label;
    }
}

// A JPEG file inside Flate or ASCII85 whose wrapping breaks: its entry is
// the JPEG bytes decoded before the break, as `pdfimages -j` writes them.
struct wrapped_jpeg_case
{
    const char* label;
    const char* filter;
    std::string data;   // the wrapped JPEG's damaged data
    std::size_t shown;  // how many of the JPEG's bytes poppler gives
    const char* damage; // the reason on the debugger output
};

const std::string small_jpeg = orv::test::from_hex(
    "ffd8ffe000268a2c0c2a8620f80e62f4c4d21ea87076ba3cfcfa36b0685e9204b4a2ce38e0c6ea4ceccae640d8aec214a4727ec8501"
    "61a5cdc9a96d0ffd9");

const wrapped_jpeg_case wrapped_jpeg_cases[] = {
    {"Flate cut in half", "[/FlateDecode /DCTDecode]",
     orv::test::from_hex("7801013e00c1ffffd8ffe000268a2c0c2a8620f80e62f4c4d21ea87076ba3cfcfa36b068"), 29,
     "Flate data ends early."},
    {"Flate with a wrong checksum", "[/FlateDecode /DCTDecode]",
     orv::test::from_hex("7801013e00c1ffffd8ffe000268a2c0c2a8620f80e62f4c4d21ea87076ba3cfcfa36b0685e9204b4a2ce38e0c"
                         "6ea4ceccae640d8aec214a4727ec850161a5cdc9a96d0ffd91dc32296"),
     62, "Flate data is damaged."},
    {"ASCII85 cut in half", "[/ASCII85Decode /DCTDecode]", "s4IA0!%*RS$n?uSp^Ud*`6o^*E-AfTr;&=UBO6i)", 32,
     "ASCII85 data ends early."},
};

const std::string jpeg_geometry = "/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter ";

TEST(damaged_data, a_jpeg_whose_wrapping_breaks_is_the_bytes_decoded_before)
{
    for (const wrapped_jpeg_case& c : wrapped_jpeg_cases) {
        SCOPED_TRACE(c.label);
        const std::string pdf = painting(jpeg_geometry + c.filter, c.data);
        const listing on = orv::test::list_images(pdf, every_picture(true));
        ASSERT_EQ((strings{"00000000.jpg"}), on.names);
        const made_entries made = make_entries(pdf);
        ASSERT_EQ(1u, made.data.size());
        EXPECT_EQ(small_jpeg.substr(0, c.shown), std::string(made.data[0].begin(), made.data[0].end()));
        if (orv::test::debug_texts_visible())
            EXPECT_EQ(strings{std::string(c.damage) + " The picture shows what its data gave before the damage."},
                      made.debug);
        // By default only a JPEG stored as it is is listed.
        const listing off = orv::test::list_images(pdf);
        EXPECT_TRUE(off.names.empty());
        EXPECT_TRUE(off.debug.empty());
    }
    // A wrapping that gives nothing leaves the picture out, with its reason.
    const listing none = orv::test::list_images(painting(jpeg_geometry + "[/FlateDecode /DCTDecode]", "not deflate data"),
                                                every_picture(true));
    EXPECT_TRUE(none.names.empty());
    if (orv::test::debug_texts_visible())
        EXPECT_EQ((strings{"Flate data is damaged."}), none.debug);
}

// An 8 x 8 gray JPEG 2000 codestream of four tiles, sample x * 16 + y.
std::string four_tiles()
{
    orv::test::jpx_picture p;
    p.width = p.height = 8;
    p.tile_width = p.tile_height = 4;
    p.components.resize(1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            p.components[0].samples.push_back(x * 16 + y);
    return orv::test::encode_codestream(p);
}

// A picture format's decoder that fails gives no picture, as poppler and
// MuPDF decode none: its entry fails with the reason. Tiles that are
// missing from a codestream that ends well are black, as both show them.
TEST(damaged_data, a_jpeg_2000_picture_shows_the_tiles_it_has)
{
    const std::string codestream = four_tiles();
    const std::size_t third_tile = codestream.find("\xff\x90", codestream.find("\xff\x90", codestream.find("\xff\x90") + 2) + 2);
    ASSERT_NE(std::string::npos, third_tile);
    const std::string geometry = "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode";

    const made_entries two = make_entries(painting(geometry, codestream.substr(0, third_tile) + "\xff\xd9"));
    std::string shown(64, '\0');
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            shown[y * 8 + x] = static_cast<char>(x * 16 + y);
    const listing expected = orv::test::list_images(painting("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", shown),
                                                    every_picture(true));
    ASSERT_EQ(1u, two.data.size());
    EXPECT_TRUE(expected.data.at(0) == two.data[0]);

    const struct
    {
        std::size_t size;
        const char* reason;
    } cuts[] = {
        {third_tile, "Damaged JPEG 2000 data: Stream too short."},
        {third_tile + 20, "Damaged JPEG 2000 data: Tile part length size inconsistent with stream length."},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.size);
        const std::string pdf = painting(geometry, codestream.substr(0, cut.size));
        orv::extract::record_list records;
        orv::extract::recipe_list recipes;
        orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size(), every_picture(true));
        ASSERT_EQ(1u, recipes.size());
        std::vector<char> out(static_cast<std::size_t>(orv::extract::entry_size(recipes[0])));
        try {
            orv::extract::build_entry(recipes[0], pdf.data() + recipes[0].offset, out.data());
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(cut.reason, e.what());
        }
        EXPECT_TRUE(orv::test::list_images(pdf).names.empty());
    }
}

// A damaged Flate picture is decoded and refused; the listing passes over
// the other filters without a word.
// A 1-bit bitmap entry's row `y` (rows lie bottom up, each on 4 bytes).
std::string bitmap_row(const std::vector<char>& bmp, int width, int height, int y)
{
    const std::size_t start = static_cast<unsigned char>(bmp.at(10)) | static_cast<unsigned char>(bmp.at(11)) << 8;
    const std::size_t stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    const std::size_t at = start + static_cast<std::size_t>(height - 1 - y) * stride;
    return std::string(bmp.data() + at, (static_cast<std::size_t>(width) + 7) / 8);
}

// Damage inside CCITT or JBIG2 data costs what it breaks, as readers show
// it: the rows it spares are the intact picture's, and the entry is made,
// with the reason on the debugger output when the decoder has one.
TEST(damaged_data, a_bilevel_picture_shows_the_rows_its_damage_spared)
{
    namespace j = orv::test::jbig2;
    const int width = 24, height = 16;
    j::picture page(width, height);
    std::vector<unsigned char> black_bits((width + 7) / 8 * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x * 7 + y * 3) % 11 < 4) {
                page.set(x, y, 1);
                black_bits[y * ((width + 7) / 8) + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
    const std::string geometry = "/Width 24 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 ";

    const signed char at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    const std::string region = j::generic_region_data(page, 0, false, at);
    const std::string head = j::segment(0, 48, j::page_info(width, height));
    const std::string jbig2 = geometry + "/Filter /JBIG2Decode";
    const made_entries whole_jbig2 = make_entries(painting(jbig2, head + j::segment(1, 38, region)));
    const made_entries cut_jbig2 = make_entries(painting(jbig2, head + j::segment(1, 38, region).substr(0, 19 + region.size() * 3 / 4)));

    orv::test::fax_layout layout;
    layout.k = 0;
    layout.end_of_line = true;
    const auto fax = [&](std::int64_t damaged) {
        layout.damaged_row = damaged;
        const std::vector<unsigned char> coded = orv::test::encode_fax(black_bits, width, height, layout);
        return std::string(coded.begin(), coded.end());
    };
    const std::string ccitt =
        geometry + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /EndOfLine true /BlackIs1 true /Columns 24 >>";
    const made_entries whole_fax = make_entries(painting(ccitt, fax(-1)));
    const made_entries damaged_fax = make_entries(painting(ccitt, fax(5)));

    ASSERT_EQ(1u, whole_jbig2.data.size());
    ASSERT_EQ(1u, cut_jbig2.data.size());
    for (int y = 0; y < height / 4; ++y)
        EXPECT_EQ(bitmap_row(whole_jbig2.data[0], width, height, y), bitmap_row(cut_jbig2.data[0], width, height, y)) << y;
    if (orv::test::debug_texts_visible())
        EXPECT_EQ((strings{"JBIG2 data ends early. The picture shows what its data gave before the damage."}),
                  cut_jbig2.debug);

    ASSERT_EQ(1u, whole_fax.data.size());
    ASSERT_EQ(1u, damaged_fax.data.size());
    for (int y = 0; y < height; ++y)
        if (y != 5)
            EXPECT_EQ(bitmap_row(whole_fax.data[0], width, height, y), bitmap_row(damaged_fax.data[0], width, height, y))
                << y;
    EXPECT_NE(whole_fax.data[0], damaged_fax.data[0]);
}

TEST(damaged_data, by_default_a_broken_picture_is_refused_as_always)
{
    for (const picture_case& c : picture_cases) {
        SCOPED_TRACE(c.label);
        const std::string pdf = painting(c.geometry + c.filter, orv::test::from_hex(c.data.c_str()));
        const listing l = orv::test::list_images(pdf);
        EXPECT_TRUE(l.names.empty());
        const bool flate = c.filter.compare(0, 21, " /Filter /FlateDecode") == 0;
        if (orv::test::debug_texts_visible())
            EXPECT_EQ(flate ? strings{"zlib error: iostream error"} : strings(), l.debug);
    }
}

// Data that breaks before it gives anything is no picture: its entry still
// fails, with the reason.
TEST(damaged_data, data_that_gives_nothing_still_fails)
{
    const std::string pdf = painting(gray + flate, "not deflate data");
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size(), every_picture(true));
    ASSERT_EQ(1u, recipes.size());
    std::vector<char> out(static_cast<std::size_t>(orv::extract::entry_size(recipes[0])));
    const char* raw = pdf.data() + recipes[0].offset;
    try {
        orv::extract::build_entry(recipes[0], raw, out.data());
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Flate data is damaged.", e.what());
    }
}

// A page whose Flate content is cut in half, after it paints its first
// picture and before its second.
std::string content_cut_in_half()
{
    tree_writer t;
    const int first = t.flate(gray, std::string(64, '\x10'));
    const int second = t.flate(gray, std::string(64, '\x80'));
    std::string content = "q 10 0 0 10 0 0 cm /Im1 Do Q ";
    // Lines of differing numbers, which compress little.
    for (int i = 0; i < 100; ++i)
        content += std::to_string(i * 7919 % 1000) + " " + std::to_string(i * 104729 % 1000) + " m S ";
    content += "q 10 0 0 10 20 20 cm /Im2 Do Q";
    const std::string packed = orv::test::deflate(content);
    const int stream = t.w.add_stream("/Filter /FlateDecode", packed.substr(0, packed.size() / 2));
    const int page = t.w.add("<< /Type /Page /Contents " + ref(stream) + " /Resources << /XObject << /Im1 " +
                             ref(first) + " /Im2 " + ref(second) + " >> >> >>");
    return t.finish(t.pages(ref(page)));
}

// A page whose Flate content breaks before it gives anything is listed
// from its resources, as any page whose content cannot be read.
TEST(damaged_data, a_content_that_gives_nothing_lists_the_resources)
{
    tree_writer t;
    const int first = t.flate(gray, std::string(64, '\x10'));
    const int stream = t.w.add_stream("/Filter /FlateDecode", "not deflate data");
    const int page = t.w.add("<< /Type /Page /Contents " + ref(stream) + " /Resources << /XObject << /Im1 " +
                             ref(first) + " >> >> >>");
    const listing on = orv::test::list_images(t.finish(t.pages(ref(page))), every_picture(true));
    EXPECT_EQ((strings{"00000000.bmp"}), on.names);
    if (orv::test::debug_texts_visible())
        EXPECT_EQ((strings{"Flate data is damaged."}), on.debug);
}

TEST(damaged_data, a_broken_content_lists_what_it_paints_before_the_break)
{
    const std::string pdf = content_cut_in_half();
    // poppler lists the first picture alone.
    const listing on = orv::test::list_images(pdf, every_picture(true));
    ASSERT_EQ(1u, on.data.size());
    EXPECT_EQ(std::string(64, '\x10'), std::string(on.data[0].end() - 64, on.data[0].end()));
    if (orv::test::debug_texts_visible())
        EXPECT_EQ((strings{"Flate data ends early. The content is read as far as its data decodes."}), on.debug);
    // By default the content is not read: both pictures of the resources.
    const listing off = orv::test::list_images(pdf);
    EXPECT_EQ((strings{"00000000.bmp", "00000001.bmp"}), off.names);
    EXPECT_TRUE(off.debug.empty());
}

} // namespace
