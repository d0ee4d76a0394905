// Scans arbitrary bytes as page content. A crash, a read past the input, a
// hang, or a report that breaks the scanner's promises is a fault: image
// data inside the input and in content order, counts that match the
// reports, damage inside the input, and the end reached unless damage
// stopped it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "pdf/content/content_scanner.hpp"

namespace {

// Content streams of real pages are rarely larger; the scan is linear, so
// larger inputs only slow the fuzzer down.
const std::size_t kMaxInputSize = 1 << 20;

class checker : public orv::pdf::content::content_visitor
{
public:
    checker(const char* begin, const char* end) : begin_(begin), end_(end), last_(begin) {}

    bool on_xobject(const orv::pdf::name&) override
    {
        ++reports;
        return true;
    }

    bool on_inline_image(orv::pdf::content::inline_image& image) override
    {
        if (image.data_begin < last_ || image.data_begin > image.data_end || image.data_end > end_ ||
            image.data_offset != static_cast<std::size_t>(image.data_begin - begin_))
            std::abort();
        last_ = image.data_end;
        ++reports;
        return true;
    }

    std::size_t reports = 0;

private:
    const char* begin_;
    const char* end_;
    const char* last_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    // A copy of exactly `size` bytes, so any read past the end is caught.
    const std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    for (std::size_t i = 0; i < size; ++i)
        copy[i] = static_cast<char>(data[i]);
    const char* const begin = copy.get();
    checker visitor(begin, begin + size);
    static orv::pdf::content::content_scanner scanner;
    const orv::pdf::content::scan_result result = scanner.scan(begin, begin + size, visitor);
    if (result.xobjects + result.inline_images != visitor.reports)
        std::abort();
    if (result.damaged() && result.first_damage >= size)
        std::abort();
    if (!result.reached_end && !result.damaged())
        std::abort();
    return 0;
}
