// What a caller asks of a listing: which pictures it lists, the bounds that
// keep a crafted file from costing the host more than it should, the threads
// it converts on and who is told of each entry as soon as it is made.

#ifndef ORV_EXTRACT_EXTRACT_OPTIONS_HPP
#define ORV_EXTRACT_EXTRACT_OPTIONS_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "extract/entry_recipe.hpp"
#include "extract/file_info.hpp"

namespace orv {
namespace extract {

// Bitmaps one listing converts, in bytes: no bound by default. A listing
// keeps recipes, not bitmaps, and decodes a picture once however many pages
// name it, each decode costing the time of its own data (a stored byte
// decodes to at most 1032), so the file's size bounds the work; a listing
// that builds bitmaps builds one per entry, as its caller asked. A caller
// that wants a listing to end sooner (a fuzzer under the sanitizers) sets
// its own.
constexpr std::uint64_t no_converted_bytes_bound = UINT64_MAX;

// Entries of one listing. Each costs a 428-byte record, held twice while
// the host takes its copy, and its recipe; a small file naming one picture
// from many pages would otherwise fill the host with records. Half a million is beyond any
// document (a scanned book has one picture per page).
constexpr std::size_t default_max_entries = 500000;

// Image references the page walk looks at, listed or not. Pages may share
// their resources and page-tree nodes their kids, so a file of a few
// kilobytes can make the walk look at a billion references (a minute or
// more) without listing any when repeats are left out.
constexpr std::uint64_t default_max_image_visits = 10000000;

// Called with each entry as soon as it is appended to the caller's lists:
// the record and the recipe are references into them, valid only during the
// call. `bitmap` is the entry's file when the listing builds bitmaps (see
// extract_options::build_bitmaps) and the entry is one, else empty; the
// sink may take it.
typedef std::function<void(const fileInfo& record, const entry_recipe& recipe, std::vector<char>& bitmap)>
    entry_sink;

struct extract_options
{
    // The plug-in's "duplicate" setting: false lists each image object once
    // per file instead of every time the page walk reaches it.
    bool duplicate = true;
    // The plug-in's "all_pictures" setting: true lists what each page's
    // content paints (images, the images of forms, inline images), with
    // resources inherited from the page tree, and decodes nothing while
    // listing: a bitmap entry is made when asked for, and a picture that
    // cannot be decoded fails then. `build_bitmaps` builds nothing then.
    bool all_pictures = false;
    // The most bytes of bitmaps one file may have converted.
    std::uint64_t max_converted_bytes = no_converted_bytes_bound;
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
    // Whether Flate images are converted into their files, which on_entry
    // receives (a caller that writes every entry at once: one decode per
    // picture), rather than only decoded as far as the conversion reads, to
    // find the same refusals, and dropped (a listing whose entries are made
    // when they are asked for). The listing is the same either way.
    bool build_bitmaps = false;
    // Sees each entry on the calling thread, in listing order, right after
    // it is appended, so a caller can use the first pictures while the walk
    // goes on; empty: nobody is told. An exception from it ends the listing
    // like any other failure: the entries already planned are still
    // appended (without calling it again), then its exception propagates.
    entry_sink on_entry;
};

// The threads a request of `requested` threads (extract_options::threads)
// stands for: itself, or for 0 as many as the machine has, at most 8.
unsigned worker_threads(unsigned requested);

} // namespace extract
} // namespace orv

#endif
