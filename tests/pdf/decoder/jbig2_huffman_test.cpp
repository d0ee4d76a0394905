// The JBIG2 decoder's Huffman coding, refinement and reused contexts: code
// tables, Huffman-coded dictionaries and text regions, refinement regions
// and refined symbols, each checked against the picture its writer coded.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/decoder/jbig2/huffman.hpp"
#include "pdf/decoder/jbig2_decoder.hpp"
#include "pdf/exceptions.hpp"
#include "support/jbig2_huffman_writer.hpp"

using namespace orv::test::jbig2;
namespace dec = orv::pdf::decoder;

namespace {

// The page as pixels, 1 black; with `damage`, read tolerantly.
picture page_of(const std::string& stream, const std::string& globals, int width, int height,
                std::string* damage = nullptr)
{
    std::vector<unsigned char> out;
    dec::decode_jbig2(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                      reinterpret_cast<const unsigned char*>(globals.data()), globals.size(),
                      static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), out, damage);
    picture p(width, height);
    const int stride = (width + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.set(x, y, !(out[static_cast<std::size_t>(y * stride + x / 8)] >> (7 - x % 8) & 1));
    return p;
}

::testing::AssertionResult same(const picture& got, const picture& want)
{
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (got.get(x, y) != want.get(x, y))
                return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y << ")";
    return ::testing::AssertionSuccess();
}

picture noise(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.set(x, y, random() % 3 == 0);
    return p;
}

// `p` with a few pixels flipped: what a refinement turns it into.
picture touched(const picture& p, unsigned seed, int grow = 0)
{
    std::mt19937 random(seed);
    picture q(p.width + grow, p.height + grow);
    for (int y = 0; y < q.height; ++y)
        for (int x = 0; x < q.width; ++x)
            q.set(x, y, p.get(x, y) ^ (random() % 7 == 0));
    return q;
}

void draw(picture& page, const picture& p, int x0, int y0)
{
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.get(x, y) && x0 + x < page.width && y0 + y < page.height)
                page.set(x0 + x, y0 + y, 1);
}

