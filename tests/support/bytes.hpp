#ifndef ORV_TESTS_SUPPORT_BYTES_HPP
#define ORV_TESTS_SUPPORT_BYTES_HPP

#include <initializer_list>
#include <string>

namespace orv {
namespace test {

// A byte string written as numbers, for binary data in test tables.
inline std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

} // namespace test
} // namespace orv

#endif
