/*
 * Checks how a PDF stream's bytes are decoded from its dictionary: inflating, undoing PNG and TIFF
 * predictors, and refusing bad parameters or damaged data. Small builders make a stream from a
 * dictionary and bytes, and most tests pass it to expect_decodes_to, which compares decode_stream
 * with several ways of reading the istream from make_decoding_stream. The two routes differ on
 * damaged data: decode_stream throws and leaves its output alone, while the istream goes into a
 * failed state. Larger images are packed by an encoder written here, so the expected result is the
 * source pixels themselves.
 */
#include "pdf/document/decoding_stream.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/iostreams/filter/zlib.hpp>
#include <gtest/gtest.h>

#include "support/bytes.hpp"

#include "pdf/exceptions.hpp"
#include "support/zlib_util.hpp"

using orv::pdf::array;
using orv::pdf::decode_stream;
using orv::pdf::dictionary;
using orv::pdf::indirect_ref;
using orv::pdf::make_decoding_stream;
using orv::pdf::name;
using orv::pdf::object;
using orv::pdf::stream;

using orv::test::bytes;

namespace {

// The bytes are copied out of `data`, so callers can pass temporaries.
stream make_stream(const dictionary& dict, const std::string& data)
{
    stream s;
    s.dict = dict;
    s.data = std::vector<char>(data.begin(), data.end());
    return s;
}

// Takes any object as the parameters, since some cases put a reference or an array where a
// dictionary belongs.
dictionary flate(const object& parms)
{
    dictionary d;
    d[name("Filter")] = name("FlateDecode");
    d[name("DecodeParms")] = parms;
    return d;
}

// Holds plain integers; tests that need a real or a reference set that entry afterwards.
dictionary params(std::initializer_list<std::pair<const char*, int>> entries)
{
    dictionary d;
    for (const auto& e : entries)
        d[name(e.first)] = e.second;
    return d;
}

std::string decoded(const stream& s)
{
    // The old text would show up in the comparison if decode_stream appended to its output instead
    // of replacing it.
    std::string out = "previous content";
    decode_stream(s, out);
    return out;
}

std::string read_bytewise(const stream& s)
{
    std::unique_ptr<std::istream> in = make_decoding_stream(s);
    std::string out;
    // A decoding failure looks like the end of the data here: get() gives eof for both, and the
    // bytes before it are returned.
    for (int c = in->get(); c != std::char_traits<char>::eof(); c = in->get())
        out.push_back(static_cast<char>(c));
    return out;
}

std::string read_in_chunks(const stream& s, std::size_t chunk)
{
    std::unique_ptr<std::istream> in = make_decoding_stream(s);
    std::string out;
    std::vector<char> buffer(chunk);
    while (*in) {
        in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets eofbit and failbit, yet gcount() still
        // tells how many bytes arrived. They have to be appended before the loop looks at the
        // state again.
        out.append(buffer.data(), static_cast<std::size_t>(in->gcount()));
    }
    return out;
}

// Every way of reading a stream must give the same bytes.
void expect_decodes_to(const stream& s, const std::string& expected)
{
    EXPECT_EQ(expected, decoded(s));
    EXPECT_EQ(expected, read_bytewise(s));
    // Reads of 7 bytes stop at changing places within the rows, while 100000 is more than the
    // 44400 bytes of the largest image passed here, so one read asks for everything.
    EXPECT_EQ(expected, read_in_chunks(s, 7));
    EXPECT_EQ(expected, read_in_chunks(s, 100000));
}

// ---------------------------------------------------------------------------

struct filter_case
{
    const char* label;
    object filter;
    // True if the packed data comes out inflated, false if it comes out byte for byte as stored.
    bool inflated;
};

TEST(decoding_stream, only_flate_decode_alone_is_inflated)
{
    const std::string plain = "BT /F1 12 Tf (Hello) Tj ET\n";
    const std::string packed = orv::test::deflate(plain);
    // The filter has to be the direct name FlateDecode, alone or as the one element of an array. A
    // longer chain is left packed as a whole rather than decoded halfway, and references are not
    // resolved. None of the other cases is an error: the stored bytes are delivered.
    const filter_case cases[] = {
        {"FlateDecode", name("FlateDecode"), true},
        {"[/FlateDecode]", array{name("FlateDecode")}, true},
        {"[/ASCII85Decode /FlateDecode]", array{name("ASCII85Decode"), name("FlateDecode")}, false},
        {"[/FlateDecode /FlateDecode]", array{name("FlateDecode"), name("FlateDecode")}, false},
        {"[]", array{}, false},
        {"DCTDecode", name("DCTDecode"), false},
        {"LZWDecode", name("LZWDecode"), false},
        {"ASCIIHexDecode", name("ASCIIHexDecode"), false},
        {"Fl", name("Fl"), false},
        {"(FlateDecode) as a string", std::string("FlateDecode"), false},
        {"indirect reference", indirect_ref(7, 0), false},
        {"[indirect reference]", array{indirect_ref(7, 0)}, false},
    };
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.label);
        dictionary dict;
        dict[name("Filter")] = c.filter;
        expect_decodes_to(make_stream(dict, packed), c.inflated ? plain : packed);
    }
}