std::string page_segment(std::uint32_t number, int width, int height)
{
    return segment(number, 48, page_info(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
}

refused refusal(const std::string& stream, const std::string& globals, int width, int height)
{
    return refusal_of([&] { page_of(stream, globals, width, height); });
}

} // namespace

// Every line of the standard tables the writer knows, at both ends of its
// range, decodes to the value its code was written for: the tables'
// codes come from their lengths as the standard assigns them.
TEST(Jbig2Huffman, StandardTablesDecodeTheirCodes)
{
    for (int number : {1, 2, 4, 6, 8, 11, 15}) {
        SCOPED_TRACE(number);
        const code_table& t = standard(number);
        std::vector<std::int64_t> values;
        bool oob = false;
        bit_writer w;
        for (const code_line& l : t.lines) {
            if (l.kind == code_line::oob) {
                oob = true;
                continue;
            }
            const std::int64_t far = l.kind == code_line::lower ? l.low - 70000 : l.low + 70000;
            const std::int64_t last = l.kind == code_line::range ? l.low + (std::int64_t(1) << l.range_bits) - 1 : far;
            for (std::int64_t v : {l.low, last}) {
                t.encode(w, v);
                values.push_back(v);
            }
        }
        if (oob)
            t.encode_oob(w);
        const std::string bits = w.bytes();
        dec::jbig2::bit_reader r(reinterpret_cast<const unsigned char*>(bits.data()), bits.size());
        const dec::jbig2::huffman_table& table = dec::jbig2::standard_table(static_cast<unsigned>(number));
        for (std::int64_t v : values)
            EXPECT_EQ(table.decode_value(r), v);
        std::int64_t v;
        if (oob)
            EXPECT_FALSE(table.decode(r, v));
    }
}

// A table segment's lines: ranges between its low and high values, the
// ranges below and above, and an out-of-band value if it has one; lengths
// that give more codes than their bits hold are refused.
TEST(Jbig2Huffman, TableSegmentsDefineTheirTables)
{
    const user_table with_oob = make_user_table(-5, 26, {{2, 2}, {3, 0}, {3, 1}, {2, 4}, {4, 3}}, 5, 5, 4);
    const user_table without = make_user_table(100, 108, {{1, 3}}, 2, 2, -1);
    for (const user_table* u : {&with_oob, &without}) {
        bit_writer w;
        std::vector<std::int64_t> values = {-5, -2, -1, 0, 1, 2, 17, 18, 25, -6, -900, 26, 5000};
        if (u == &without)
            values = {100, 107, 99, -50, 108, 1 << 30};
        for (std::int64_t v : values)
            u->table.encode(w, v);
        if (u == &with_oob)
            u->table.encode_oob(w);
        const dec::jbig2::huffman_table table = dec::jbig2::read_table_segment(
            reinterpret_cast<const unsigned char*>(u->data.data()), u->data.size());
        const std::string bits = w.bytes();
        dec::jbig2::bit_reader r(reinterpret_cast<const unsigned char*>(bits.data()), bits.size());
        for (std::int64_t v : values)
            EXPECT_EQ(table.decode_value(r), v);
        std::int64_t v;
        if (u == &with_oob)
            EXPECT_FALSE(table.decode(r, v));
    }
    const user_table overfull = make_user_table(0, 3, {{1, 0}, {1, 0}, {1, 0}}, 2, 2, -1);
    EXPECT_THROW(dec::jbig2::read_table_segment(reinterpret_cast<const unsigned char*>(overfull.data.data()),
                                                overfull.data.size()),
                 orv::pdf::invalid_pdf);
}

namespace {

struct huffman_page
{
    std::string globals, stream;
    picture want;
};

// A dictionary of three height classes and a text region placing its
// symbols (refining some), in the globals or in the page's own stream,
// the dictionary's heights coded with a table segment or table 4.
huffman_page huffman_text_page(unsigned log_strips, bool refine, bool own_table, bool in_globals, bool mmr = false)
{
    const std::vector<std::vector<picture>> classes = {
        {noise(3, 4, 1), noise(5, 4, 2), noise(9, 4, 3)},
        {noise(6, 7, 4), noise(6, 7, 5)},
        {noise(1, 11, 6), noise(2, 11, 7), noise(4, 11, 8), noise(7, 11, 9), noise(12, 11, 10), noise(13, 11, 11)}};
    std::vector<picture> symbols;
    for (const auto& c : classes)
        symbols.insert(symbols.end(), c.begin(), c.end());
    // Widths only grow inside a class, as table 2 codes them. Codes for
    // the first six only, so that runs of equal and of zero
    // lengths come up: 2 2 3 3 3 3 0 0 0 0 0.
    const std::vector<int> lengths = {2, 2, 3, 3, 3, 3, 0, 0, 0, 0, 0};
    const picture refined0 = touched(symbols[0], 21, 1);
    const picture refined3 = touched(symbols[3], 22, -1);
    const std::vector<placed> instances = {
        {0, 1, 1, refine ? &refined0 : nullptr, 1, 0}, {1, 6, 1}, {2, 14, 3}, {3, 2, 9, refine ? &refined3 : nullptr, 0, -1},
        {5, 12, 9}, {4, 30, 0}, {0, 26, 20}, {2, 3, 19}, {1, 40, 17}};
    const int width = 48, height = 30;
    huffman_page page;
    page.want = picture(width, height);
    for (const placed& i : instances)
        draw(page.want, i.refined ? *i.refined : symbols[i.id], i.x, i.y);
    const user_table dh = make_user_table(1, 9, {{1, 3}}, 2, 2, -1);
    std::string dictionary;
    if (own_table)
        dictionary = segment(0, 53, dh.data, {}, in_globals ? 0 : 1) +
                     segment(1, 0, huffman_dictionary_data(classes, &dh.table, mmr), {0}, in_globals ? 0 : 1);
    else
        dictionary = segment(1, 0, huffman_dictionary_data(classes, nullptr, mmr), {}, in_globals ? 0 : 1);
    const std::string region =
        segment(3, 6, huffman_text_data(symbols, lengths, instances, width, height, log_strips, refine), {1}) +
        segment(4, 49, "");
    if (in_globals) {
        page.globals = dictionary;
        page.stream = page_segment(2, width, height) + region;
    } else {
        page.stream = page_segment(2, width, height) + dictionary + region;
    }
    return page;
}

} // namespace

TEST(Jbig2Huffman, DictionariesAndTextRegionsPlaceTheirSymbols)
{
    struct text_case
    {
        const char* name;
        unsigned log_strips;
        bool refine, own_table, in_globals;
        bool mmr = false; // collective bitmaps coded as MMR
    };
    const text_case cases[] = {
        {"standard tables", 0, false, false, true},
        {"strips of 4", 2, false, false, false},
        {"a table segment for heights", 0, false, true, true},
        {"refined instances", 1, true, false, false},
        {"all together", 3, true, true, false},
        {"collective bitmaps coded as MMR", 0, false, false, false, true},
        {"MMR collective bitmaps with a table segment, refined", 1, true, true, true, true},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        const huffman_page p = huffman_text_page(c.log_strips, c.refine, c.own_table, c.in_globals, c.mmr);
        EXPECT_TRUE(same(page_of(p.stream, p.globals, p.want.width, p.want.height), p.want));
    }
}

// Data cut anywhere in a Huffman-coded page is damage, never anything
// else; read tolerantly, the page shows the symbols placed before the
// cut, more of them the later it comes, and all of them whole.
TEST(Jbig2Huffman, DataCutShortGivesThePageAsFarAsItCame)
{
    const huffman_page p = huffman_text_page(1, true, true, false);
    const int width = p.want.width, height = p.want.height;
    int black_before = 0, all_black = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            all_black += p.want.get(x, y);
    bool partly = false;
    for (std::size_t cut = 1; cut <= p.stream.size(); cut += 5) {
        SCOPED_TRACE(cut);
        const std::string stream = p.stream.substr(0, cut);
        if (cut < p.stream.size()) {
            const refused r = refusal(stream, "", width, height);
            EXPECT_FALSE(r.unsupported) << r.message;
        }
        std::string damage;
        try {
            const picture got = page_of(stream, "", width, height, &damage);
            // The end of the page is not needed; a part of its header is.
            const std::size_t region_end = p.stream.size() - 11;
            EXPECT_EQ(damage.empty(), cut == region_end || cut == p.stream.size()) << damage;
            int black = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    black += got.get(x, y);
                    EXPECT_LE(got.get(x, y), p.want.get(x, y)) << x << ", " << y;
                }
            EXPECT_GE(black, black_before);
            black_before = black;
            partly = partly || (black > 0 && black < all_black);
        } catch (const orv::pdf::invalid_pdf& e) {
            // Before the page begins there is nothing to show.
            EXPECT_LT(cut, 32u) << e.what();
        }
    }
    EXPECT_TRUE(partly);
    EXPECT_TRUE(same(page_of(p.stream, "", width, height), p.want));
}

