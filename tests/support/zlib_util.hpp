#ifndef ORV_TESTS_SUPPORT_ZLIB_UTIL_HPP
#define ORV_TESTS_SUPPORT_ZLIB_UTIL_HPP

#include <string>

namespace orv {
namespace test {

// zlib-format (RFC 1950) compression of `data`, as FlateDecode expects.
std::string deflate(const std::string& data);

} // namespace test
} // namespace orv

#endif
