#ifndef ORV_TESTS_SUPPORT_NESTED_TEXT_HPP
#define ORV_TESTS_SUPPORT_NESTED_TEXT_HPP

#include <cstddef>
#include <string>

namespace orv {
namespace test {

// `inner` wrapped `depth` times in `open` ... `close`, for nesting bounds.
inline std::string nested(const std::string& open, const std::string& inner,
                          const std::string& close, int depth)
{
    std::string s;
    s.reserve((open.size() + close.size()) * static_cast<std::size_t>(depth) + inner.size());
    for (int i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

} // namespace test
} // namespace orv

#endif
