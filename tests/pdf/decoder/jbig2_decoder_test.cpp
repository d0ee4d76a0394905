/*
 * Tests the JBIG2 decoder by coding known random pictures with the test encoder, joining the
 * segments into a stream, decoding that and comparing the packed rows. The arithmetic coder is
 * checked first against a published sequence, in both directions, because the later tests rest on
 * the encoder being right. Region, page and text tests then draw the expected result pixel by
 * pixel with plain loops, so that the decoder is measured against simpler code. The last tests
 * feed damaged, oversized and random data and look at which error comes out.
 */
#include "pdf/decoder/jbig2_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/decoder/jbig2/mq_decoder.hpp"
#include "pdf/decoder/jbig2_encoder.hpp"
#include "pdf/exceptions.hpp"

using namespace orv::test::jbig2;
using orv::pdf::decoder::decode_jbig2;

namespace {

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Tests without shared segments pass an empty globals string. Errors leave as exceptions, which
// the error tests catch around this call.
std::vector<unsigned char> decode(const std::string& stream, const std::string& globals, std::uint32_t width,
                                  std::uint32_t height)
{
    std::vector<unsigned char> out;
    decode_jbig2(bytes_of(stream), stream.size(), bytes_of(globals), globals.size(), width, height, out);
    return out;
}

// The rows a picture should come out as: PDF's sense (0 black), white past
// the picture; the bits past `width` in a row's last byte are not compared.
std::vector<unsigned char> rows_of(const picture& p, std::uint32_t width, std::uint32_t height)
{
    const std::size_t stride = (width + 7) / 8;
    std::vector<unsigned char> out(stride * height, 0xff);
    // The loops cover the requested size, not the picture's, so get is also asked for pixels
    // outside the picture and must answer 0 there for the rest to stay white. A black pixel clears
    // its bit, leftmost pixel highest: x = 10 clears 0x20 in byte 1.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (p.get(static_cast<int>(x), static_cast<int>(y)))
                out[y * stride + x / 8] &= static_cast<unsigned char>(~(0x80u >> (x % 8)));
    return out;
}

// Sets the unused low bits of each row's last byte to 1, in place, so that two buffers can be
// compared as whole bytes. With a width of 13 a row takes two bytes and 0xff >> 5 = 0x07 covers
// the three spare bits.
void mask_padding(std::vector<unsigned char>& rows, std::uint32_t width, std::uint32_t height)
{
    const std::size_t stride = (width + 7) / 8;
    // A full last byte has no padding. Without this return the shift would be 0 and the mask 0xff
    // would wipe out eight real pixels in each row.
    if (width % 8 == 0)
        return;
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y * stride + stride - 1] |= static_cast<unsigned char>(0xffu >> (width % 8));
}

void expect_picture(const std::vector<unsigned char>& got, const picture& want, std::uint32_t width,
                    std::uint32_t height)
{
    std::vector<unsigned char> g = got;
    std::vector<unsigned char> w = rows_of(want, width, height);
    mask_padding(g, width, height);
    mask_padding(w, width, height);
    // This must stop the helper on a mismatch, as std::mismatch below walks the second vector for
    // the length of the first.
    ASSERT_EQ(g.size(), w.size());
    EXPECT_TRUE(g == w) << "first differing byte at "
                        << std::mismatch(g.begin(), g.end(), w.begin()).first - g.begin();
}

// Text with black runs, rows repeated now and then, so that every
// context and the repeated-row prediction all come up.
picture sample(int width, int height, unsigned seed)
{
    // The picture follows from the seed, so a failing case can be run again with the same pixels.
    std::mt19937 random(seed);
    picture p(width, height);
    for (int y = 0; y < height; ++y) {
        // About one row in four copies the one above, which is what the repeated-row prediction
        // looks for. Row 0 has nothing above it to copy.
        if (y > 0 && random() % 4 == 0) {
            for (int x = 0; x < width; ++x)
                p.set(x, y, p.get(x, y - 1));
            continue;
        }
        int colour = 0;
        for (int x = 0; x < width; ++x) {
            if (random() % 5 == 0)
                colour ^= 1;
            // Three parts are combined: the colour of the current run, a stray flip about once in
            // 17 pixels, and, half of the time, the pixel above, which ties neighbouring rows
            // together. In row 0 this reads row -1, so get has to accept coordinates outside the
            // picture.
            p.set(x, y, colour ^ (random() % 17 == 0 ? 1 : 0) ^ (p.get(x, y - 1) & (random() % 2)));
        }
    }
    return p;
}

