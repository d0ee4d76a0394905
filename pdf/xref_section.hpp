#ifndef ORV_PDF_XREF_SECTION_HPP
#define ORV_PDF_XREF_SECTION_HPP

#include <map>

#include "pdf/object.hpp"

namespace orv {
namespace pdf {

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