TEST(decoding_stream, without_filter_gives_the_raw_bytes)
{
    // The zlib header bytes 0x78 0x9c in the middle have no effect, since without a Filter entry
    // nothing is inflated.
    const std::string raw = bytes({0, 1, 2, 0x78, 0x9c, 255, '\n'});
    expect_decodes_to(make_stream(dictionary(), raw), raw);
    expect_decodes_to(make_stream(dictionary(), ""), "");
}

TEST(decoding_stream, decode_stream_replaces_previous_content)
{
    std::string out = "old";
    // With no bytes to deliver the output must still be cleared, which an implementation that
    // touches it on the first decoded byte would miss.
    decode_stream(make_stream(dictionary(), ""), out);
    EXPECT_EQ("", out);
}

// ---------------------------------------------------------------------------

struct predictor_case
{
    const char* label;
    object parms;
    std::string encoded; // before compression
    std::string expected;
};

void run_flate_cases(const std::vector<predictor_case>& cases)
{
    for (const predictor_case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case goes through inflating and the predictor together, in every way of reading
        // that expect_decodes_to knows.
        expect_decodes_to(make_stream(flate(c.parms), orv::test::deflate(c.encoded)), c.expected);
    }
}

TEST(decoding_stream, png_row_types)
{
    // Each encoded row is a type byte and 4 data bytes. Colors and BitsPerComponent are left out
    // and count as 1 and 8, so the left neighbour is one byte back. The type byte of each row
    // decides how it is undone, not the 12 in Predictor.
    const dictionary p12c4 = params({{"Predictor", 12}, {"Columns", 4}});
    // Average adds half the sum of left and above, rounded down: in the second row of its case the
    // third byte is 1 + (4 + 8) / 2 = 7. The sum needs more than 8 bits: (127 + 255) / 2 is 191,
    // but a sum cut to a byte would give 63. Sub wraps instead, 250 + 6 giving 0.
    run_flate_cases({
        {"None", p12c4, bytes({0, 5, 6, 7, 8, 0, 1, 2, 3, 4}), bytes({5, 6, 7, 8, 1, 2, 3, 4})},
        {"Sub, modulo 256", p12c4, bytes({1, 1, 2, 3, 250, 1, 10, 0, 0, 10}),
         bytes({1, 3, 6, 0, 10, 10, 10, 20})},
        {"Up, the first row adding zeros", p12c4, bytes({2, 1, 2, 3, 4, 2, 1, 1, 1, 255}),
         bytes({1, 2, 3, 4, 2, 3, 4, 3})},
        {"Average", p12c4, bytes({3, 2, 4, 6, 8, 3, 1, 1, 1, 1}), bytes({2, 5, 8, 12, 2, 4, 7, 10})},
        {"Average sums without overflow", p12c4, bytes({0, 255, 255, 255, 255, 3, 0, 0, 0, 0}),
         bytes({255, 255, 255, 255, 127, 191, 223, 239})},
        {"Paeth, the first row adding zeros", p12c4, bytes({4, 1, 2, 3, 4}), bytes({1, 3, 6, 10})},
        {"Paeth below a row", p12c4, bytes({0, 10, 20, 30, 40, 4, 1, 1, 1, 1}),
         bytes({10, 20, 30, 40, 11, 21, 31, 41})},
        {"mixed types row by row", p12c4,
         bytes({1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 9, 9, 9, 9}),
         bytes({1, 2, 3, 4, 2, 3, 4, 5, 1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 9})},
    });
}