std::string end_of_page(std::uint32_t number) { return segment(number, 49, ""); }

// Builds the smallest complete stream: page information (type 48) with the picture's own size, one
// immediate generic region (type 38) and the end of the page (type 49), numbered 0 to 2.
std::string generic_page(const picture& p, int t, bool tpgdon, const signed char* at)
{
    return segment(0, 48, page_info(p.width, p.height)) + segment(1, 38, generic_region_data(p, t, tpgdon, at)) +
           end_of_page(2);
}

// Standard positions of the adaptive template pixels, as x, y pairs relative to the pixel being
// coded. Template 0 uses four pairs and the others one, so the rest of their rows is filled with
// zeros that are not used.
const signed char nominal_at[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};

} // namespace

// The coder's published test sequence: these 256 bits, all coded in one
// context, give these 30 bytes.
TEST(Jbig2MqCoder, CodesThePublishedSequence)
{
    const std::vector<unsigned char> plain = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                                              0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                                              0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
    const std::vector<unsigned char> coded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                              0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                              0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
    orv::pdf::decoder::jbig2::mq_decoder decoder(coded.data(), coded.size());
    orv::pdf::decoder::jbig2::mq_context cx = 0;
    std::vector<unsigned char> decoded;
    for (unsigned char byte : plain) {
        (void)byte;
        // Bits are gathered highest first. The context is shared by all 256 of them and must not
        // be reset between bytes, because its adapted state is part of what the sequence checks.
        unsigned v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 1 | static_cast<unsigned>(decoder.decode(cx));
        decoded.push_back(static_cast<unsigned char>(v));
    }
    EXPECT_EQ(decoded, plain);

    // The encoder has to give the published bytes too. Otherwise encoder and decoder could share a
    // mistake and still agree with each other in the tests below. The match includes the closing
    // FF AC, so finish writes the end marker itself.
    mq_encoder encoder;
    unsigned char ecx = 0;
    for (unsigned char byte : plain)
        for (int i = 7; i >= 0; --i)
            encoder.encode(ecx, byte >> i & 1);
    const std::string out = encoder.finish();
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end()), coded);
}

// Every range of the integer coding, both signs, the out-of-band value,
// and symbol numbers, through one coder as a region interleaves them.
TEST(Jbig2MqCoder, DecodesIntegersAndSymbolNumbers)
{
    // The values sit on both sides of the limits between the code's ranges: 3 and 4, 19 and 20, 83
    // and 84, 339 and 340, 4435 and 4436. The last range adds 32 bits to 4436, so its largest
    // value is 4294967295 + 4436, which needs a 64-bit integer.
    const std::vector<std::int64_t> values = {0,    1,     3,     4,     19,   20,     83,        84,
                                              339,  340,   4435,  4436,  -1,   -4,     -20,       -4436,
                                              70000, -70000, 4294967295LL + 4436, -(4294967295LL + 4436)};
    mq_encoder mq;
    integer_encoder ints;
    // Five bits hold symbol numbers 0 to 31, hence the i % 32 below.
    symbol_id_encoder ids(5);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ints.encode(mq, values[i]);
        ids.encode(mq, static_cast<std::uint32_t>(i % 32));
        if (i % 3 == 0)
            ints.encode_oob(mq);
    }
    const std::string data = mq.finish();
    orv::pdf::decoder::jbig2::mq_decoder decoder(bytes_of(data), data.size());
    orv::pdf::decoder::jbig2::integer_decoder int_decoder;
    orv::pdf::decoder::jbig2::symbol_id_decoder id_decoder(5);
    // Decoding has to replay the encoding order exactly: integer, symbol number, then an
    // out-of-band value after every third integer, starting with the first. All of them share one
    // coder, so one value read out of turn would spoil everything after it. For the out-of-band
    // value decode returns false.
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::int64_t v = 0;
        ASSERT_TRUE(int_decoder.decode(decoder, v));
        EXPECT_EQ(v, values[i]);
        EXPECT_EQ(id_decoder.decode(decoder), i % 32);
        if (i % 3 == 0)
            EXPECT_FALSE(int_decoder.decode(decoder, v));
    }
}

