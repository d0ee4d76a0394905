#ifndef ORV_TESTS_SUPPORT_WINDOWED_SOURCE_HPP
#define ORV_TESTS_SUPPORT_WINDOWED_SOURCE_HPP

// The bytes of a string offered as a file that is read a window at a time,
// so that a test can read any fixture the way a file too large to map is.

#include <cstring>
#include <string>

#include "pdf/document/byte_source.hpp"

namespace orv {
namespace test {

class windowed_source : public pdf::byte_source
{
public:
    explicit windowed_source(const std::string& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    const char* bytes() const override { return nullptr; }
    void read(std::uint64_t offset, char* into, std::size_t count) const override
    {
        if (offset + count > bytes_.size())
            throw pdf::read_error("read past the end of the bytes");
        std::memcpy(into, bytes_.data() + offset, count);
    }

private:
    const std::string& bytes_;
};

} // namespace test
} // namespace orv

#endif