TEST(decoding_stream, png_paeth_picks)
{
    // The second byte of the second row has all three neighbours: a to the left, b above, c above
    // a. With p = a + b - c, the one nearest to p is added, ties going to a, then b. For a = 15, b
    // = 0, c = 10, p is 5 and b and c are both 5 away, so b wins and 7 + 0 = 7; picking c would
    // give 17. The first byte of that row has a = c = 0 and adds b, which sets up the wanted a.
    const dictionary p12c2 = params({{"Predictor", 12}, {"Columns", 2}});
    run_flate_cases({
        // second row, second byte: a = 9, b = 9, c = 9
        {"pa = pb = pc picks a", p12c2, bytes({0, 9, 9, 4, 0, 1}), bytes({9, 9, 9, 10})},
        // a = 15, b = 0, c = 10: pa = 10, pb = pc = 5
        {"pb = pc < pa picks b", p12c2, bytes({0, 10, 0, 4, 5, 7}), bytes({10, 0, 15, 7})},
        // a = 10, b = 20, c = 15: pa = pb = 5, pc = 0
        {"pc smallest picks c", p12c2, bytes({0, 15, 20, 4, 251, 1}), bytes({15, 20, 10, 16})},
        // a = 30, b = 20, c = 19: pa = 1, pb = 11, pc = 12
        {"pa smallest picks a", p12c2, bytes({0, 19, 20, 4, 11, 1}), bytes({19, 20, 30, 31})},
    });
}

TEST(decoding_stream, png_rows_and_parameters)
{
    const dictionary p12c4 = params({{"Predictor", 12}, {"Columns", 4}});
    dictionary indirect_columns = params({{"Predictor", 12}});
    // The reference is not resolved, so Columns falls back to 1 and a row is a type byte and one
    // data byte: 5, then 1 + 5 = 6, then 1 + 6 = 7.
    indirect_columns[name("Columns")] = indirect_ref(3, 0);
    dictionary real_columns = params({{"Predictor", 12}});
    real_columns[name("Columns")] = 4.0;
    dictionary indirect_predictor = params({{"Columns", 4}});
    // Without a usable Predictor no row is undone at all, so even the type bytes stay in the
    // output.
    indirect_predictor[name("Predictor")] = indirect_ref(3, 0);
    // Row sizes and pixel distances are rounded up to whole bytes. Ten 1-bit columns take 2 bytes
    // per row. A 12-bit pixel counts as 2 bytes, so in the row 1, 2, 3 the last byte becomes 3 + 1
    // = 4. A row of unknown type passes unchanged but still serves as the row above: after 1, 2,
    // 3, 4 an Up row of ones gives 2, 3, 4, 5.
    run_flate_cases({
        {"without Columns rows hold one byte", params({{"Predictor", 12}}),
         bytes({2, 5, 2, 1, 2, 1}), bytes({5, 6, 7})},
        {"indirect Columns counts as absent", indirect_columns, bytes({2, 5, 2, 1, 2, 1}),
         bytes({5, 6, 7})},
        {"real Columns counts as absent", real_columns, bytes({2, 5, 2, 1, 2, 1}), bytes({5, 6, 7})},
        {"Predictor 10 is PNG too", params({{"Predictor", 10}, {"Columns", 2}}),
         bytes({1, 1, 1, 2, 1, 1}), bytes({1, 2, 2, 3})},
        {"row type 5 passes its row unchanged", p12c4,
         bytes({0, 9, 9, 9, 9, 5, 1, 2, 3, 4, 2, 1, 1, 1, 1}),
         bytes({9, 9, 9, 9, 1, 2, 3, 4, 2, 3, 4, 5})},
        {"row type 255 passes its row unchanged", p12c4, bytes({255, 1, 2, 3, 4}),
         bytes({1, 2, 3, 4})},
        {"partial last row", p12c4, bytes({0, 1, 2, 3, 4, 2, 1, 1}), bytes({1, 2, 3, 4, 2, 3})},
        {"last row only a type byte", p12c4, bytes({0, 1, 2, 3, 4, 2}), bytes({1, 2, 3, 4})},
        {"empty data", p12c4, "", ""},
        {"Colors 3: the left neighbour is one pixel back",
         params({{"Predictor", 13}, {"Colors", 3}, {"Columns", 2}}),
         bytes({1, 1, 2, 3, 1, 1, 1}), bytes({1, 2, 3, 2, 3, 4})},
        {"16 bits per component: two bytes per pixel",
         params({{"Predictor", 11}, {"BitsPerComponent", 16}, {"Columns", 2}}),
         bytes({1, 1, 2, 3, 4}), bytes({1, 2, 4, 6})},
        {"1 bit per component: Columns are pixels, rows rounded up to bytes",
         params({{"Predictor", 15}, {"BitsPerComponent", 1}, {"Columns", 10}}),
         bytes({1, 5, 5, 2, 1, 1}), bytes({5, 10, 6, 11})},
        {"4 bits, 3 colors: pixels of 12 bits count as 2 bytes back",
         params({{"Predictor", 15}, {"Colors", 3}, {"BitsPerComponent", 4}, {"Columns", 2}}),
         bytes({1, 1, 2, 3}), bytes({1, 2, 4})},
        {"indirect DecodeParms is ignored", indirect_ref(5, 0), bytes({2, 1, 2, 1}),
         bytes({2, 1, 2, 1})},
        {"DecodeParms array is ignored", array{p12c4}, bytes({2, 1, 2, 1}), bytes({2, 1, 2, 1})},
        {"indirect Predictor is ignored", indirect_predictor, bytes({2, 1, 2, 1}),
         bytes({2, 1, 2, 1})},
    });
}

