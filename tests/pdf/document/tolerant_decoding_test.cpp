// Tolerant decoding, as "List every picture" reads damaged data: every
// chain of the general filters, cut or corrupted at every byte, gives at
// least what the strict decoding delivered before it failed, and intact
// data gives what the strict decoding gives.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/iostreams/filter/zlib.hpp>
#include <gtest/gtest.h>

#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"
#include "support/encryption_cases.hpp"
#include "support/zlib_util.hpp"

namespace {

using orv::pdf::array;
using orv::pdf::decode_plan;
using orv::pdf::dictionary;
using orv::pdf::name;

orv::pdf::raw_range in_memory(const std::string& data)
{
    orv::pdf::raw_range raw;
    raw.data = data.data();
    raw.size = data.size();
    return raw;
}

struct reading
{
    std::string bytes;
    bool failed = false;
};

// What a decoding stream delivers read as pictures are read, and whether
// it failed.
reading read_all(const std::string& data, const decode_plan& plan, std::string* damage)
{
    reading r;
    std::unique_ptr<std::istream> in = orv::pdf::make_decoding_stream(in_memory(data), plan, damage);
    in->exceptions(std::ios::badbit);
    char step[1000];
    try {
        while (*in) {
            in->read(step, sizeof step);
            r.bytes.append(step, static_cast<std::size_t>(in->gcount()));
        }
    } catch (const orv::pdf::invalid_pdf&) {
        r.failed = true;
    } catch (const boost::iostreams::zlib_error&) {
        r.failed = true;
    }
    return r;
}

std::string hex(const std::string& data)
{
    return orv::test::to_hex(data) + ">";
}

std::string run_length(const std::string& data)
{
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 16) {
        const std::string chunk = data.substr(i, 16);
        out += static_cast<char>(chunk.size() - 1);
        out += chunk;
    }
    return out + '\x80';
}

std::string ascii85(const std::string& data)
{
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        const std::string group = data.substr(i, 4);
        unsigned long value = 0;
        for (std::size_t k = 0; k < 4; ++k)
            value = value * 256 + (k < group.size() ? static_cast<unsigned char>(group[k]) : 0);
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        out.append(digits, group.size() + 1);
    }
    return out + "~>";
}

// Sixty-four samples rising with a ripple: they compress into Huffman codes.
std::string samples()
{
    std::string out;
    for (int i = 0; i < 64; ++i)
        out += static_cast<char>((i * 5 / 3 + (i % 7) * 3) & 0xff);
    return out;
}

// Rows of eight bytes, each with PNG's Up filter in front.
std::string png_up_rows(const std::string& data)
{
    std::string out;
    for (std::size_t r = 0; r < data.size(); r += 8) {
        out += '\x02';
        for (std::size_t i = r; i < r + 8; ++i)
            out += static_cast<char>(data[i] - (r ? data[i - 8] : 0));
    }
    return out;
}

struct chain_case
{
    const char* label;
    std::vector<const char*> filters;
    std::string encoded;
    bool predicted; // PNG rows of eight bytes on the last filter
};

std::vector<chain_case> chain_cases()
{
    const std::string plain = samples();
    // The samples coded with LZW (EarlyChange 1), as poppler decodes them.
    const std::string lzw =
        orv::test::from_hex("800000809070482e1c058402a190f08c4f0710094542e19c3858311a8e87f141c0f08246254688"
                            "64826944ad2027950b05d31498b65f321a4db2c331ace0743c9a6020");
    return {
        {"Flate", {"FlateDecode"}, orv::test::deflate(plain), false},
        {"Flate with PNG rows", {"FlateDecode"}, orv::test::deflate(png_up_rows(plain)), true},
        {"LZW", {"LZWDecode"}, lzw, false},
        {"RunLength", {"RunLengthDecode"}, run_length(plain), false},
        {"ASCIIHex", {"ASCIIHexDecode"}, hex(plain), false},
        {"ASCII85", {"ASCII85Decode"}, ascii85(plain), false},
        {"ASCII85 around Flate", {"ASCII85Decode", "FlateDecode"}, ascii85(orv::test::deflate(plain)), false},
        {"ASCIIHex around LZW", {"ASCIIHexDecode", "LZWDecode"}, hex(lzw), false},
    };
}