// The length is the base 2 logarithm of the symbol count, rounded up: 256 symbols fit in 8 bits,
// and one more needs 9. With one symbol or none there is nothing to tell apart and the length is
// 0.
TEST(Jbig2MqCoder, SymbolCodeLength)
{
    using orv::pdf::decoder::jbig2::symbol_code_length;
    EXPECT_EQ(symbol_code_length(0), 0u);
    EXPECT_EQ(symbol_code_length(1), 0u);
    EXPECT_EQ(symbol_code_length(2), 1u);
    EXPECT_EQ(symbol_code_length(3), 2u);
    EXPECT_EQ(symbol_code_length(256), 8u);
    EXPECT_EQ(symbol_code_length(257), 9u);
}

TEST(Jbig2GenericRegion, DecodesEveryTemplate)
{
    // One picture to code and the coding choices for it. When `at` is not empty it must hold a
    // pair for each adaptive pixel of the template: eight values for template 0, two for the
    // others.
    struct generic_case
    {
        int t;
        bool tpgdon;
        std::vector<signed char> at; // empty: the nominal pixels
        int width;
        int height;
    };
    // Besides the nominal positions, the adaptive pixels are moved to the ends of their range
    // (-128 and 127 across, 16 rows up) and onto the current row, where x must be negative since
    // just the pixels to the left are known by then. Sizes include a single pixel, a single
    // column, a single row, and widths that do and do not fill whole bytes.
    const std::vector<generic_case> cases = {
        {0, false, {}, 67, 40},
        {0, true, {}, 67, 40},
        {0, false, {-1, -1, -4, -2, 5, -1, -3, 0}, 33, 21},
        {0, true, {-128, -3, 127, -1, 0, -16, -2, -2}, 40, 30},
        {1, false, {}, 50, 20},
        {1, true, {-5, -3}, 9, 33},
        {2, false, {}, 17, 17},
        {2, true, {4, -2}, 64, 8},
        {3, false, {}, 31, 25},
        {3, true, {-7, 0}, 31, 25},
        {0, false, {}, 1, 1},
        {0, true, {}, 1, 50},
        {2, true, {}, 200, 1},
    };
    unsigned seed = 1;
    for (const generic_case& c : cases) {
        SCOPED_TRACE("template " + std::to_string(c.t) + (c.tpgdon ? " with" : " without") +
                     " prediction, " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const picture p = sample(c.width, c.height, seed++);
        const signed char* at = c.at.empty() ? nominal_at[c.t] : c.at.data();
        expect_picture(decode(generic_page(p, c.t, c.tpgdon, at), "", c.width, c.height), p, c.width, c.height);
    }
}

// The output has the size the caller asks for: the page cut off, or
// padded white, whatever the page says.
TEST(Jbig2Page, OutputHasTheCallersSize)
{
    const picture p = sample(20, 10, 7);
    const std::string stream = generic_page(p, 0, false, nominal_at[0]);
    // The page is 20 x 10 throughout: 13 x 4 and 8 x 1 cut it in both directions, and 37 x 25 adds
    // white on the right and below.
    for (const auto& size : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{20, 10}, {13, 4}, {37, 25}, {8, 1}})
        expect_picture(decode(stream, "", size.first, size.second), p, size.first, size.second);
}

TEST(Jbig2Page, CombinesRegionsWithEachOperator)
{
    // Two overlapping regions, the second reaching past the page's edge,
    // on a page of either default pixel.
    const picture a = sample(24, 12, 3);
    const picture b = sample(19, 9, 4);
    for (int default_pixel = 0; default_pixel < 2; ++default_pixel) {
        for (unsigned op = 0; op < 5; ++op) {
            SCOPED_TRACE("default " + std::to_string(default_pixel) + ", operator " + std::to_string(op));
            picture want(30, 16, default_pixel);
            // A plain model of composing a region: operators 0 to 4 are OR, AND, XOR, XNOR and
            // replace. Only the right and bottom edges are tested, because the offsets used here
            // are not negative.
            auto draw = [&](const picture& r, int x0, int y0, unsigned o) {
                for (int y = 0; y < r.height; ++y)
                    for (int x = 0; x < r.width; ++x) {
                        if (x + x0 >= want.width || y + y0 >= want.height)
                            continue;
                        const int d = want.get(x + x0, y + y0), s = r.get(x, y);
                        const int v = o == 0 ? d | s : o == 1 ? d & s : o == 2 ? d ^ s : o == 3 ? !(d ^ s) : s;
                        want.set(x + x0, y + y0, v);
                    }
            };
            draw(a, 3, 2, op);
            // The second region covers columns 13 to 31 and rows 9 to 17, so its last two columns
            // and rows fall off the 30 x 16 page. It overlaps the first in columns 13 to 26 and
            // rows 9 to 13, where the order of drawing counts for replace.
            draw(b, 13, 9, op);
            // The regions' own operators apply where the page says they may.
            const unsigned flags = default_pixel << 2 | 0x40;
            const std::string stream = segment(0, 48, page_info(30, 16, flags)) +
                                       segment(1, 38, generic_region_data(a, 0, false, nominal_at[0], 3, 2, op)) +
                                       segment(2, 39, generic_region_data(b, 1, true, nominal_at[1], 13, 9, op)) +
                                       end_of_page(3);
            expect_picture(decode(stream, "", 30, 16), want, 30, 16);
        }
    }
}

