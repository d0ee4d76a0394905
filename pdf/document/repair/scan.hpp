// The repair's one pass over a damaged file: where its objects' "N G obj"
// headers and its trailers are, and which objects may be object streams,
// cross-reference streams or catalogs.

#ifndef ORV_PDF_DOCUMENT_REPAIR_SCAN_HPP
#define ORV_PDF_DOCUMENT_REPAIR_SCAN_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "pdf/document/byte_source.hpp"

namespace orv {
namespace pdf {

// Trailers are tried newest first: a file has one per update, and the
// newest with a Root wins; 64 are far more than the updates of any real file.
constexpr std::size_t max_repair_trailers = 64;
// Cross-reference streams and catalogs found by the scan that are looked
// at, the newest: they stand in for a trailer only when none is found.
constexpr std::size_t max_repair_candidates = 64;
// The bytes after an object's dictionary that tell whether its stream data
// follows: the scan keeps as many of a block for the next one, and the
// repair reads as many past a dictionary before it decides.
constexpr std::size_t scan_lookahead = 16;

// What one pass over a damaged file finds: every "N G obj" header (at the
// file's start or after white space), in file order; the dictionaries
// after "trailer" keywords (the newest); and the headers of the objects in
// which "/ObjStm", "/XRef", "/Catalog" and "/Standard" appear, the
// candidates for object streams, cross-reference streams, catalogs and the
// standard security handler's dictionaries (indexes into `headers`).
struct scan_result
{
    struct header
    {
        std::uint64_t offset;
        int number;
        int generation;
    };
    std::vector<header> headers;
    // Where each trailer's dictionary may start: just after the keyword.
    std::deque<std::uint64_t> trailers;
    std::vector<std::size_t> object_streams;
    std::deque<std::size_t> xref_streams;
    std::deque<std::size_t> catalogs;
    std::deque<std::size_t> security_handlers;
};

// Scans positions [from, to) of data[0, size), the file's bytes at `base`;
// `at_end`: data ends where the file does. Finding more headers than a
// table can hold throws invalid_pdf.
void scan_block(const char* data, std::size_t size, std::uint64_t base, std::size_t from, std::size_t to,
                bool at_end, scan_result& found);

// One pass over the whole of `source`, a block of `block` bytes at a time
// when it is not in memory.
void scan_file(const byte_source& source, std::size_t block, scan_result& found);

} // namespace pdf
} // namespace orv

#endif
