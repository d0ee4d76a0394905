// Spans of a file's bytes, for the parsers that read it: pointers into the
// bytes of a source held in memory, or into bounded windows read from a
// source that is read as needed.

#ifndef ORV_PDF_DOCUMENT_WINDOWED_FILE_HPP
#define ORV_PDF_DOCUMENT_WINDOWED_FILE_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <vector>

#include "pdf/document/byte_source.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {

class windowed_file
{
public:
    struct span
    {
        const char* first;
        const char* last;
        // The span reaches the end of the file.
        bool whole_rest;
    };

    // The source must outlive the windows.
    windowed_file(const byte_source& source, const window_sizes& sizes);
    windowed_file(const windowed_file&) = delete;
    windowed_file& operator=(const windowed_file&) = delete;

    const byte_source& source() const { return source_; }
    // All the bytes, when the source has them in memory; null otherwise.
    const char* bytes() const { return begin_; }
    std::uint64_t size() const { return size_; }
    const window_sizes& sizes() const { return sizes_; }

    // Up to `want` bytes at `offset` (within the file), fewer where the file
    // ends. The span stays valid until the next call.
    span view(std::uint64_t offset, std::size_t want);

    // Parses what starts at `offset` in a window grown until `parse` (given
    // the span, returning whether it succeeded) succeeds; a window that
    // reaches the end of the file or its largest size throws invalid_pdf
    // with `failure`. Parsing a prefix of the rest of the file gives what
    // parsing all of it gives once it succeeds: every grammar ends on a
    // keyword or bracket inside it.
    template <typename Parse>
    void parse_growing(std::uint64_t offset, const char* failure, Parse parse);

    // Where the first "endstream" at or after `from`, and within `most`
    // bytes of it, starts; false when there is none.
    bool find_endstream(std::uint64_t from, std::uint64_t most, std::uint64_t& found);

private:
    // The windows read last, most recently used first, together at most
    // sizes_.most bytes. A page walk moves between a few regions of the file
    // (pages, their resources, their pictures), so a few windows serve most
    // objects. A window is a view of the file where the source gives one
    // (no copy, no fresh pages to fill), else its bytes read into `read`.
    struct kept_window
    {
        std::uint64_t offset;
        std::size_t size;
        std::unique_ptr<byte_view> mapped;
        std::vector<char> read;
        const char* data() const { return mapped ? mapped->data() : read.data(); }
    };

    const byte_source& source_;
    const char* begin_;
    std::uint64_t size_;
    window_sizes sizes_;
    std::list<kept_window> kept_;
    std::size_t kept_bytes_ = 0;
};

// The keyword that ends a stream's data.
constexpr char endstream[] = "endstream";
constexpr std::size_t endstream_size = sizeof endstream - 1;

template <typename Parse>
void windowed_file::parse_growing(std::uint64_t offset, const char* failure, Parse parse)
{
    // Most objects are a few hundred bytes: the parse asks for little at
    // first, which a window read for an object nearby usually holds.
    std::size_t want = begin_ ? std::numeric_limits<std::size_t>::max() : std::min<std::size_t>(sizes_.first, 4096);
    for (;;) {
        const span w = view(offset, want);
        if (parse(w))
            return;
        if (w.whole_rest || static_cast<std::size_t>(w.last - w.first) >= sizes_.most)
            throw invalid_pdf(failure);
        want = std::min(want * 4, sizes_.most);
    }
}

} // namespace pdf
} // namespace orv

#endif