TEST(Jbig2Page, UsesThePageOperatorUnlessRegionsMayOverrideIt)
{
    const picture a = sample(16, 8, 11);
    // Page: default pixel 1, default operator XOR, not overridden; the
    // region asks for OR, which the page does not allow.
    const std::string stream = segment(0, 48, page_info(16, 8, 1 << 2 | 2 << 3)) +
                               segment(1, 38, generic_region_data(a, 0, false, nominal_at[0], 0, 0, 0)) +
                               end_of_page(2);
    // XOR with a black page inverts the region. Had the region's OR been used, the whole page
    // would have stayed black, so the two outcomes cannot be confused.
    picture want(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            want.set(x, y, !a.get(x, y));
    expect_picture(decode(stream, "", 16, 8), want, 16, 8);
}

// A page of unknown height grows with its stripes; a region of unknown
// length ends at its coder's marker, and its row count cuts it short.
TEST(Jbig2Page, StripedPageOfUnknownHeight)
{
    const picture top = sample(21, 6, 21);
    const picture bottom = sample(21, 9, 22);
    std::string second = generic_region_data(bottom, 0, true, nominal_at[0], 0, 6);
    put32(second, 7); // rows, of the 9 coded
    // Height 0xffffffff means unknown, and 0x8000 | 16 marks the page as striped with stripes of
    // at most 16 rows. Each end-of-stripe segment (type 50) gives the stripe's last row: 5, then
    // 16, which makes the page 17 rows high. The strings need an explicit length because they
    // begin with zero bytes.
    const std::string stream = segment(0, 48, page_info(21, 0xffffffff, 0, 0x8000 | 16)) +
                               segment(1, 38, generic_region_data(top, 0, false, nominal_at[0], 0, 0)) +
                               segment(2, 50, std::string("\0\0\0\5", 4)) +
                               segment(3, 38, second, {}, 1, 0xffffffff) +
                               segment(4, 50, std::string("\0\0\0\x10", 4)) + end_of_page(5);
    // Rows 0 to 5 come from the first region and 6 to 12 from the second, whose last two coded
    // rows are dropped. Rows 13 to 16 keep the page's white, and the output adds three more white
    // rows to reach 20.
    picture want(21, 17);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 21; ++x)
            want.set(x, y, top.get(x, y));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 21; ++x)
            want.set(x, y + 6, bottom.get(x, y));
    expect_picture(decode(stream, "", 21, 20), want, 21, 20);
}

// Segments this decoder has no use for are skipped by their length, and
// nothing after the end of the page is read.
TEST(Jbig2Page, SkipsUnknownSegmentsAndStopsAtTheEnd)
{
    const picture p = sample(12, 12, 5);
    // The text after the end of the page is longer than a short segment header, so a decoder that
    // read on would take it for one instead of simply running out of bytes.
    const std::string stream = segment(0, 48, page_info(12, 12)) + segment(1, 62, "extension data") +
                               segment(2, 53, "table") + segment(3, 38, generic_region_data(p, 2, false, nominal_at[2])) +
                               end_of_page(4) + "whatever follows";
    expect_picture(decode(stream, "", 12, 12), p, 12, 12);
}

