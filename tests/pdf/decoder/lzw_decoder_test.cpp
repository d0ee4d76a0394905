#include "pdf/decoder/lzw_decoder.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/bytes.hpp"

#include "pdf/decoder/filter_cases.hpp"

using orv::pdf::decoder::lzw_decoder;
using orv::test::bytes;
using orv::test::check_cases;
using orv::test::drain_to_error;
using orv::test::pieces_of;
using orv::test::scripted_source;

namespace {

const char* const bad = "Invalid LZW code.";

// Codes packed most significant bit first, each as wide as a decoder reads
// it: the decoder adds an entry for every code but the first after a clear,
// and widens once its next free code (plus one with EarlyChange) needs
// another bit.
class code_writer
{
public:
    explicit code_writer(bool early_change) : early_change_(early_change) {}

    void put(unsigned code)
    {
        unsigned width = 9;
        while (width < 12 && decoder_next_ + (early_change_ ? 1 : 0) >= (1u << width))
            ++width;
        for (unsigned bit = width; bit-- > 0;) {
            byte_ = static_cast<unsigned char>(byte_ << 1 | (code >> bit & 1));
            if (++bits_ == 8) {
                out_ += static_cast<char>(byte_);
                bits_ = 0;
            }
        }
        if (code == 256) {
            decoder_next_ = 258;
            first_ = true;
        } else if (code != 257) {
            if (!first_ && decoder_next_ < 4096)
                ++decoder_next_;
            first_ = false;
        }
    }

    std::string finish()
    {
        if (bits_ > 0)
            out_ += static_cast<char>(byte_ << (8 - bits_));
        bits_ = 0;
        return out_;
    }

private:
    bool early_change_;
    std::string out_;
    unsigned char byte_ = 0;
    int bits_ = 0;
    unsigned decoder_next_ = 258;
    bool first_ = true;
};

std::string pack(const std::vector<unsigned>& codes, bool early_change = true)
{
    code_writer w(early_change);
    for (unsigned c : codes)
        w.put(c);
    return w.finish();
}

// LZW the plain way, strings looked up in a map. A full table is cleared,
// or, without `clear_when_full`, kept to the end.
std::string encode(const std::string& data, bool early_change, bool clear_when_full)
{
    code_writer w(early_change);
    w.put(256);
    std::map<std::pair<int, unsigned char>, int> table;
    int next = 258;
    int current = -1;
    for (const char ch : data) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (current < 0) {
            current = c;
            continue;
        }
        const auto found = table.find({current, c});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        w.put(static_cast<unsigned>(current));
        if (next < 4096)
            table[{current, c}] = next++;
        if (next == 4096 && clear_when_full) {
            w.put(256);
            table.clear();
            next = 258;
        }
        current = c;
    }
    if (current >= 0)
        w.put(static_cast<unsigned>(current));
    w.put(257);
    return w.finish();
}

TEST(lzw_decoder, decodes_codes_and_ends)
{
    check_cases(lzw_decoder(),
                {
                    {"known encoding", bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}),
                     "-----A---B", nullptr},
                    {"empty", "", "", nullptr},
                    {"only the end", pack({257}), "", nullptr},
                    {"clear and end", pack({256, 257}), "", nullptr},
                    {"no end code", pack({'A', 'B', 258}), "ABAB", nullptr},
                    {"the next code before it is added", pack({'A', 258, 259, 257}), "AAAAAA", nullptr},
                    {"a clear starts the table afresh", pack({'A', 'B', 258, 256, 'C', 'D', 258, 257}),
                     "ABABCDCD", nullptr},
                    // 30000 nine-bit codes fill whole bytes, so the next codes can follow.
                    {"clear codes longer than an input block",
                     pack(std::vector<unsigned>(30000, 256)) + pack({'A', 257}), "A", nullptr},
                    {"after the end nothing is read", pack({'A', 257}) + "\xFF\xFF garbage", "A", nullptr},
                    {"code past the next one", pack({'A', 'B', 260}), "AB", bad},
                    {"new code first", pack({258}), "", bad},
                    {"new code first after a clear", pack({'A', 'B', 256, 258}), "AB", bad},
                });
}

// The longest strings there are: each code the one about to be added, so
// that code 4095 stands for 3839 bytes, longer than the reads; the full
// table is then kept at 12 bits, until a clear returns to 9.
TEST(lzw_decoder, longest_strings_and_a_full_table)
{
    for (bool early_change : {true, false}) {
        SCOPED_TRACE(early_change ? "EarlyChange 1" : "EarlyChange 0");
        code_writer w(early_change);
        std::string expected;
        w.put(0);
        expected += '\0';
        for (unsigned code = 258; code < 4096; ++code) {
            w.put(code);
            expected += std::string(code - 256, '\0');
        }
        for (unsigned code : std::initializer_list<unsigned>{4095, 4095, 300, 256, 'A', 'B', 258, 257})
            w.put(code);
        expected += std::string(2 * 3839, '\0') + std::string(44, '\0') + "ABAB";
        const std::string encoded = w.finish();
        for (std::size_t count : {1000, 1 << 20}) {
            SCOPED_TRACE(testing::Message() << "reads of " << count);
            lzw_decoder filter(early_change);
            scripted_source src = pieces_of(encoded, 5);
            const std::pair<std::string, std::string> result = drain_to_error(filter, src, count);
            EXPECT_EQ("", result.second);
            EXPECT_TRUE(expected == result.first) << result.first.size() << " bytes";
        }
    }
}

// Data that passes through every code width many times: runs of a few
// letters make long strings, random bytes fill the table fast.
std::string sample_data(std::size_t size)
{
    std::mt19937 random(12345);
    std::string data;
    while (data.size() < size) {
        const bool letters = random() % 2 == 0;
        const std::size_t run = 1 + random() % 2000;
        for (std::size_t i = 0; i < run; ++i)
            data += letters ? static_cast<char>('a' + random() % 3) : static_cast<char>(random());
    }
    data.resize(size);
    return data;
}

TEST(lzw_decoder, round_trip_with_either_early_change)
{
    const std::string data = sample_data(300 * 1024);
    struct
    {
        bool early_change;
        bool clear_when_full;
    } const modes[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(testing::Message() << "EarlyChange " << mode.early_change
                                        << (mode.clear_when_full ? ", clear when full" : ", never clear"));
        const std::string encoded = encode(data, mode.early_change, mode.clear_when_full);
        for (std::size_t count : {1, 4096}) {
            lzw_decoder filter(mode.early_change);
            scripted_source src = pieces_of(encoded, 4093);
            const std::pair<std::string, std::string> result = drain_to_error(filter, src, count);
            EXPECT_EQ("", result.second);
            EXPECT_TRUE(data == result.first) << "reads of " << count;
        }
        // Read with the other width rule, the codes go out of step once
        // the table reaches 511 entries.
        lzw_decoder other(!mode.early_change);
        scripted_source src = pieces_of(encoded, 4096);
        EXPECT_FALSE(data == drain_to_error(other, src, 4096).first);
    }
}

} // namespace