namespace {

const signed char nominal[8] = {3, -1, -3, -1, 2, -2, -2, -2};
const signed char refinement_at[4] = {-1, -1, -1, -1};

std::string refinement_region_data(const picture& p, const picture& ref, int t, bool tpgron, std::uint32_t x,
                                   std::uint32_t y)
{
    std::string s = region_info(static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height), x, y);
    s.push_back(static_cast<char>(t | (tpgron ? 2 : 0)));
    if (t == 0)
        s.append(reinterpret_cast<const char*>(refinement_at), 4);
    mq_encoder mq;
    std::vector<unsigned char> cx = refinement_contexts(t);
    encode_refinement(mq, cx, p, ref, 0, 0, t, refinement_at, tpgron);
    return s + mq.finish();
}

} // namespace

// A refinement region refines what the page holds under it, or the
// intermediate region it refers to, in both templates, with and without
// typical prediction, and combines with the page as its operator says
// (as poppler shows them, typical prediction aside).
TEST(Jbig2Refinement, RegionsRefineThePageOrAnIntermediateRegion)
{
    picture first = noise(20, 14, 31);
    for (int y = 4; y < 9; ++y) // uniform rows, for the prediction
        for (int x = 0; x < 20; ++x)
            first.set(x, y, y == 4 ? 0 : 1);
    const picture second = touched(first, 32);
    picture both = first;
    draw(both, second, 0, 0);
    for (int t = 0; t < 2; ++t)
        for (bool tpgron : {false, true})
            for (bool intermediate : {false, true})
                for (bool replace : {false, true}) {
                    SCOPED_TRACE(std::to_string(t) + (tpgron ? " predicted" : "") +
                                 (intermediate ? " intermediate" : "") + (replace ? " replacing" : ""));
                    picture want(32, 24);
                    draw(want, intermediate || replace ? second : both, 5, 6);
                    const std::string generic =
                        segment(1, intermediate ? 36 : 38, generic_region_data(first, 0, false, nominal, 5, 6));
                    std::string refinement = refinement_region_data(second, first, t, tpgron, 5, 6);
                    refinement[16] = replace ? 4 : 0;
                    const std::string stream =
                        segment(0, 48, page_info(32, 24, replace ? 0x40 : 0)) + generic +
                        segment(2, 42, refinement,
                                intermediate ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{}) +
                        segment(3, 49, "");
                    EXPECT_TRUE(same(page_of(stream, "", 32, 24), want));
                }
}

