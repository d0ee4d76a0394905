// A document's cross-reference table: where each object is, and the newest
// trailer; filled from the chain of sections that starts at "startxref", or
// by the repair.

#ifndef ORV_PDF_DOCUMENT_XREF_INDEX_HPP
#define ORV_PDF_DOCUMENT_XREF_INDEX_HPP

#include <map>
#include <vector>

#include "pdf/document/windowed_file.hpp"
#include "pdf/document/object_lookup.hpp"
#include "pdf/object.hpp"
#include "pdf/xref_section.hpp"

namespace orv {
namespace pdf {

class xref_parser;

// While the chain is read the table is the parser's map, into which older
// sections merge (a "Prev" given as an indirect reference is looked up in
// what is merged so far). That map costs a tree node (48 bytes and the
// allocator's share) per object, and a file of many small objects holds tens
// of thousands of them for the whole listing; once the chain is read the
// entries move into one sorted block of 16-byte rows, as the table does not
// change afterwards.
class xref_index
{
public:
    struct row
    {
        int number;
        int offset;
        int generation;
        // 0 free, 2 compressed, 1 at an offset: every other type a
        // cross-reference stream may hold is read as 1, so it is kept as 1.
        unsigned char type;
        // The object has been let go from the cache once (forget_object).
        bool let_go;
    };

    // The section the chain merges into: its entries until make_compact,
    // and the newest trailer.
    xref_section& section() { return section_; }
    const dictionary& trailer() const { return section_.trailer; }

    // Moves the entries merged so far into the rows.
    void make_compact();
    // Makes `entries` the table's, in rows; the trailer stays where it is,
    // as a caller may hold it.
    void replace_entries(std::map<int, xref_entry> entries);

    // The row of `number` once the chain is read; null before, or when the
    // table has no such object.
    row* find_row(int number);
    bool find(int number, xref_entry& out);
    // The objects the table defines (not free), in number order, each with
    // the generation a reference to it carries.
    std::vector<indirect_ref> objects_in_use() const;

private:
    xref_section section_;
    std::vector<row> rows_;
    bool compact_ = false;
};

static_assert(sizeof(xref_index::row) == 16, "one cross-reference row in 16 bytes");

// Reads the chain whose newest section is at `offset` into `table`, newer
// sections winning, and makes it compact. `hybrid`: a classic trailer's
// XRefStm is followed too (hybrid files, read when repairing). A "Prev"
// given as an indirect reference is read through `objects`.
void read_xref_chain(long long offset, bool hybrid, windowed_file& file, const xref_parser& grammar,
                     object_lookup& objects, xref_index& table);

} // namespace pdf
} // namespace orv

#endif