TEST(decoding_stream, predictor_applies_to_unfiltered_data)
{
    dictionary dict;
    // There is no Filter entry here, so the predictor runs directly on the stored bytes: 1, 1 + 1
    // = 2, then the Up row gives 1 + 1 = 2 and 1 + 2 = 3.
    dict[name("DecodeParms")] = params({{"Predictor", 12}, {"Columns", 2}});
    expect_decodes_to(make_stream(dict, bytes({1, 1, 1, 2, 1, 1})), bytes({1, 2, 2, 3}));
}

TEST(decoding_stream, tiff_predictor)
{
    // TIFF rows carry no type byte, so the output is as long as the input. Sums wrap and restart
    // with each row: 20, then 20 + 255 gives 19, then 19 + 2 = 21. BitsPerComponent counts as 8
    // when absent; with 4 or 16 the bytes pass through, as they do for Predictor 1 and 3.
    run_flate_cases({
        {"gray, partial last row", params({{"Predictor", 2}, {"Columns", 3}}),
         bytes({10, 1, 1, 20, 255, 2, 5, 5}), bytes({10, 11, 12, 20, 19, 21, 5, 10})},
        {"RGB adds the same component of the pixel before",
         params({{"Predictor", 2}, {"Colors", 3}, {"Columns", 2}, {"BitsPerComponent", 8}}),
         bytes({10, 20, 30, 1, 2, 3, 100, 100, 100, 156, 0, 1, 7, 8, 9, 1}),
         bytes({10, 20, 30, 11, 22, 33, 100, 100, 100, 0, 100, 101, 7, 8, 9, 8})},
        {"4 bits per component unchanged",
         params({{"Predictor", 2}, {"Columns", 3}, {"BitsPerComponent", 4}}),
         bytes({10, 1, 1, 20}), bytes({10, 1, 1, 20})},
        {"16 bits per component unchanged",
         params({{"Predictor", 2}, {"Columns", 3}, {"BitsPerComponent", 16}}),
         bytes({10, 1, 1, 20}), bytes({10, 1, 1, 20})},
        {"Predictor 1 unchanged", params({{"Predictor", 1}, {"Columns", 3}}), bytes({10, 1, 1, 20}),
         bytes({10, 1, 1, 20})},
        {"Predictor 3 unchanged", params({{"Predictor", 3}, {"Columns", 3}}), bytes({10, 1, 1, 20}),
         bytes({10, 1, 1, 20})},
        {"indirect DecodeParms ignored", indirect_ref(5, 0), bytes({10, 1, 1, 20}),
         bytes({10, 1, 1, 20})},
    });
}

