// The cross-reference table's compact rows, and reading the chain of
// sections into it: each section's "Prev" (and, in a hybrid file, its
// "XRefStm") leads to an older one, with loops and long chains refused.

#include "pdf/document/xref_index.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <boost/spirit/include/qi.hpp>

#include "pdf/dictionary_lookup.hpp"
#include "pdf/exceptions.hpp"
#include "pdf/xref_parser.hpp"

namespace orv {
namespace pdf {

namespace {

// Real files carry a handful of incremental updates. The bound keeps a
// crafted file made of thousands of tiny sections, each pointing to the next,
// from turning opening into a long parse; loops are caught separately.
const std::size_t max_xref_sections = 4096;

void parse_section(long long offset, windowed_file& file, const xref_parser& grammar, xref_section& section)
{
    if (offset < 0 || offset >= static_cast<long long>(file.size()))
        throw invalid_pdf(bad_xref_section);
    file.parse_growing(static_cast<std::uint64_t>(offset), bad_xref_section, [&](const windowed_file::span& w) {
        xref_section parsed;
        const char* first = w.first;
        if (!boost::spirit::qi::phrase_parse(first, w.last, grammar, skipper, parsed))
            return false;
        section = std::move(parsed);
        return true;
    });
}

// A section and, when `hybrid`, the cross-reference stream its classic
// trailer names with XRefStm (a hybrid file: the table lists the objects
// older readers can read and leaves those in object streams free, for the
// stream to give). The table's own entries win, but not its free ones.
void parse_hybrid_section(long long offset, bool hybrid, windowed_file& file, const xref_parser& grammar,
                          xref_section& section, std::set<long long>& visited)
{
    parse_section(offset, file, grammar, section);
    if (!hybrid || !has_key(section.trailer, "XRefStm"))
        return;
    const long long at = int_of(section.trailer, "XRefStm");
    if (visited.size() >= max_xref_sections || !visited.insert(at).second)
        throw invalid_pdf(bad_xref_section);
    xref_section streamed;
    parse_section(at, file, grammar, streamed);
    for (const auto& e : streamed.entries) {
        if (e.second.type == 0)
            continue;
        auto found = section.entries.find(e.first);
        if (found == section.entries.end())
            section.entries.insert(e);
        else if (found->second.type == 0)
            found->second = e.second;
    }
    if (section.entries.size() > max_xref_entries)
        throw invalid_pdf(bad_xref_section);
}

} // namespace

void xref_index::make_compact()
{
    rows_.reserve(section_.entries.size());
    for (const auto& e : section_.entries) {
        const int type = e.second.type == 0 || e.second.type == 2 ? e.second.type : 1;
        rows_.push_back(row{e.first, e.second.offset, e.second.generation, static_cast<unsigned char>(type), false});
    }
    std::map<int, xref_entry>().swap(section_.entries);
    compact_ = true;
}

void xref_index::replace_entries(std::map<int, xref_entry> entries)
{
    rows_.clear();
    compact_ = false;
    section_.entries.swap(entries);
    make_compact();
}

xref_index::row* xref_index::find_row(int number)
{
    const auto found =
        std::lower_bound(rows_.begin(), rows_.end(), number, [](const row& r, int n) { return r.number < n; });
    return found != rows_.end() && found->number == number ? &*found : nullptr;
}

bool xref_index::find(int number, xref_entry& out)
{
    if (!compact_) {
        const auto found = section_.entries.find(number);
        if (found == section_.entries.end())
            return false;
        out = found->second;
        return true;
    }
    const row* r = find_row(number);
    if (!r)
        return false;
    out.type = r->type;
    out.offset = r->offset;
    out.generation = r->generation;
    return true;
}

std::vector<indirect_ref> xref_index::objects_in_use() const
{
    std::vector<indirect_ref> in_use;
    const auto add = [&in_use](int number, int type, int generation) {
        if (number > 0 && type != 0)
            in_use.emplace_back(number, type == 2 ? 0 : generation);
    };
    if (compact_) {
        for (const row& r : rows_)
            add(r.number, r.type, r.generation);
    } else {
        for (const auto& e : section_.entries)
            add(e.first, e.second.type, e.second.generation);
    }
    return in_use;
}

void read_xref_chain(long long offset, bool hybrid, windowed_file& file, const xref_parser& grammar,
                     object_lookup& objects, xref_index& table)
{
    std::set<long long> visited;
    visited.insert(offset);
    xref_section& merged = table.section();
    parse_hybrid_section(offset, hybrid, file, grammar, merged, visited);

    // The newest trailer stays the document's; older ones only lead on.
    dictionary older_trailer;
    const dictionary* trailer = &merged.trailer;
    while (has_key(*trailer, "Prev")) {
        const long long next = boost::get<int>(objects.resolve(trailer->at(name("Prev"))));
        if (visited.size() >= max_xref_sections || !visited.insert(next).second)
            throw invalid_pdf(bad_xref_section);
        xref_section older;
        parse_hybrid_section(next, hybrid, file, grammar, older, visited);
        // insert keeps what is there: newer sections win.
        merged.entries.insert(older.entries.begin(), older.entries.end());
        // Each section is bounded; many of them could still add up.
        if (merged.entries.size() > max_xref_entries)
            throw invalid_pdf(bad_xref_section);
        older_trailer.swap(older.trailer);
        trailer = &older_trailer;
    }
    table.make_compact();
}

} // namespace pdf
} // namespace orv
