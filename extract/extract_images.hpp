#ifndef ORV_EXTRACT_EXTRACT_IMAGES_HPP
#define ORV_EXTRACT_EXTRACT_IMAGES_HPP

#include <cstdint>

#include "extract/file_info.hpp"

namespace orv {
namespace extract {

// A listing's entries are held in memory together, and the host's cache
// keeps them; a 32-bit host has 2 GiB of address space for that, the
// mapped file and itself. A small file can name one large picture from
// thousands of pages, so a listing that would grow past 1 GiB is refused.
constexpr std::uint64_t default_max_listing_bytes = 1024u * 1024u * 1024u;

struct extract_options
{
    // The plug-in's "duplicate" setting: false lists each image object once
    // per file instead of every time the page walk reaches it.
    bool duplicate = true;
    // The most bytes all entries of one file may hold together.
    std::uint64_t max_listing_bytes = default_max_listing_bytes;
    // Threads that decode and convert Flate images while the walk goes on:
    // 0 picks min(hardware threads, 8), 1 converts every image on the
    // calling thread. The listing is the same either way.
    unsigned threads = 0;
    // The most bytes of bitmaps being converted at once (their files and
    // decoded samples); one image larger than this still converts, alone.
    std::uint64_t max_in_flight_bytes = 256u * 1024u * 1024u;
};

// Lists every image the page tree reaches in [begin, end), appending one
// record and one data buffer per entry, in listing order. Throws when the
// document cannot be listed; a single image that cannot be converted is
// skipped instead (its reason goes to the platform's debug output, in
// listing order, before extract_images returns or throws).
void extract_images(record_list& records, data_list& data, const char* begin, const char* end,
                    const extract_options& options = extract_options());

} // namespace extract
} // namespace orv

#endif