namespace {

// A generic dictionary that goes on with the contexts of the one it
// refers to (`reuse`), or keeps its own for the next (`retain`).
std::string generic_dictionary(const std::vector<picture>& symbols, std::vector<unsigned char>& gb, bool reuse,
                               bool retain, int inputs)
{
    return generic_dictionary_data(symbols, gb, (reuse ? 0x100 : 0) | (retain ? 0x200 : 0), inputs);
}

// A dictionary with refinement and aggregation over two input symbols of
// one height: a refinement of the first, and the two side by side; it
// exports its own two.
std::string aggregate_dictionary(const std::vector<picture>& inputs, const picture& refined, int rdx, int rdy)
{
    std::string s;
    put16(s, 2 | 1 << 12); // refinement template 1: no adaptive pixels
    s.append(reinterpret_cast<const char*>(nominal), 8);
    put32(s, 2);
    put32(s, 2);
    mq_encoder mq;
    integer_encoder dh, dw, ex, ai, dt, fs, ds, ri, rx, ry;
    symbol_id_encoder id(2);
    std::vector<unsigned char> rcx = refinement_contexts(1);
    const signed char none[4] = {};
    dh.encode(mq, refined.height);
    dw.encode(mq, refined.width);
    ai.encode(mq, 1);
    id.encode(mq, 0);
    rx.encode(mq, rdx);
    ry.encode(mq, rdy);
    encode_refinement(mq, rcx, refined, inputs[0], rdx, rdy, 1, none);
    dw.encode(mq, inputs[0].width + inputs[1].width - refined.width);
    ai.encode(mq, 2);
    dt.encode(mq, 0);
    dt.encode(mq, 0);
    fs.encode(mq, 0);
    id.encode(mq, 0);
    ri.encode(mq, 0);
    ds.encode(mq, 1);
    id.encode(mq, 1);
    ri.encode(mq, 0);
    ds.encode_oob(mq);
    dw.encode_oob(mq);
    ex.encode(mq, 2);
    ex.encode(mq, 2);
    return s + mq.finish();
}

} // namespace

// Symbols refined from and built of another dictionary's, and a dictionary
// that goes on with the coding contexts of the one it refers to.
TEST(Jbig2Refinement, DictionariesRefineAggregateAndReuseContexts)
{
    const std::vector<picture> inputs = {noise(6, 5, 41), noise(4, 5, 42)};
    const picture refined = touched(inputs[0], 43);
    picture pair(10, 5);
    draw(pair, inputs[0], 0, 0);
    draw(pair, inputs[1], 6, 0);
    const std::vector<picture> more = {noise(7, 5, 44), noise(9, 5, 45)};
    struct dictionary_case
    {
        const char* name;
        bool aggregate;
        std::vector<picture> shown;
    };
    const dictionary_case cases[] = {
        {"refined and aggregated", true, {refined, pair}},
        {"contexts reused", false, more},
    };
    for (const dictionary_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> gb = generic_contexts(0);
        std::string dictionaries = segment(1, 0, generic_dictionary(inputs, gb, false, !c.aggregate, 0));
        if (c.aggregate)
            dictionaries += segment(2, 0, aggregate_dictionary(inputs, refined, 1, 0), {1});
        else
            dictionaries += segment(2, 0, generic_dictionary(more, gb, true, false, 2), {1});
        picture want(30, 8);
        draw(want, c.shown[0], 1, 1);
        draw(want, c.shown[1], 12, 2);
        const std::vector<placed> instances = {{0, 1, 1}, {1, 12, 2}};
        const std::string stream = page_segment(0, 30, 8) + dictionaries +
                                   segment(3, 6, huffman_text_data(c.shown, {1, 1}, instances, 30, 8, 0, false), {2}) +
                                   segment(4, 49, "");
        EXPECT_TRUE(same(page_of(stream, "", 30, 8), want));
    }
}