// A PNG-style encoder with the row types cycling, to check a real image
// layout against its source pixels.
std::string png_encode(const std::string& pixels, std::size_t row_bytes, std::size_t bpp)
{
    // Goes through unsigned char because a plain char may be signed, and negative values would
    // spoil the averages and the Paeth distances.
    auto at = [&](std::size_t row, std::size_t i) -> int {
        return static_cast<unsigned char>(pixels[row * row_bytes + i]);
    };
    std::string out;
    // Rounds down, so `pixels` must hold whole rows; a remainder would be left out of the
    // encoding.
    const std::size_t rows = pixels.size() / row_bytes;
    for (std::size_t y = 0; y < rows; ++y) {
        // Row 0 gets type 0, so the types that look at the row above are first used where there is
        // one. The first-row cases are in png_row_types.
        const int type = static_cast<int>(y % 5);
        out.push_back(static_cast<char>(type));
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int x = at(y, i);
            // Neighbours come from the source pixels, not from the bytes written so far, because
            // the decoder predicts from finished pixels. Those outside the image count as 0.
            const int a = i >= bpp ? at(y, i - bpp) : 0;
            const int b = y > 0 ? at(y - 1, i) : 0;
            const int c = (y > 0 && i >= bpp) ? at(y - 1, i - bpp) : 0;
            int predicted = 0;
            switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // The order of the comparisons settles ties, a before b before c. The decoder has
                // to settle them alike, or the pixels drift apart from there on.
                predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default: break;
            }
            // The difference is kept modulo 256: x = 3 with a prediction of 10 is stored as 249,
            // and 249 + 10 wraps back to 3.
            out.push_back(static_cast<char>((x - predicted) & 0xff));
        }
    }
    return out;
}

std::string test_image(std::size_t size)
{
    std::string pixels(size, '\0');
    // A fixed start value gives the same image on every run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned 32-bit arithmetic wraps by definition. The noise is taken from bits 16 to 23
        // because the low bits of such a generator repeat after few steps. Of every 97 bytes the
        // first 50 rise by one every 3 bytes and the other 47 are noise.
        state = state * 1103515245u + 12345u;
        // Smooth areas and noise, so that every predictor path is exercised.
        pixels[i] = static_cast<char>(i % 97 < 50 ? (i / 3) & 0xff : (state >> 16) & 0xff);
    }
    return pixels;
}

TEST(decoding_stream, rgb_image_with_png_predictor)
{
    // Rows of 111 bytes do not line up with any internal buffer size, and the
    // image is larger than them, so row state must survive every read.
    const std::size_t width = 37, height = 400, bpp = 3;
    const std::string pixels = test_image(width * height * bpp);
    dictionary parms = params({{"Predictor", 15}, {"Colors", 3}, {"BitsPerComponent", 8},
                               {"Columns", static_cast<int>(width)}});
    // The row and pixel sizes given to the encoder must agree with `parms`: 37 columns of 3
    // one-byte components make 111 bytes per row and 3 per pixel.
    const stream s = make_stream(flate(parms), orv::test::deflate(png_encode(pixels, width * bpp, bpp)));
    expect_decodes_to(s, pixels);
    // A read of 4096 bytes covers 36 rows and 100 bytes of the next, so reads end within rows.
    EXPECT_EQ(pixels, read_in_chunks(s, 4096));
}

TEST(decoding_stream, wide_rows_beyond_the_buffers)
{
    // One row is 30000 * 3 = 90000 bytes, so the row above has to be kept over a distance longer
    // than 64 KiB. With reads of 1000 bytes, 90 of them go into a single row.
    const std::size_t width = 30000, height = 5, bpp = 3;
    const std::string pixels = test_image(width * height * bpp);
    dictionary parms = params({{"Predictor", 15}, {"Colors", 3}, {"Columns", static_cast<int>(width)}});
    const stream s = make_stream(flate(parms), orv::test::deflate(png_encode(pixels, width * bpp, bpp)));
    EXPECT_EQ(pixels, decoded(s));
    EXPECT_EQ(pixels, read_in_chunks(s, 1000));
}

// ---------------------------------------------------------------------------

struct refused_case
{
    const char* label;
    dictionary parms;
    // Compared as a whole with what(), so rewording the message in the decoder breaks these cases.
    const char* message;
};

