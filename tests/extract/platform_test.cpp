/*
 * Checks that format_entry_name zero-pads an index to eight digits, returns the length without the
 * terminator, and keeps longer numbers whole.
 */
#include "extract/platform.hpp"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(platform, entry_names_are_zero_padded_to_eight_digits)
{
    char buffer[64];
    EXPECT_EQ(12, orv::platform::format_entry_name(buffer, "%08d.jpg", 0));
    EXPECT_STREQ("00000000.jpg", buffer);
    orv::platform::format_entry_name(buffer, "%08d.bmp", 123456789);
    EXPECT_STREQ("123456789.bmp", buffer);
}

} // namespace