// The long form of the referred-to count, four-byte page numbers and
// two-byte segment numbers are read as such.
TEST(Jbig2Page, ReadsLongHeaderForms)
{
    const picture p = sample(9, 5, 9);
    std::string header;
    // Referred-to numbers take one byte up to segment number 256 and two bytes from there, so 300
    // is what makes the put16 calls below right. The 0x40 added to the type announces the
    // four-byte page number.
    put32(header, 300);
    header.push_back(static_cast<char>(38 | 0x40));
    put32(header, 0xe0000005); // long form, five segments referred to
    // The long form has one retention bit for the segment itself and one for each it refers to:
    // six bits here, which fit in one byte.
    header.push_back(0);       // retention bits
    for (std::uint32_t r : {1u, 2u, 3u, 4u, 5u})
        put16(header, r);
    put32(header, 1); // page
    const std::string data = generic_region_data(p, 3, false, nominal_at[3]);
    put32(header, static_cast<std::uint32_t>(data.size()));
    std::string stream = segment(0, 48, page_info(9, 5));
    // The segments referred to have to exist, even though the region takes nothing from them; the
    // error tests show a missing one being refused.
    for (std::uint32_t n = 1; n <= 5; ++n)
        stream += segment(n, 62, "");
    stream += header + data;
    expect_picture(decode(stream, "", 9, 5), p, 9, 5);
}

namespace {

// A symbol dictionary of `symbols`, generically coded in template 0, all
// exported, in the order given (heights must not decrease).
std::string dictionary_data(const std::vector<picture>& symbols)
{
    // The adaptive contexts start fresh for a dictionary and are then carried from symbol to
    // symbol, so the symbols must be decoded in the order they were coded.
    std::vector<unsigned char> cx = generic_contexts(0);
    return generic_dictionary_data(symbols, cx);
}

// `id` is an index into the symbols the text region can see. The position may lie partly outside
// the region, in which case the symbol is clipped.
struct instance
{
    std::uint32_t id;
    int x; // the symbol's top left pixel in the region
    int y;
};

// The coding choices of one text region. `ds_offset` is stored in five bits with a sign, so it
// must lie between -16 and 15.
struct text_case
{
    const char* name;
    unsigned corner; // 0 bottom left, 1 top left, 2 bottom right, 3 top right
    bool transposed;
    unsigned log_strips;
    int ds_offset;
    unsigned op; // 0 OR, 1 AND, 2 XOR, 3 XNOR
    int default_pixel;
};

// A text region placing `instances`: what its coded values must be for a
// decoder to put each symbol where it is asked for.
std::string text_region_data(const text_case& c, const std::vector<picture>& symbols,
                             const std::vector<instance>& instances, int width, int height)
{
    std::string s = region_info(width, height, 0, 0);
    // Bits 0 and 1 stay clear, which selects arithmetic coding without refinement. The mask turns
    // a negative offset into five-bit two's complement: -3 becomes 0x1d and -16 becomes 0x10.
    put16(s, c.log_strips << 2 | c.corner << 4 | (c.transposed ? 0x40 : 0) | c.op << 7 | c.default_pixel << 9 |
                 (static_cast<unsigned>(c.ds_offset) & 0x1f) << 10);
    put32(s, static_cast<std::uint32_t>(instances.size()));
    const bool right = c.corner == 2 || c.corner == 3;
    const bool bottom = c.corner == 0 || c.corner == 2;
    const int strips = 1 << c.log_strips;
    // An instance in the region's own coordinates: S runs along the text and T across it. `strip`
    // is a multiple of the strip height, and `t_offset` is what remains, from 0 to strip height -
    // 1.
    struct coded
    {
        int strip, t_offset, s_start, s_end;
        std::uint32_t id;
    };
    std::vector<coded> all;
    for (const instance& i : instances) {
        const picture& p = symbols[i.id];
        int t, s0, s1;
        // T is measured at the reference corner, but S is not: whichever corner is used, the coded
        // S is the symbol's near edge and the running position ends at its far edge. Transposing
        // swaps the axes. In the "transposed bottom right" case the 9 x 7 symbol at (11, 0) has T
        // = 11 + 9 - 1 = 19 and S from 0 to 6; with strips of 2 that is strip 18, offset 1.
        if (!c.transposed) {
            t = bottom ? i.y + p.height - 1 : i.y;
            s0 = i.x;
            s1 = i.x + p.width - 1;
        } else {
            t = right ? i.x + p.width - 1 : i.x;
            s0 = i.y;
            s1 = i.y + p.height - 1;
        }
        // Rounds down for negative T as well, where plain division would round towards zero. With
        // strips of 4, T = -3 gives strip -4 and offset 1; plain division would give strip 0 and
        // offset -3, which the in-strip field cannot hold.
        const int strip = (t >= 0 ? t / strips : -((-t + strips - 1) / strips)) * strips;
        all.push_back({strip, t - strip, s0, s1, i.id});
    }
    // Strips are coded from top to bottom, each once, so instances of the same strip have to stand
    // together. The stable sort keeps the listed order within a strip.
    std::stable_sort(all.begin(), all.end(), [](const coded& a, const coded& b) { return a.strip < b.strip; });
    mq_encoder mq;
    // Each kind of value adapts its own contexts, while all of them go through the one coder `mq`.
    integer_encoder dt, fs, ds, it, ri;
    symbol_id_encoder id(orv::pdf::decoder::jbig2::symbol_code_length(symbols.size()));
    dt.encode(mq, 0);
    int strip_t = 0, first_s = 0;
    for (std::size_t i = 0; i < all.size();) {
        // The distance between strips is coded in units of the strip height. The division is exact
        // because both values are multiples of it.
        dt.encode(mq, (all[i].strip - strip_t) / strips);
        strip_t = all[i].strip;
        int end = 0;
        // The first symbol of a strip is placed relative to the first symbol of the strip before,
        // so `first_s` outlives the loop. Later ones are placed relative to the far edge of their
        // predecessor, less the offset that the decoder adds back. In the "offset 15" case the
        // symbols at x = 1 (3 wide) and x = 5 share a strip, which codes 5 - 3 - 15 = -13.
        for (bool first = true; i < all.size() && all[i].strip == strip_t; ++i, first = false) {
            if (first) {
                fs.encode(mq, all[i].s_start - first_s);
                first_s = all[i].s_start;
            } else {
                ds.encode(mq, all[i].s_start - end - c.ds_offset);
            }
            // With strips one row high the offset can only be 0, and the format leaves it out.
            if (strips > 1)
                it.encode(mq, all[i].t_offset);
            id.encode(mq, all[i].id);
            end = all[i].s_end;
        }
        // The out-of-band value ends the strip; without it the decoder would read the next strip's
        // distance as another symbol position.
        ds.encode_oob(mq);
    }
    return s + mq.finish();
}

} // namespace