TEST(Jbig2Errors, HuffmanAndRefinementRefusals)
{
    const std::string page = page_segment(0, 16, 16);
    std::string mmr_collective;
    put16(mmr_collective, 1);
    put32(mmr_collective, 1);
    put32(mmr_collective, 1);
    {
        bit_writer w;
        standard(4).encode(w, 2);
        standard(2).encode(w, 3);
        standard(2).encode_oob(w);
        standard(1).encode(w, 5);
        w.put_bytes(std::string(5, '\0'));
        mmr_collective += w.bytes();
    }
    std::string no_table = mmr_collective;
    no_table[1] = static_cast<char>(1 | 3 << 2);
    std::string bad_selection = mmr_collective;
    bad_selection[1] = static_cast<char>(1 | 2 << 4);
    struct error_case
    {
        const char* name;
        std::string stream;
        bool unsupported;
        const char* message;
    };
    const error_case cases[] = {
        {"MMR collective bitmap that is damaged", page + segment(1, 0, mmr_collective), false, "Invalid JBIG2 MMR data."},
        {"user table missing", page + segment(1, 0, no_table), false,
         "JBIG2 segment refers to too few Huffman tables."},
        {"table value 2 for widths", page + segment(1, 0, bad_selection), false,
         "Invalid JBIG2 Huffman table selection."},
        {"broken table used", page + segment(1, 53, "tab") + segment(2, 0, no_table, {1}), false,
         "JBIG2 data ends early."},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.name);
        const refused r = refusal(c.stream, "", 16, 16);
        EXPECT_EQ(r.unsupported, c.unsupported);
        EXPECT_EQ(r.message, c.message);
    }
}

namespace {

// A dictionary of no symbols of its own that gives on all `count` of those
// it refers to.
std::string handing_on(std::uint32_t count)
{
    std::string s;
    put16(s, 0);
    s.append(reinterpret_cast<const char*>(nominal), 8);
    put32(s, count);
    put32(s, 0);
    mq_encoder mq;
    integer_encoder ex;
    ex.encode(mq, 0);
    ex.encode(mq, count);
    return s + mq.finish();
}

} // namespace

// Dictionaries that claim much with little data pay for what they claim:
// empty symbols by the million, and a large dictionary handed on from one
// to the next, which once held its list once for every dictionary.
TEST(Jbig2Errors, DictionariesPayForWhatTheyHold)
{
    std::vector<unsigned char> gb = generic_contexts(0);
    const std::string page = page_segment(0, 16, 16);
    const std::string million = segment(1, 0, generic_dictionary(std::vector<picture>(1u << 20), gb, false, false, 0));
    gb = generic_contexts(0);
    std::string chain = segment(1, 0, generic_dictionary(std::vector<picture>(100000), gb, false, false, 0));
    for (std::uint32_t n = 2; n < 40; ++n)
        chain += segment(n, 0, handing_on(100000), {n - 1});
    // A picture the size of a large scan, so that what ends them is what
    // they hold and not the work a small picture allows.
    for (const std::string* stream : {&million, static_cast<const std::string*>(&chain)}) {
        const refused r = refusal(page + *stream, "", 4096, 4096);
        EXPECT_TRUE(r.unsupported);
        EXPECT_EQ(r.message, "JBIG2 symbols take too much memory.");
    }
}

// A text region as large as the page combines with what the page holds
// by the page's operator, or its own where the page lets regions choose.
TEST(Jbig2Text, RegionAsLargeAsThePageCombinesWithThePage)
{
    const huffman_page p = huffman_text_page(0, false, false, true);
    const int width = p.want.width, height = p.want.height;
    const picture content = noise(width, height, 61);
    struct combine_case
    {
        const char* name;
        bool content;
        unsigned page_flags; // bit 6: regions choose; bits 3-4: the page's operator
        unsigned region_op;
    };
    const combine_case cases[] = {
        {"blank page", false, 0, 0},
        {"OR onto a page with pixels", true, 0, 0},
        {"XOR by the page's operator", true, 2 << 3, 0},
        {"AND by the region's own", true, 0x40, 1},
        {"replacing by the region's own", true, 0x40, 4},
    };
    for (const combine_case& c : cases) {
        SCOPED_TRACE(c.name);
        picture want(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int d = c.content ? content.get(x, y) : 0, s = p.want.get(x, y);
                const unsigned op = c.page_flags & 0x40 ? c.region_op : c.page_flags >> 3 & 3;
                want.set(x, y, op == 0 ? d | s : op == 1 ? d & s : op == 2 ? d ^ s : op == 3 ? !(d ^ s) : s);
            }
        const std::string page = segment(2, 48, page_info(width, height, c.page_flags));
        std::string region = p.stream.substr(page_segment(2, width, height).size());
        region[12 + 16] = static_cast<char>(c.region_op); // the region's operator, after a one-reference header
        const std::string generic =
            c.content ? segment(5, 38, generic_region_data(content, 0, false, nominal, 0, 0, 0)) : "";
        EXPECT_TRUE(same(page_of(page + generic + region, p.globals, width, height), want));
    }
}