decode_plan plan_of(const chain_case& c)
{
    dictionary dict;
    array filters, params;
    for (const char* f : c.filters) {
        filters.push_back(name(f));
        params.push_back(dictionary());
    }
    if (c.predicted) {
        dictionary& p = boost::get<dictionary>(params.back());
        p[name("Predictor")] = 12;
        p[name("Columns")] = 8;
    }
    dict[name("Filter")] = filters;
    dict[name("DecodeParms")] = params;
    std::string image_filter;
    return orv::pdf::plan_filter_chain(dict, image_filter);
}

void expect_prefix_compatible(const std::string& data, const decode_plan& plan)
{
    const reading strict = read_all(data, plan, nullptr);
    std::string damage;
    const reading tolerant = read_all(data, plan, &damage);
    EXPECT_FALSE(tolerant.failed);
    EXPECT_EQ(strict.bytes, tolerant.bytes.substr(0, strict.bytes.size()));
    if (!strict.failed)
        EXPECT_EQ(strict.bytes, tolerant.bytes);
    // decode_stream reads the same, in one piece.
    std::string whole;
    std::string whole_damage;
    orv::pdf::decode_stream(in_memory(data), plan, whole, orv::pdf::max_decoded_stream_bytes, &whole_damage);
    EXPECT_EQ(tolerant.bytes, whole);
    EXPECT_EQ(damage, whole_damage);
}

TEST(tolerant_decoding, intact_chains_decode_as_strictly)
{
    const std::string plain = samples();
    for (const chain_case& c : chain_cases()) {
        SCOPED_TRACE(c.label);
        std::string damage;
        const reading r = read_all(c.encoded, plan_of(c), &damage);
        EXPECT_EQ(plain, r.bytes);
        EXPECT_EQ("", damage);
        expect_prefix_compatible(c.encoded, plan_of(c));
    }
}

TEST(tolerant_decoding, cut_or_corrupted_chains_give_at_least_the_strict_prefix)
{
    for (const chain_case& c : chain_cases()) {
        SCOPED_TRACE(c.label);
        const decode_plan plan = plan_of(c);
        for (std::size_t at = 0; at < c.encoded.size(); ++at) {
            SCOPED_TRACE(at);
            expect_prefix_compatible(c.encoded.substr(0, at), plan);
            std::string corrupted = c.encoded;
            corrupted[at] = static_cast<char>(corrupted[at] ^ 0x55);
            expect_prefix_compatible(corrupted, plan);
        }
    }
}

// Where each chain cut in half ends, and why.
TEST(tolerant_decoding, a_chain_cut_in_half_gives_what_it_decoded)
{
    struct expected
    {
        std::size_t decoded;
        const char* damage;
    };
    const expected halves[] = {
        // Flate, and with PNG rows: the third row completed from the second.
        {33, "Flate data ends early."},
        {24, "Flate data ends early."},
        // LZW, RunLength and ASCIIHex run out before their end markers.
        {31, "LZW data ends early."},
        {32, "RunLength data ends early."},
        {32, "ASCIIHex data ends early."},
        // A lone last digit of ASCII85 is no group.
        {32, "Invalid ASCII85 data."},
        {33, "Invalid ASCII85 data."},
        {32, "ASCIIHex data ends early."},
    };
    const std::string plain = samples();
    const std::vector<chain_case> cases = chain_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const chain_case& c = cases[i];
        SCOPED_TRACE(c.label);
        std::string damage;
        const reading r = read_all(c.encoded.substr(0, c.encoded.size() / 2), plan_of(c), &damage);
        EXPECT_EQ(halves[i].damage, damage);
        EXPECT_EQ(halves[i].decoded, r.bytes.size());
        if (!c.predicted)
            EXPECT_EQ(plain.substr(0, r.bytes.size()), r.bytes);
    }
}

} // namespace
