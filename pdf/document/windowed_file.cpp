// Reading a source through bounded windows kept for the objects near the
// last ones read, and the search for a stream's end across them.

#include "pdf/document/windowed_file.hpp"

#include <string_view>

namespace orv {
namespace pdf {

windowed_file::windowed_file(const byte_source& source, const window_sizes& sizes)
    : source_(source), begin_(source.bytes()), size_(source.size()), sizes_(sizes)
{
}

windowed_file::span windowed_file::view(std::uint64_t offset, std::size_t want)
{
    const std::uint64_t rest = size_ - offset;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(want, rest));
    if (begin_)
        return span{begin_ + offset, begin_ + offset + count, count == rest};
    auto it = kept_.begin();
    while (it != kept_.end() && (offset < it->offset || offset + count > it->offset + it->size))
        ++it;
    if (it != kept_.end()) {
        kept_.splice(kept_.begin(), kept_, it);
    } else {
        // A window starts on a multiple of its alignment and holds at least
        // a first window's worth: the next object is often near this one.
        const std::uint64_t alignment = std::min<std::uint64_t>(sizes_.first, 64 * 1024);
        const std::uint64_t start = offset - offset % alignment;
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(count + (offset - start), sizes_.first), size_ - start));
        while (!kept_.empty() && kept_bytes_ + length > sizes_.most) {
            kept_bytes_ -= kept_.back().size;
            kept_.pop_back();
        }
        kept_window w{start, length, length > 0 ? source_.view(start, length) : nullptr, {}};
        if (!w.mapped) {
            w.read.resize(length);
            if (length > 0)
                source_.read(start, w.read.data(), length);
        }
        kept_.push_front(std::move(w));
        kept_bytes_ += length;
    }
    const kept_window& w = kept_.front();
    const char* first = w.data() + (offset - w.offset);
    return span{first, first + count, count == rest};
}

bool windowed_file::find_endstream(std::uint64_t from, std::uint64_t most, std::uint64_t& found)
{
    std::uint64_t at = from;
    const std::uint64_t stop = size_ - from > most ? from + most : size_;
    while (at < stop) {
        // At least a keyword's length more than it, so that every step
        // moves on.
        const span w = view(at, std::max<std::size_t>(sizes_.first, 2 * endstream_size));
        const std::string_view text(w.first, static_cast<std::size_t>(w.last - w.first));
        const std::size_t place = text.find(endstream);
        if (place != std::string_view::npos) {
            if (at + place > stop)
                return false;
            found = at + place;
            return true;
        }
        if (w.whole_rest)
            return false;
        // The keyword may straddle two windows.
        at += text.size() - (endstream_size - 1);
    }
    return false;
}

} // namespace pdf
} // namespace orv
