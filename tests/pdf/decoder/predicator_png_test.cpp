#include "pdf/decoder/predicator_png.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/bytes.hpp"

#include "pdf/decoder/scripted_source.hpp"

using orv::pdf::decoder::predicator_png;
using orv::test::drain;
using orv::test::pieces_of;
using orv::test::scripted_source;

using orv::test::bytes;

namespace {

// Rows of 4 bytes with every row type, the last row cut short.
const std::string encoded = bytes({1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0,
                                   0, 9, 9, 9, 9, 2, 1, 1});
const std::string expected = bytes({1, 2, 3, 4, 2, 3, 4, 5, 1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 9,
                                    10, 10});

TEST(predicator_png, row_state_survives_any_split_of_input_and_output)
{
    const std::size_t input_pieces[] = {1, 2, 3, 5, 6, 100};
    const std::size_t output_counts[] = {1, 2, 3, 4, 5, 7, 100};
    for (std::size_t in : input_pieces) {
        for (std::size_t out : output_counts) {
            SCOPED_TRACE(testing::Message() << "input pieces " << in << ", reads of " << out);
            predicator_png filter(4);
            scripted_source src = pieces_of(encoded, in);
            EXPECT_EQ(expected, drain(filter, src, out));
        }
    }
}

TEST(predicator_png, would_block_returns_what_is_decoded_and_resumes)
{
    predicator_png filter(2);
    scripted_source src;
    src.pieces = {bytes({2, 5}), "", bytes({6, 2}), "", "", bytes({1, 1})};
    char buffer[8];
    EXPECT_EQ(1, filter.read(src, buffer, 8));
    EXPECT_EQ(5, buffer[0]);
    EXPECT_EQ(1, filter.read(src, buffer, 8)); // the rest of row 1, then "would block"
    EXPECT_EQ(6, buffer[0]);
    EXPECT_EQ(0, filter.read(src, buffer, 8)); // nothing new has arrived
    EXPECT_EQ(2, filter.read(src, buffer, 8));
    EXPECT_EQ(6, buffer[0]);
    EXPECT_EQ(7, buffer[1]);
    EXPECT_EQ(-1, filter.read(src, buffer, 8));
}

TEST(predicator_png, end_is_reported_only_when_nothing_was_stored)
{
    predicator_png filter(4);
    scripted_source src = pieces_of(bytes({0, 1, 2}), 3);
    char buffer[8];
    EXPECT_EQ(2, filter.read(src, buffer, 8));
    EXPECT_EQ(-1, filter.read(src, buffer, 8));
    EXPECT_EQ(-1, filter.read(src, buffer, 8));
}

TEST(predicator_png, copies_start_fresh)
{
    // Filters are copied into a chain by value; a copy made before reading
    // must not share row state with its original.
    predicator_png original(4);
    predicator_png copy = original;
    scripted_source a = pieces_of(encoded, 3);
    scripted_source b = pieces_of(encoded, 5);
    EXPECT_EQ(expected, drain(original, a, 3));
    EXPECT_EQ(expected, drain(copy, b, 4));
}

TEST(predicator_png, left_neighbour_one_pixel_back)
{
    // Sub, Average and Paeth of 3-byte pixels; the first pixel of each row
    // has no left neighbour.
    const std::string in = bytes({1, 10, 20, 30, 1, 2, 3,
                                  3, 0, 0, 0, 0, 0, 0,
                                  4, 1, 1, 1, 1, 1, 1});
    const std::string out = bytes({10, 20, 30, 11, 22, 33,
                                   5, 10, 15, 8, 16, 24,
                                   6, 11, 16, 9, 17, 25});
    predicator_png filter(6, 3);
    scripted_source src = pieces_of(in, 4);
    EXPECT_EQ(out, drain(filter, src, 5));
}

// The PNG filters undone the plain way: whole rows, every neighbour looked
// up by its index in the row.
std::string reference_decode(const std::string& in, std::size_t row_size, std::size_t bpp)
{
    std::string out;
    std::string prior(row_size, '\0');
    for (std::size_t at = 0; at < in.size(); at += row_size + 1) {
        const int type = static_cast<unsigned char>(in[at]);
        std::string row(row_size, '\0');
        const std::size_t n = std::min(row_size, in.size() - at - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const int x = static_cast<unsigned char>(in[at + 1 + i]);
            const int a = i >= bpp ? static_cast<unsigned char>(row[i - bpp]) : 0;
            const int b = static_cast<unsigned char>(prior[i]);
            const int c = i >= bpp ? static_cast<unsigned char>(prior[i - bpp]) : 0;
            int v = x;
            if (type == 1)
                v = x + a;
            else if (type == 2)
                v = x + b;
            else if (type == 3)
                v = x + (a + b) / 2;
            else if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                v = x + ((pa <= pb && pa <= pc) ? a : pb <= pc ? b : c);
            }
            row[i] = static_cast<char>(v & 0xFF);
        }
        out += row.substr(0, n);
        prior = row;
    }
    return out;
}

// Fault: the loops specialised on the pixel size read the left neighbour
// as r[k - step], an unsigned index that wraps below zero for the first
// bytes of each stretch: pointer overflow, although the byte reached lies
// inside the row. Clang's UBSan reports it (the fuzz build replays the
// inputs tests/fuzz/corpus/*/png_left_neighbour_overflow_* that found it);
// GCC's does not. This test runs the same paths, every pixel size (the
// specialised loops and the generic one) with every row type and input in
// pieces that end inside pixels, against whole-row decoding.
TEST(predicator_png, every_pixel_size_and_split_matches_whole_row_decoding)
{
    for (std::size_t bpp = 1; bpp <= 9; ++bpp) {
        const std::size_t row_size = bpp * 5;
        std::string in;
        for (int type = 0; type <= 5; ++type) {
            in.push_back(static_cast<char>(type));
            for (std::size_t i = 0; i < row_size; ++i)
                in.push_back(static_cast<char>((i * 37 + type * 11 + bpp) & 0xFF));
        }
        const std::string expected_out = reference_decode(in, row_size, bpp);
        for (std::size_t piece :
             {std::size_t(1), std::max<std::size_t>(1, bpp - 1), bpp + 1, std::size_t(7), in.size()}) {
            SCOPED_TRACE(testing::Message() << "pixel " << bpp << ", pieces of " << piece);
            predicator_png filter(row_size, bpp);
            scripted_source src = pieces_of(in, piece);
            EXPECT_EQ(expected_out, drain(filter, src, 3));
        }
    }
}

} // namespace
