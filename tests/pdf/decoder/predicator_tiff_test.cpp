/*
 * Checks that differencing within a row is undone by adding to each byte the decoded byte one
 * pixel before it, whatever sizes the input arrives in and the output is asked for.
 */
#include "pdf/decoder/predicator_tiff.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/bytes.hpp"

#include "pdf/decoder/scripted_source.hpp"

using orv::pdf::decoder::predicator_tiff;
using orv::test::drain;
using orv::test::pieces_of;
using orv::test::scripted_source;

using orv::test::bytes;

namespace {

TEST(predicator_tiff, rgb_rows_survive_any_split)
{
    // Two RGB pixels per row; the third row is cut short.
    const std::string encoded = bytes({10, 20, 30, 1, 2, 3, 100, 100, 100, 156, 0, 1, 7, 8, 9, 1});
    // Sums start afresh in each row and wrap at 256: 156 + 100 gives 0. The short row still
    // decodes, its last byte being 1 + 7 = 8.
    const std::string expected =
        bytes({10, 20, 30, 11, 22, 33, 100, 100, 100, 0, 100, 101, 7, 8, 9, 8});
    const std::size_t splits[] = {1, 2, 3, 4, 5, 7, 100};
    for (std::size_t in : splits) {
        for (std::size_t out : splits) {
            SCOPED_TRACE(testing::Message() << "input pieces " << in << ", reads of " << out);
            predicator_tiff filter(6, 3);
            scripted_source src = pieces_of(encoded, in);
            EXPECT_EQ(expected, drain(filter, src, out));
        }
    }
}

TEST(predicator_tiff, one_pixel_rows_pass_unchanged)
{
    // With no pixel to the left in a row, nothing is added.
    predicator_tiff filter(3, 3);
    scripted_source src = pieces_of(bytes({1, 2, 3, 4, 5, 6}), 2);
    EXPECT_EQ(bytes({1, 2, 3, 4, 5, 6}), drain(filter, src, 4));
}

TEST(predicator_tiff, degenerate_geometry_does_not_stall)
{
    // drain loops until a negative count, so a filter that kept answering 0 would hang here.
    predicator_tiff filter(0, 0);
    scripted_source src = pieces_of(bytes({1, 2, 3}), 2);
    EXPECT_EQ(bytes({1, 2, 3}), drain(filter, src, 2));
}

} // namespace