TEST(Jbig2Text, PlacesSymbolsFromADictionary)
{
    // The heights 4, 4, 7, 7 and 12 do not decrease, as dictionary_data needs.
    std::vector<picture> symbols = {sample(3, 4, 31), sample(5, 4, 32), sample(1, 7, 33), sample(9, 7, 34),
                                    sample(12, 12, 35)};
    symbols[0].set(0, 0, 1); // a corner black, to see where each lands
    // The 12 x 12 symbol at x = -4 is clipped on the left. The one at (30, 20) shares columns 40
    // and 41 with the symbol at (40, 28), so the operators also meet an overlap of two symbols.
    const std::vector<instance> instances = {{0, 1, 1},  {1, 5, 1},   {3, 11, 0}, {2, 22, 3},  {4, -4, 14},
                                             {4, 30, 20}, {1, 40, 28}, {0, 41, 2}, {3, 8, 25}, {2, 0, 30}};
    // AND starts from black because on white it could leave nothing but white.
    const std::vector<text_case> cases = {
        {"top left", 1, false, 0, 0, 0, 0},     {"bottom left", 0, false, 0, 0, 0, 0},
        {"top right", 3, false, 0, 0, 0, 0},    {"bottom right", 2, false, 0, 0, 0, 0},
        {"transposed top left", 1, true, 0, 0, 0, 0},
        {"transposed bottom right", 2, true, 1, 0, 0, 0},
        {"transposed top right", 3, true, 0, -3, 0, 0},
        {"transposed bottom left", 0, true, 2, 5, 0, 0},
        {"strips of 8", 1, false, 3, 0, 0, 0},  {"strips of 2, offset -16", 0, false, 1, -16, 0, 0},
        {"offset 15", 3, false, 0, 15, 0, 0},   {"AND on black", 1, false, 0, 0, 1, 1},
        {"XOR", 1, false, 0, 0, 2, 0},          {"XNOR on black", 1, false, 2, 0, 3, 1},
    };
    const int width = 48, height = 40;
    // The dictionary is associated with page 0, meaning no particular page, and takes number 0.
    // The page's own segments therefore start at 1, and the text region refers back to 0.
    const std::string globals = segment(0, 0, dictionary_data(symbols), {}, 0);
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        picture want(width, height, c.default_pixel);
        // Drawing in listed order is fine although the region is coded strip by strip: with one of
        // these four operators throughout, the result does not depend on the order.
        for (const instance& i : instances) {
            const picture& p = symbols[i.id];
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const int tx = i.x + x, ty = i.y + y;
                    if (tx < 0 || ty < 0 || tx >= width || ty >= height)
                        continue;
                    const int d = want.get(tx, ty), s = p.get(x, y);
                    want.set(tx, ty, c.op == 0 ? d | s : c.op == 1 ? d & s : c.op == 2 ? d ^ s : !(d ^ s));
                }
        }
        const std::string stream = segment(1, 48, page_info(width, height)) +
                                   segment(2, 6, text_region_data(c, symbols, instances, width, height), {0}) +
                                   end_of_page(3);
        expect_picture(decode(stream, globals, width, height), want, width, height);
    }
}

