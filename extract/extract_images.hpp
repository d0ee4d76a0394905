#ifndef ORV_EXTRACT_EXTRACT_IMAGES_HPP
#define ORV_EXTRACT_EXTRACT_IMAGES_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "extract/file_info.hpp"

namespace orv {
namespace extract {

// A listing's entries are held in memory together, and the host's cache
// keeps them; a 32-bit host has 2 GiB of address space for that, the
// mapped file and itself. A small file can name one large picture from
// thousands of pages, so a listing that would grow past 1 GiB is refused.
constexpr std::uint64_t default_max_listing_bytes = 1024u * 1024u * 1024u;

// Entries of one listing. Each costs a 428-byte record, held twice while
// the host takes its copy, and empty pictures cost nothing against the byte
// bound; a small file naming one empty picture from many pages would
// otherwise fill the host with records. Half a million is beyond any
// document (a scanned book has one picture per page).
constexpr std::size_t default_max_entries = 500000;

// Image references the page walk looks at, listed or not. Pages may share
// their resources and page-tree nodes their kids, so a file of a few
// kilobytes can make the walk look at a billion references (a minute or
// more) without listing any when repeats are left out.
constexpr std::uint64_t default_max_image_visits = 10000000;

// Called with each entry as soon as it is appended to the caller's lists.
// The record is a reference into the record list, valid only during the
// call. The buffer is the data list's last element: the list may reallocate
// its outer vector as the listing grows, but it moves its buffers then (the
// move is noexcept), a moved buffer keeps its address, and extract_images
// never touches an appended buffer again. So `bytes.data()` and
// `bytes.size()` stay valid and the bytes unchanged for as long as the
// caller keeps that element; the reference to the vector itself does not.
typedef std::function<void(const fileInfo& record, const std::vector<char>& bytes)> entry_sink;

struct extract_options
{
    // The plug-in's "duplicate" setting: false lists each image object once
    // per file instead of every time the page walk reaches it.
    bool duplicate = true;
    // The most bytes all entries of one file may hold together.
    std::uint64_t max_listing_bytes = default_max_listing_bytes;
    // The most entries one file may list.
    std::size_t max_entries = default_max_entries;
    // The most image references the walk may look at.
    std::uint64_t max_image_visits = default_max_image_visits;
    // Threads that decode and convert Flate images while the walk goes on:
    // 0 picks min(hardware threads, 8), 1 converts every image on the
    // calling thread. The listing is the same either way.
    unsigned threads = 0;
    // The most bytes of bitmaps being converted at once (their files and
    // decoded samples); one image larger than this still converts, alone.
    std::uint64_t max_in_flight_bytes = 256u * 1024u * 1024u;
    // Sees each entry on the calling thread, in listing order, right after
    // it is appended, so a caller can use the first pictures while the walk
    // goes on; empty: nobody is told. An exception from it ends the listing
    // like any other failure: the entries already planned are still
    // appended (without calling it again), then its exception propagates.
    entry_sink on_entry;
};

// Lists every image the page tree reaches in [begin, end), appending one
// record and one data buffer per entry, in listing order, as soon as the
// entry and every one before it are finished. Throws when the document
// cannot be listed, after appending the entries planned before the failure;
// a single image that cannot be converted is skipped instead (its reason
// goes to the platform's debug output, in listing order, when the entries
// before it are appended).
void extract_images(record_list& records, data_list& data, const char* begin, const char* end,
                    const extract_options& options = extract_options());

} // namespace extract
} // namespace orv

#endif
