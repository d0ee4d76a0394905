/*
 * Runs the run-length filter over small hand-written inputs and one long one. A length byte up to
 * 127 copies that many bytes plus one, one from 129 repeats the next byte 257 minus the length
 * times, and 128 ends the data.
 */
#include "pdf/decoder/run_length_decoder.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/bytes.hpp"

#include "pdf/decoder/filter_cases.hpp"

using orv::pdf::decoder::run_length_decoder;
using orv::test::bytes;
using orv::test::check_cases;

namespace {

TEST(run_length_decoder, decodes_copies_repeats_and_ends)
{
    // In the mixed case 254 gives 257 - 254 = 3 times 'd'. Input that stops early still yields
    // what it held, and a repeat without its byte adds nothing.
    check_cases(run_length_decoder(),
                {
                    {"empty", "", "", nullptr},
                    {"only the end", bytes({128}), "", nullptr},
                    {"copy of one", bytes({0, 'a', 128}), "a", nullptr},
                    {"copy of 128", bytes({127}) + std::string(128, 'x') + bytes({128}),
                     std::string(128, 'x'), nullptr},
                    {"repeat of two", bytes({255, 'b', 128}), "bb", nullptr},
                    {"repeat of 128", bytes({129, 'c', 128}), std::string(128, 'c'), nullptr},
                    {"copies and repeats", bytes({2, 'a', 'b', 'c', 254, 'd', 0, 'e', 128}), "abcddde",
                     nullptr},
                    {"copy of length bytes", bytes({1, 128, 129, 128}), bytes({128, 129}), nullptr},
                    {"after the end nothing is read", bytes({0, 'a', 128, 0, 'b'}), "a", nullptr},
                    {"no end marker", bytes({0, 'a', 253, 'b'}), "abbbb", nullptr},
                    {"copy cut short", bytes({5, 'a', 'b'}), "ab", nullptr},
                    {"repeat without its byte", bytes({0, 'a', 200}), "a", nullptr},
                });
}

TEST(run_length_decoder, long_runs_outgrow_the_reads)
{
    // Runs of 128 from two bytes, far more output than input.
    std::string encoded;
    std::string decoded;
    for (int i = 0; i < 1000; ++i) {
        // Each round turns 5 bytes into 130: 257 - 129 = 128 repeats, then a copy of 1 + 1 bytes.
        encoded += bytes({129, i & 0xFF, 1, 'x', 'y'});
        decoded += std::string(128, static_cast<char>(i & 0xFF)) + "xy";
    }
    check_cases(run_length_decoder(), {{"1000 runs", encoded + bytes({128}), decoded, nullptr}});
}

} // namespace