// A dictionary in the page's own stream, exporting some of its symbols
// and of those it takes from another: numbers in the text region follow
// the export order.
TEST(Jbig2Text, ExportsTheSymbolsADictionarySays)
{
    const std::vector<picture> first = {sample(4, 3, 41), sample(6, 3, 42)};
    const std::vector<picture> second_new = {sample(5, 5, 43), sample(7, 6, 44)};
    // The second dictionary: two input symbols, two new ones; it exports
    // input 1 and new 0 (runs: 1 out, 2 in, 1 out).
    std::string d;
    put16(d, 0);
    for (int i = 0; i < 8; ++i)
        d.push_back(static_cast<char>(nominal_at[0][i]));
    put32(d, 2);
    put32(d, 2);
    mq_encoder mq;
    integer_encoder dh, dw, ex;
    std::vector<unsigned char> cx = generic_contexts(0);
    // Symbols are grouped by height, and both sizes are coded as differences. The first group has
    // height 5 and width 5; the second adds 1 for height 6, and its width counts from 0 again,
    // hence 7. An out-of-band width closes each group.
    dh.encode(mq, 5);
    dw.encode(mq, 5);
    encode_generic(mq, cx, second_new[0], 0, false, nominal_at[0]);
    dw.encode_oob(mq);
    dh.encode(mq, 1);
    dw.encode(mq, 7);
    encode_generic(mq, cx, second_new[1], 0, false, nominal_at[0]);
    dw.encode_oob(mq);
    // Runs alternate between left out and exported, beginning with left out, and must add up to
    // the four symbols, inputs before new ones.
    for (int run : {1, 2, 1})
        ex.encode(mq, run);
    d += mq.finish();
    // Export order gives the text region's numbering: 0 is the second input symbol and 1 the first
    // new one.
    const std::vector<picture> exported = {first[1], second_new[0]};
    const std::vector<instance> instances = {{0, 0, 0}, {1, 8, 2}, {1, 1, 6}};
    const text_case c = {"top left", 1, false, 0, 0, 0, 0};
    const std::string stream = segment(0, 48, page_info(20, 12)) + segment(1, 0, dictionary_data(first)) +
                               segment(2, 0, d, {1}) +
                               segment(3, 6, text_region_data(c, exported, instances, 20, 12), {2}) +
                               end_of_page(4);
    picture want(20, 12);
    for (const instance& i : instances)
        for (int y = 0; y < exported[i.id].height; ++y)
            for (int x = 0; x < exported[i.id].width; ++x)
                if (exported[i.id].get(x, y))
                    want.set(i.x + x, i.y + y, 1);
    expect_picture(decode(stream, "", 20, 12), want, 20, 12);
}

