// The filter names every layer shares: the abbreviations, spelled out or
// left alone, and which filters are picture formats.

#include "pdf/filter_names.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using orv::pdf::expand_filter_abbreviation;
using orv::pdf::is_decoded_image_filter;
using orv::pdf::is_image_filter;

TEST(filter_names, abbreviations_are_spelled_out_and_nothing_else)
{
    struct expansion
    {
        const char* name;
        const char* full; // null: not an abbreviation
    };
    const expansion cases[] = {
        {"AHx", "ASCIIHexDecode"},
        {"A85", "ASCII85Decode"},
        {"LZW", "LZWDecode"},
        {"Fl", "FlateDecode"},
        {"RL", "RunLengthDecode"},
        {"CCF", "CCITTFaxDecode"},
        {"DCT", "DCTDecode"},
        {"FlateDecode", nullptr},
        {"LZWDecode", nullptr},
        {"JPX", nullptr},
        {"JBIG2", nullptr},
        {"Crypt", nullptr},
        {"fl", nullptr},
        {"Fl ", nullptr},
        {"", nullptr},
    };
    for (const expansion& c : cases) {
        const char* full = expand_filter_abbreviation(c.name);
        if (c.full)
            EXPECT_STREQ(c.full, full) << c.name;
        else
            EXPECT_EQ(nullptr, full) << c.name;
    }
}

TEST(filter_names, picture_formats_are_told_from_other_filters)
{
    struct kind
    {
        const char* filter;
        bool image;
        bool decoded;
    };
    const kind cases[] = {
        {"DCTDecode", true, false},
        {"JPXDecode", true, true},
        {"CCITTFaxDecode", true, true},
        {"JBIG2Decode", true, true},
        {"FlateDecode", false, false},
        {"LZWDecode", false, false},
        {"RunLengthDecode", false, false},
        {"ASCIIHexDecode", false, false},
        {"ASCII85Decode", false, false},
        {"Crypt", false, false},
        // Abbreviations are spelled out before they are classified.
        {"DCT", false, false},
        {"CCF", false, false},
        {"", false, false},
    };
    for (const kind& c : cases) {
        EXPECT_EQ(c.image, is_image_filter(c.filter)) << c.filter;
        EXPECT_EQ(c.decoded, is_decoded_image_filter(c.filter)) << c.filter;
    }
}

} // namespace
