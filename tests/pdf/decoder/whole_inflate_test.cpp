// Inflating an image's samples in one pass must never accept what zlib's
// streaming decoder refuses: the listing decides what is listed by what
// zlib says, and which decoder runs depends only on where the data is.

#include "pdf/decoder/whole_inflate.hpp"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "pdf/document/decoding_stream.hpp"
#include "support/zlib_util.hpp"

namespace {

// Deflate's bit order: fields from the lowest bit up, Huffman codes from
// their first bit on.
class bit_writer
{
public:
    void field(unsigned value, int bits)
    {
        for (int k = 0; k < bits; ++k)
            bit((value >> k) & 1);
    }
    void code(const std::string& bits)
    {
        for (const char b : bits)
            bit(b == '1');
    }
    // A stored block's bytes start on a byte boundary.
    void stored(const std::string& data)
    {
        used_ = 0;
        field(static_cast<unsigned>(data.size()), 16);
        field(static_cast<unsigned>(~data.size()) & 0xffff, 16);
        bytes_ += data;
    }
    std::string bytes() const { return bytes_; }

private:
    void bit(unsigned b)
    {
        if (used_ == 0)
            bytes_ += '\0';
        bytes_.back() = static_cast<char>(bytes_.back() | (b << used_));
        used_ = (used_ + 1) % 8;
    }
    std::string bytes_;
    int used_ = 0;
};

// A zlib stream of the deflate data, checked as if it decoded to `claimed`
// (what a decoder that accepted it would give).
std::string zlib_stream(const std::string& deflate, const std::string& claimed)
{
    std::string s = "\x78\x9c" + deflate;
    const uLong sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(claimed.data()),
                              static_cast<uInt>(claimed.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((sum >> shift) & 0xff);
    return s;
}

// A dynamic block whose precode gives each length 0-15 a 4-bit code, so
// the code lengths are written as they are.
void dynamic_header(bit_writer& w, const std::vector<int>& litlen, const std::vector<int>& distance)
{
    w.field(1, 1); // final
    w.field(2, 2); // dynamic
    w.field(static_cast<unsigned>(litlen.size() - 257), 5);
    w.field(static_cast<unsigned>(distance.size() - 1), 5);
    w.field(19 - 4, 4);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (const int symbol : order)
        w.field(symbol < 16 ? 4 : 0, 3);
    auto length = [&](int len) {
        for (int k = 3; k >= 0; --k)
            w.field((len >> k) & 1, 1);
    };
    for (const int len : litlen)
        length(len);
    for (const int len : distance)
        length(len);
}

// 'a' (code 0), end of block (10) and length 3 (11): a complete code.
std::vector<int> small_litlen(std::size_t symbols = 258)
{
    std::vector<int> lens(symbols, 0);
    lens['a'] = 1;
    lens[256] = 2;
    lens[257] = 2;
    return lens;
}

struct crafted
{
    const char* what;
    std::string stream;
};

std::vector<crafted> refused_by_zlib()
{
    std::vector<crafted> cases;
    {
        // Literal/length symbol 286 in a fixed block.
        bit_writer w;
        w.field(1, 1);
        w.field(1, 2);
        w.code("10010001"); // 'a'
        w.code("11000110"); // 286
        w.code("00000");    // distance 1
        w.code("0000000");  // end of block
        cases.push_back({"symbol 286", zlib_stream(w.bytes(), std::string(259, 'a'))});
    }
    {
        // Distance symbol 30 in a fixed block, far enough into the data
        // for the distance libdeflate gives it.
        bit_writer w;
        const std::string before(30000, 'a');
        w.field(0, 1);
        w.field(0, 2);
        w.stored(before);
        w.field(1, 1);
        w.field(1, 2);
        w.code("0000001"); // length 3
        w.code("11110");   // 30
        w.field(0, 13);
        w.code("0000000");
        cases.push_back({"distance symbol 30", zlib_stream(w.bytes(), before + "aaa")});
    }
    {
        // 287 literal/length lengths: zlib takes at most 286.
        bit_writer w;
        dynamic_header(w, small_litlen(287), {1});
        w.code("0");  // 'a'
        w.code("10"); // end of block
        cases.push_back({"287 length codes", zlib_stream(w.bytes(), "a")});
    }
    {
        // A one-symbol distance code used with its codeword '1'.
        bit_writer w;
        dynamic_header(w, small_litlen(), {1});
        w.code("0");  // 'a'
        w.code("11"); // length 3
        w.code("1");  // not a codeword
        w.code("10");
        cases.push_back({"unused half of a one-symbol code", zlib_stream(w.bytes(), "aaaa")});
    }
    {
        // A match while the distance code is empty.
        bit_writer w;
        dynamic_header(w, small_litlen(), {0});
        w.code("0");
        w.code("11");
        w.code("0");
        w.code("10");
        cases.push_back({"empty distance code", zlib_stream(w.bytes(), "aaaa")});
    }
    {
        // The end of block as the one literal/length symbol, with '1'.
        bit_writer w;
        std::vector<int> lens(257, 0);
        lens[256] = 1;
        dynamic_header(w, lens, {1});
        w.code("1");
        cases.push_back({"one-symbol literal/length code", zlib_stream(w.bytes(), "")});
    }
    return cases;
}

struct decode_result
{
    std::string bytes;
    bool failed = false;
};

decode_result decode(std::unique_ptr<std::istream> in)
{
    decode_result r;
    in->exceptions(std::ios::badbit);
    try {
        char c;
        while (in->get(c))
            r.bytes += c;
    } catch (const std::exception&) {
        r.failed = true;
    }
    return r;
}

orv::pdf::raw_range in_memory(const std::string& s)
{
    orv::pdf::raw_range raw;
    raw.data = s.data();
    raw.size = s.size();
    return raw;
}

orv::pdf::decode_plan flate()
{
    orv::pdf::decode_plan plan;
    plan.inflate = true;
    return plan;
}

bool inflates_whole(const std::string& stream, std::size_t capacity, std::string& out)
{
    std::vector<char> buffer(capacity);
    std::size_t size = 0;
    if (!orv::pdf::decoder::inflate_whole(stream.data(), stream.size(), buffer.data(), capacity, size))
        return false;
    out.assign(buffer.data(), size);
    return true;
}

} // namespace

// The written streams are sound deflate apart from the one fault: the same
// writer's valid stream decodes both ways.
TEST(whole_inflate, the_crafted_streams_differ_from_a_valid_one_only_by_their_fault)
{
    bit_writer w;
    dynamic_header(w, small_litlen(), {1});
    w.code("0");
    w.code("11");
    w.code("0");
    w.code("10");
    const std::string stream = zlib_stream(w.bytes(), "aaaa");
    std::string whole;
    ASSERT_TRUE(inflates_whole(stream, 64, whole));
    EXPECT_EQ("aaaa", whole);
    const decode_result streamed = decode(orv::pdf::make_decoding_stream(in_memory(stream), flate()));
    EXPECT_FALSE(streamed.failed);
    EXPECT_EQ("aaaa", streamed.bytes);
}

// Fault: libdeflate as released decodes each of these to bytes where zlib
// fails, so a damaged picture would be listed where zlib refuses it.
TEST(whole_inflate, refuses_every_stream_zlib_refuses)
{
    for (const crafted& c : refused_by_zlib()) {
        SCOPED_TRACE(c.what);
        std::string whole;
        EXPECT_FALSE(inflates_whole(c.stream, 64 * 1024, whole));
        EXPECT_TRUE(decode(orv::pdf::make_decoding_stream(in_memory(c.stream), flate())).failed);
        EXPECT_TRUE(decode(orv::pdf::make_decoding_stream(in_memory(c.stream), flate(), 4)).failed);
    }
}

// Every way a stream can fail to inflate whole falls back to the streaming
// decoder, with its bytes and its failure.
TEST(whole_inflate, a_stream_it_cannot_inflate_whole_decodes_as_zlib_decodes_it)
{
    std::string picture;
    for (int i = 0; i < 200000; ++i)
        picture += static_cast<char>((i * 31) ^ (i >> 5));
    const std::string good = orv::test::deflate(picture);
    std::string damaged = good;
    damaged[good.size() / 2] = static_cast<char>(damaged[good.size() / 2] ^ 0x5a);
    std::string small_window;
    {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 9, 8, Z_DEFAULT_STRATEGY);
        small_window.resize(deflateBound(&z, picture.size()));
        z.next_in = reinterpret_cast<Bytef*>(&picture[0]);
        z.avail_in = static_cast<uInt>(picture.size());
        z.next_out = reinterpret_cast<Bytef*>(&small_window[0]);
        z.avail_out = static_cast<uInt>(small_window.size());
        deflate(&z, Z_FINISH);
        small_window.resize(z.total_out);
        deflateEnd(&z);
    }
    const struct
    {
        const char* what;
        std::string stream;
        std::uint64_t expected;
        bool whole;
    } cases[] = {
        {"whole", good, picture.size(), true},
        {"bytes after the stream", good + "\r\nendstream", picture.size(), true},
        {"more than expected", good, 1000, false},
        {"cut short", good.substr(0, good.size() - 40), picture.size(), false},
        {"checksum cut off", good.substr(0, good.size() - 2), picture.size(), false},
        {"damaged", damaged, picture.size(), false},
        {"a window under 32 KiB", small_window, picture.size(), false},
        {"not zlib", "not zlib at all", picture.size(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string whole;
        EXPECT_EQ(c.whole, inflates_whole(c.stream, static_cast<std::size_t>(orv::pdf::whole_inflate_bytes(
                                                        in_memory(c.stream), flate(), c.expected)),
                                          whole));
        const decode_result streamed = decode(orv::pdf::make_decoding_stream(in_memory(c.stream), flate()));
        const decode_result sized =
            decode(orv::pdf::make_decoding_stream(in_memory(c.stream), flate(), c.expected));
        EXPECT_EQ(streamed.failed, sized.failed);
        EXPECT_EQ(streamed.bytes, sized.bytes);
        if (c.whole) {
            EXPECT_FALSE(sized.failed);
            EXPECT_EQ(picture, sized.bytes);
        }
    }
}

// PNG rows inflate to a type byte more per row than the predictor yields.
TEST(whole_inflate, inflated_size_counts_the_png_type_bytes)
{
    orv::pdf::decode_plan plan = flate();
    EXPECT_EQ(100u, orv::pdf::inflated_size(plan, 100));
    plan.predictor = orv::pdf::decode_plan::png;
    plan.rows = {10, 1};
    EXPECT_EQ(110u, orv::pdf::inflated_size(plan, 100));
    EXPECT_EQ(121u, orv::pdf::inflated_size(plan, 101));
    plan.predictor = orv::pdf::decode_plan::tiff;
    EXPECT_EQ(101u, orv::pdf::inflated_size(plan, 101));
}