TEST(decoding_stream, impossible_rows_are_refused)
{
    const char* invalid = "Invalid predictor parameters.";
    const char* too_large = "Unsupported predictor row size.";
    // Each value is checked by itself: Colors -3 and Columns -1 multiply to a positive size and
    // are still invalid. Positive values that make too long a row get the other message. With all
    // three at 2147483647 the product is near 2 to the power of 93, so it must not be allowed to
    // wrap a 64-bit integer into an acceptable size.
    const refused_case cases[] = {
        {"Columns 0", params({{"Predictor", 12}, {"Columns", 0}}), invalid},
        {"Columns -1", params({{"Predictor", 12}, {"Columns", -1}}), invalid},
        {"Colors 0", params({{"Predictor", 15}, {"Colors", 0}}), invalid},
        {"Colors -3, Columns -1", params({{"Predictor", 15}, {"Colors", -3}, {"Columns", -1}}), invalid},
        {"BitsPerComponent 0", params({{"Predictor", 15}, {"BitsPerComponent", 0}}), invalid},
        {"TIFF Columns 0", params({{"Predictor", 2}, {"Columns", 0}}), invalid},
        {"TIFF Colors -1", params({{"Predictor", 2}, {"Colors", -1}}), invalid},
        {"huge Columns", params({{"Predictor", 12}, {"Columns", 2147483647}}), too_large},
        {"huge everything",
         params({{"Predictor", 12}, {"Columns", 2147483647}, {"Colors", 2147483647},
                 {"BitsPerComponent", 2147483647}}),
         too_large},
        {"huge TIFF row", params({{"Predictor", 2}, {"Columns", 2147483647}, {"Colors", 4}}),
         too_large},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.label);
        // The data is sound, so a failure can come from the parameters alone.
        const stream s = make_stream(flate(c.parms), orv::test::deflate("abc"));
        try {
            // The refusal has to come while the stream is being built, before anything is read
            // from it. ADD_FAILURE does not leave the test, so decode_stream is checked as well.
            make_decoding_stream(s);
            ADD_FAILURE() << "make_decoding_stream accepted it";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        std::string out;
        try {
            decode_stream(s, out);
            ADD_FAILURE() << "decode_stream accepted it";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

TEST(decoding_stream, refusals_are_pdf_errors)
{
    std::string out;
    // Empty data is itself an error for FlateDecode, as damaged_cases shows, so the expected type
    // also proves that the parameters are checked before the data is inflated.
    EXPECT_THROW(decode_stream(make_stream(flate(params({{"Predictor", 12}, {"Columns", 0}})), ""), out),
                 orv::pdf::invalid_pdf);
    // 1 << 30 columns are a valid positive count but too long a row, hence unsupported_pdf rather
    // than invalid_pdf.
    EXPECT_THROW(make_decoding_stream(
                     make_stream(flate(params({{"Predictor", 12}, {"Columns", 1 << 30}})), "")),
                 orv::pdf::unsupported_pdf);
}

TEST(decoding_stream, tiff_parameters_unchecked_when_not_applied)
{
    // Predictor 2 with 4-bit components is left alone, so its Columns do not matter.
    run_flate_cases({
        {"BitsPerComponent 4, Columns 0",
         params({{"Predictor", 2}, {"BitsPerComponent", 4}, {"Columns", 0}}), "abc", "abc"},
        {"Predictor 1, Columns 0", params({{"Predictor", 1}, {"Columns", 0}}), "abc", "abc"},
    });
}

// ---------------------------------------------------------------------------

struct damaged_case
{
    const char* label;
    std::string data;
};

// Packed by damaged_cases and compared with the bytes that arrive before a failure, so both must
// use this same text.
const std::string damaged_plain = std::string(20000, 'x') + "tail";

std::vector<damaged_case> damaged_cases()
{
    const std::string packed = orv::test::deflate(damaged_plain);
    std::string bad_check = packed;
    // The last byte belongs to the Adler-32 at the end of a zlib stream. All the data before it
    // inflates correctly, and the stream must fail all the same.
    bad_check[bad_check.size() - 1] ^= 0x55;
    // A zlib header read as a big-endian number must be a multiple of 31; 0x7800 is 30720, which
    // leaves 30. Cutting 4 bytes off the end removes exactly the checksum.
    return {
        {"not zlib at all", "this is no zlib data"},
        {"wrong header check", bytes({0x78, 0x00, 1, 2, 3, 4})},
        {"cut short", packed.substr(0, packed.size() / 2)},
        {"cut before the Adler-32", packed.substr(0, packed.size() - 4)},
        {"wrong Adler-32", bad_check},
        {"empty", ""},
    };
}

TEST(decoding_stream, damaged_flate_data_throws_from_decode_stream)
{
    for (const damaged_case& c : damaged_cases()) {
        SCOPED_TRACE(c.label);
        const stream s = make_stream(flate(dictionary()), c.data);
        // Must survive the failure: the output is replaced once decoding has succeeded, not while
        // it is going on.
        std::string out = "kept";
        try {
            decode_stream(s, out);
            ADD_FAILURE() << "no exception";
        } catch (const boost::iostreams::zlib_error& e) {
            // find gives 0 when the text stands at the very start of the message.
            EXPECT_EQ(0, std::string(e.what()).find("zlib error")) << e.what();
        }
        EXPECT_EQ("kept", out);
    }
}

TEST(decoding_stream, damaged_flate_data_fails_the_decoding_stream)
{
    for (const damaged_case& c : damaged_cases()) {
        SCOPED_TRACE(c.label);
        const stream s = make_stream(flate(dictionary()), c.data);
        std::string read;
        // An istream catches what its buffer throws and sets badbit, and it rethrows only if
        // exceptions() asks for that. Damage therefore shows in the stream's state, which a caller
        // has to check.
        EXPECT_NO_THROW(read = read_bytewise(s));
        EXPECT_NO_THROW(read_in_chunks(s, 4096));
        std::unique_ptr<std::istream> in = make_decoding_stream(s);
        int number = 0;
        // Reading a number either runs into the damage or meets an 'x'. Both leave the stream
        // failed, and get() on a failed stream gives eof without reading on.
        EXPECT_NO_THROW(*in >> number);
        EXPECT_NO_THROW(in->get());
        EXPECT_FALSE(in->good());
        EXPECT_EQ(std::char_traits<char>::eof(), in->get());
        // Whatever arrived before the damage is a prefix of the real data.
        EXPECT_EQ(0, damaged_plain.compare(0, read.size(), read)) << read.size();
    }
}

TEST(decoding_stream, bytes_after_the_zlib_stream_are_ignored)
{
    const std::string plain = "1 0 obj\n<< >>\nendobj\n";
    const std::string packed = orv::test::deflate(plain);
    const stream s = make_stream(flate(dictionary()), packed + "\r\nendstream garbage");
    expect_decodes_to(s, plain);
    // Decoding stops at the end of the first zlib stream, so a second valid one is not appended.
    const stream twice = make_stream(flate(dictionary()), packed + packed);
    expect_decodes_to(twice, plain);
}

TEST(decoding_stream, formatted_reads_of_a_decoding_stream)
{
    // How cross-reference and object streams are read.
    const stream s = make_stream(flate(dictionary()), orv::test::deflate("12 0 13 57"));
    std::unique_ptr<std::istream> in = make_decoding_stream(s);
    int a = 0, b = 0, c = 0, d = 0;
    *in >> a >> b >> c >> d;
    EXPECT_EQ(12, a);
    EXPECT_EQ(0, b);
    EXPECT_EQ(13, c);
    // The end of the data is what ends this number; reaching it sets eofbit but the value still
    // counts.
    EXPECT_EQ(57, d);
}

TEST(decoding_stream, reads_the_data_in_place)
{
    // The decoding stream reads the stream's own bytes: a change made after
    // building it is seen.
    std::string bytes = "abc";
    stream s;
    // A view holds no copy, so `bytes`, which hides the helper of that name here, has to outlive
    // both `s` and `in`.
    s.data = orv::pdf::raw_bytes::view(bytes.data(), bytes.size());
    std::unique_ptr<std::istream> in = make_decoding_stream(s);
    // Seen in the result only if building the stream read nothing ahead. Overwriting one character
    // keeps the string's storage where it is, so the view stays valid.
    bytes[0] = 'X';
    std::string out;
    std::getline(*in, out);
    EXPECT_EQ("Xbc", out);
}

} // namespace
