/*
 * Checks the ASCIIHex filter in two ways: a table of short inputs covers pairing, white space, end
 * marker and errors, and a generated input is long enough to cross input blocks. Both go through
 * check_cases, with nullptr meaning that no error is expected.
 */
#include "pdf/decoder/ascii_hex_decoder.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/bytes.hpp"

#include "pdf/decoder/filter_cases.hpp"

using orv::pdf::decoder::ascii_hex_decoder;
using orv::test::bytes;
using orv::test::check_cases;

namespace {

const char* const bad = "Invalid ASCIIHex data.";

TEST(ascii_hex_decoder, decodes_digits_pairs_and_ends)
{
    // An unpaired last digit becomes the high half of a byte: "41424>" ends in 0x40, '@'. In
    // "414x" the error comes first, so the pending 4 yields nothing. The literal after \xC3 is
    // split because a hex escape would otherwise take in the following 42.
    check_cases(ascii_hex_decoder(),
                {
                    {"empty", "", "", nullptr},
                    {"only the end", ">", "", nullptr},
                    {"both cases", "00ff7FaB09>", bytes({0x00, 0xFF, 0x7F, 0xAB, 0x09}), nullptr},
                    {"white space anywhere", std::string(" 4\t1\r\n4\f2") + '\0' + "43 >",
                     "ABC", nullptr},
                    {"odd last digit", "41424>", "AB@", nullptr},
                    {"odd last digit before white space", "7 \n>", "p", nullptr},
                    {"odd last digit at the end of the source", "414", "A@", nullptr},
                    {"no end marker", "4142", "AB", nullptr},
                    // A block of input that yields nothing is no end of the data.
                    {"white space longer than an input block", std::string(40000, ' ') + "41>", "A",
                     nullptr},
                    {"after the end nothing is read", "41>42zz~", "A", nullptr},
                    {"bad character", "4142g43", "AB", bad},
                    {"bad character after an odd digit", "414x", "A", bad},
                    {"a delimiter is no white space", "41<42>", "A", bad},
                    {"a byte above ASCII", "41\xC3" "42>", "A", bad},
                });
}

TEST(ascii_hex_decoder, long_data_survives_block_boundaries)
{
    // Digit pairs split across the filter's input blocks, with white space
    // between some of them.
    std::string encoded;
    std::string decoded;
    for (int i = 0; i < 20000; ++i) {
        static const char digits[] = "0123456789abcdef";
        encoded += digits[i * 7 % 16];
        // The space falls inside the pair, so three pairs take seven characters and later pairs
        // start at shifting odd and even offsets.
        if (i % 3 == 0)
            encoded += ' ';
        encoded += digits[i % 16];
        // For i = 3 the digits are 21 % 16 = 5 and 3, written "5 3" and expected as 0x53.
        decoded += static_cast<char>((i * 7 % 16) << 4 | i % 16);
    }
    check_cases(ascii_hex_decoder(), {{"20000 bytes", encoded + ">", decoded, nullptr}});
}

} // namespace
