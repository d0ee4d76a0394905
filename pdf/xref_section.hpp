// One cross-reference section as the grammar reads it: its entries and its
// trailer, with the bounds every reader of sections keeps.

#ifndef ORV_PDF_XREF_SECTION_HPP
#define ORV_PDF_XREF_SECTION_HPP

#include <cstddef>
#include <map>

#include "pdf/object.hpp"

namespace orv {
namespace pdf {

// The most entries one document's cross-reference table may hold: the
// format's own limit on object numbers (8,388,607), plus object 0. A
// cross-reference stream's rows can be zero bytes wide, so its "Index"
// alone could otherwise ask for billions of entries; and each entry costs
// tens of bytes in the 32-bit host. No real file comes near it.
constexpr std::size_t max_xref_entries = 8388608;

// The refusal of a section, or a chain of them, that cannot be read.
constexpr char bad_xref_section[] = "Can't read xref section.";

struct xref_entry
{
    int type = 0;       // 0 free, 1 in use, 2 compressed in an object stream
    int offset = 0;     // type 1: byte offset; type 2: object stream number
    int generation = 0; // type 2: index inside the object stream
};

struct xref_section
{
    std::map<int, xref_entry> entries;
    dictionary trailer;
};

} // namespace pdf
} // namespace orv

#endif
