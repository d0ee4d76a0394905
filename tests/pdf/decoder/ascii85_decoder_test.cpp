/*
 * Runs the ASCII85 filter over a table of small inputs through the shared check_cases helper. Each
 * row gives a label, the encoded text, the bytes expected from it and the error text, or nullptr
 * where decoding must succeed. Rows with an error still list output, because the groups completed
 * before the bad one count as decoded.
 */
#include "pdf/decoder/ascii85_decoder.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/bytes.hpp"

#include "pdf/decoder/filter_cases.hpp"

using orv::pdf::decoder::ascii85_decoder;
using orv::test::bytes;
using orv::test::check_cases;

namespace {

// Shared by every failing row, so all kinds of bad input must report the same message.
const char* const bad = "Invalid ASCII85 data.";

TEST(ascii85_decoder, decodes_groups_partial_groups_and_ends)
{
    // Five digits, each the character minus '!', form a base-85 number: "s8W-!" is 82, 23, 54, 12,
    // 0, exactly 2^32 - 1, so a last digit of '"' overflows. A partial group is padded with 'u'
    // (84) and yields one byte fewer than its digits: "rr" pads to 4278608874, top byte 0xFF,
    // while zero padding would give 0xFE. Padding can overflow too, as "s8W" does.
    check_cases(ascii85_decoder(),
                {
                    {"empty", "", "", nullptr},
                    {"only the end", "~>", "", nullptr},
                    {"known text", "9jqo^BlbD-BleB1DJ+*+F(f,q~>", "Man is distinguished", nullptr},
                    {"known text, partial last group", "F*2M7/c~>", "sure.", nullptr},
                    {"line breaks and white space",
                     std::string("9jqo^\r\nBl bD-\tBleB1") + '\0' + "DJ+*+\fF(f,q\n~>",
                     "Man is distinguished", nullptr},
                    {"a tilde ends the data whatever follows", "9jqo^~x", "Man ", nullptr},
                    {"z for four zero bytes", "zz!<~>", bytes({0, 0, 0, 0, 0, 0, 0, 0, 1}), nullptr},
                    {"highest group", "s8W-!~>", bytes({0xFF, 0xFF, 0xFF, 0xFF}), nullptr},
                    {"lowest group", "!!!!!~>", bytes({0, 0, 0, 0}), nullptr},
                    {"partial group of two digits", "rr~>", bytes({0xFF}), nullptr},
                    {"partial group of three digits", "s8N~>", bytes({0xFF, 0xFF}), nullptr},
                    {"partial group of four digits", "s8W*~>", bytes({0xFF, 0xFF, 0xFF}), nullptr},
                    {"no end marker", "9jqo^F*2M7/c", "Man sure.", nullptr},
                    {"white space longer than an input block", std::string(40000, '\n') + "9jqo^~>", "Man ",
                     nullptr},
                    {"a lone tilde at the end", "9jqo^~", "Man ", nullptr},
                    {"after the end nothing is read", "9jqo^~>{{ z", "Man ", nullptr},
                    {"one digit at the end", "9jqo^9~>", "Man ", bad},
                    {"one digit at the end of the source", "9jqo^9", "Man ", bad},
                    {"group above 2^32 - 1", "9jqo^s8W-\"~>", "Man ", bad},
                    {"partial group above 2^32 - 1", "uuuu~>", "", bad},
                    {"partial group above 2^32 - 1 once padded", "9jqo^s8W~>", "Man ", bad},
                    {"z inside a group", "9jqo^Bz~>", "Man ", bad},
                    {"character past u", "9jqo^v~>", "Man ", bad},
                    {"control character", "9jqo^\x01~>", "Man ", bad},
                    {"byte above ASCII", "9jqo^\x80~>", "Man ", bad},
                });
}

} // namespace
