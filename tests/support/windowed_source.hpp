#ifndef ORV_TESTS_SUPPORT_WINDOWED_SOURCE_HPP
#define ORV_TESTS_SUPPORT_WINDOWED_SOURCE_HPP

// The bytes of a string offered as a file that is read a window at a time,
// so that a test can read any fixture the way a file too large to map is:
// by copies, or (with `views`) also by views of ranges, as the plug-in maps
// them.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdf/document/byte_source.hpp"

namespace orv {
namespace test {

class windowed_source : public pdf::byte_source
{
public:
    explicit windowed_source(const std::string& bytes, bool views = false) : bytes_(bytes), views_(views) {}
    std::uint64_t size() const override { return bytes_.size(); }
    const char* bytes() const override { return nullptr; }
    void read(std::uint64_t offset, char* into, std::size_t count) const override
    {
        if (offset + count > bytes_.size())
            throw pdf::read_error("read past the end of the bytes");
        std::memcpy(into, bytes_.data() + offset, count);
    }
    // A copy of its own, gone with the view, so that a sanitizer sees any
    // use of the bytes after their view.
    std::unique_ptr<pdf::byte_view> view(std::uint64_t offset, std::size_t count) const override
    {
        if (!views_)
            return nullptr;
        if (offset + count > bytes_.size())
            throw pdf::read_error("view past the end of the bytes");
        return std::unique_ptr<pdf::byte_view>(new copied_view(bytes_.data() + offset, count));
    }

private:
    class copied_view : public pdf::byte_view
    {
    public:
        copied_view(const char* first, std::size_t count) : bytes_(first, first + count) {}
        const char* data() const override { return bytes_.data(); }

    private:
        std::vector<char> bytes_;
    };

    const std::string& bytes_;
    bool views_;
};

} // namespace test
} // namespace orv

#endif