TEST(Jbig2Errors, RefusesWhatItCannotDecode)
{
    const picture p = sample(16, 16, 51);
    const std::string page = segment(0, 48, page_info(16, 16));
    const std::string region = generic_region_data(p, 0, false, nominal_at[0]);
    std::string huffman_text = region_info(16, 16, 0, 0);
    // Bit 0 selects Huffman coding. The table choices and an instance count of zero follow, and
    // then the data stops where the symbol code lengths should begin.
    put16(huffman_text, 1);
    put16(huffman_text, 0);
    put32(huffman_text, 0);
    std::string bad_count = page;
    // A complete 11-byte header for segment 1, type 38. The top three bits of 0xa0 hold the
    // referred-to count 5; the short form goes up to 4, and 7 announces the long form.
    bad_count += std::string("\0\0\0\1\x26\xa0\1\0\0\0\0", 11);
    // A stream to be refused, the output size asked for, and the kind and text of the error. Sizes
    // beyond the decoder's limits count as unsupported, malformed data as damaged.
    struct error_case
    {
        const char* name;
        std::string stream;
        std::uint32_t width, height;
        bool unsupported; // else damaged
        const char* message;
    };
    // Several cases differ from a good stream in one point. Dropping the last two bytes of the
    // region takes away the FF AC that a region of unknown length is searched for. The last case
    // codes its text with one symbol but refers to no dictionary, so symbol 0 does not exist for
    // the decoder.
    const std::vector<error_case> cases = {
        {"cut in a header", page.substr(0, 7), 16, 16, false, "JBIG2 data ends early."},
        {"cut in the data", page + segment(1, 38, region).substr(0, 40), 16, 16, false, "JBIG2 data ends early."},
        {"region cut in its fields", page + segment(1, 38, region.substr(0, 20)), 16, 16, false,
         "JBIG2 data ends early."},
        {"no page", segment(0, 38, region), 16, 16, false, "JBIG2 region comes before its page."},
        {"nothing", "", 16, 16, false, "JBIG2 data has no page."},
        {"missing referred segment", page + segment(1, 6, huffman_text, {7}), 16, 16, false,
         "JBIG2 segment refers to a missing segment."},
        {"referred count of 5", bad_count, 16, 16, false, "Invalid JBIG2 referred-to segment count."},
        {"huge page", segment(0, 48, page_info(100000, 100000)), 16, 16, true, "JBIG2 bitmap is too large."},
        {"huge region", page + segment(1, 38, region_info(60000, 60000, 0, 0) + std::string(20, '\0')), 16, 16,
         true, "JBIG2 bitmap is too large."},
        {"huge picture", page, 100000, 100000, true, "JBIG2 picture is too large."},
        {"Huffman text without its symbol codes", page + segment(1, 6, huffman_text), 16, 16, false,
         "JBIG2 data ends early."},
        {"halftone without patterns", page + segment(1, 22, region), 16, 16, false,
         "JBIG2 halftone region refers to no pattern dictionary."},
        {"unknown length elsewhere", page + segment(1, 6, region, {}, 1, 0xffffffff), 16, 16, false,
         "JBIG2 segment has no length."},
        {"unknown length, no marker", page + segment(1, 38, region.substr(0, region.size() - 2), {}, 1, 0xffffffff),
         16, 16, false, "JBIG2 generic region has no end marker."},
        {"text region with no symbols", page + segment(1, 6, text_region_data({"", 1, false, 0, 0, 0, 0}, {picture(1, 1)}, {{0, 0, 0}}, 16, 16)),
         16, 16, false, "JBIG2 text region uses a symbol it does not have."},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.name);
        const refused r = refusal_of([&] { decode(c.stream, "", c.width, c.height); });
        EXPECT_EQ(c.unsupported, r.unsupported);
        EXPECT_EQ(c.message, r.message);
    }
}

// Arbitrary bytes after a valid page header end in one of the two errors
// or in a picture, never in anything else.
TEST(Jbig2Errors, GarbageEndsInAnError)
{
    std::mt19937 random(99);
    const std::string page = segment(0, 48, page_info(64, 64));
    for (int round = 0; round < 300; ++round) {
        std::string data(static_cast<std::size_t>(random() % 200), '\0');
        for (char& ch : data)
            ch = static_cast<char>(random());
        // The types are a symbol dictionary, a text region, two generic regions, a refinement
        // region and an end of stripe, so the random bytes reach several different parsers.
        const unsigned type = std::vector<unsigned>{0, 6, 38, 39, 42, 50}[random() % 6];
        const std::string stream = page + segment(1, type, data, {}, 1, random() % 8 == 0 ? 0xffffffff : -1);
        // Coming back with a picture is accepted, and its pixels are not looked at. An exception
        // of another type is not caught here and fails the test.
        try {
            decode(stream, "", 64, 64);
        } catch (const orv::pdf::invalid_pdf&) {
        } catch (const orv::pdf::unsupported_pdf&) {
        }
    }
}
