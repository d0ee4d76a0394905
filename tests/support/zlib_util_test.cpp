/*
 * Checks that compressed output starts with the zlib header's first byte.
 */
#include "support/zlib_util.hpp"

#include <gtest/gtest.h>

TEST(zlib_util, output_has_the_zlib_header)
{
    std::string z = orv::test::deflate("hello");
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(0x78, static_cast<unsigned char>(z[0]));
}
