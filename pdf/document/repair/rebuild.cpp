// The table rebuilt from the repair's scan: each object at its newest
// header, the objects of object streams by their indexes, and the trailer
// chosen from what the scan found, all within budgets of what is read.

#include "pdf/document/repair/rebuild.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include <boost/spirit/include/qi.hpp>

#include "pdf/dictionary_lookup.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/digits.hpp"
#include "pdf/document/repair/scan.hpp"
#include "pdf/skipper.hpp"
#include "pdf/xref_parser.hpp"

namespace orv {
namespace pdf {

namespace {

// How far one dictionary the repair reads (a trailer's, an object stream's,
// a cross-reference stream's, a catalog) may reach: they are a few hundred
// bytes. A damaged object found by the scan may otherwise run on to the
// end of the file, and every header inside it is another candidate.
const std::size_t max_repair_dictionary_bytes = 64 * 1024;
// Decoded object streams the repair reads for their indexes, together:
// four times the bound on one, so that a book with a thousand object
// streams is read whole while a file of decompression bombs is not.
const std::size_t max_repair_stream_bytes = 4 * max_decoded_stream_bytes;
// The bytes of dictionaries and stream data the repair may read besides
// its pass over the file: four times the file and 16 MiB more. Candidates
// may overlap (a header inside another object's data); without the budget
// a file of nested candidates would be read over and over.
const std::uint64_t repair_read_factor = 4;
const std::uint64_t repair_read_extra = 16 * 1024 * 1024;

class table_rebuild
{
public:
    table_rebuild(windowed_file& file, const xref_parser& grammar, xref_index& table, repair_host& host)
        : file_(file), grammar_(grammar), table_(table), host_(host),
          read_left_(repair_read_factor * file.size() + repair_read_extra), stream_left_(max_repair_stream_bytes)
    {
    }

    void run(bool opening, bool need_catalog, std::exception_ptr original);

private:
    template <typename Parse>
    bool parse_bounded(std::uint64_t offset, Parse parse);
    bool read_candidate(std::uint64_t offset, dictionary& dict, std::uint64_t& data_offset);
    void index_object_stream(const scan_result::header& h);
    void index_object_streams();
    bool holds_security_handler();
    void install();
    bool newest_definition(const scan_result::header& h) const;
    void choose_trailer(dictionary& trailer);
    void choose_catalog(dictionary& trailer, bool need_catalog, std::exception_ptr original);

    windowed_file& file_;
    const xref_parser& grammar_;
    xref_index& table_;
    repair_host& host_;
    scan_result found_;
    // Each object's newest definition, and where the header that defines it
    // is (its own, or its object stream's).
    std::map<int, std::pair<xref_entry, std::uint64_t>> entries_;
    // What is left of the reading budgets.
    std::uint64_t read_left_;
    std::size_t stream_left_;
};

// Like parse_growing, for what the repair looks at: within
// max_repair_dictionary_bytes, each window charged to the repair's budget;
// false when it does not parse there or the budget is spent.
template <typename Parse>
bool table_rebuild::parse_bounded(std::uint64_t offset, Parse parse)
{
    if (offset >= file_.size())
        return false;
    for (std::size_t want = 1024;; want = std::min(want * 4, max_repair_dictionary_bytes)) {
        const windowed_file::span w = file_.view(offset, want);
        const std::uint64_t cost = static_cast<std::uint64_t>(w.last - w.first);
        if (cost > read_left_)
            return false;
        read_left_ -= cost;
        if (parse(w))
            return true;
        if (w.whole_rest || want >= max_repair_dictionary_bytes)
            return false;
    }
}

// The dictionary of the object whose header is at `offset`, and where its
// stream data starts when it is a stream (else 0).
bool table_rebuild::read_candidate(std::uint64_t offset, dictionary& dict, std::uint64_t& data_offset)
{
    namespace qi = boost::spirit::qi;
    return parse_bounded(offset, [&](const windowed_file::span& w) {
        const char* first = w.first;
        dictionary parsed;
        if (!qi::phrase_parse(first, w.last,
                              qi::omit[qi::int_ >> qi::int_] >> qi::lit("obj") >> grammar_.objects.dic_obj, skipper,
                              qi::skip_flag::dont_postskip, parsed))
            return false;
        const char* after = first;
        data_offset = 0;
        if (qi::phrase_parse(after, w.last, qi::lit("stream") >> qi::no_skip[grammar_.objects.stream_eol],
                             skipper, qi::skip_flag::dont_postskip))
            data_offset = offset + static_cast<std::uint64_t>(after - w.first);
        else if (!w.whole_rest && w.last - first < static_cast<std::ptrdiff_t>(scan_lookahead))
            return false;
        dict.swap(parsed);
        return true;
    });
}

// The objects an object stream found by the scan holds, by its index, each
// placed where the stream is: the newest definition of a number wins,
// whether it is an object of its own or in a stream.
void table_rebuild::index_object_stream(const scan_result::header& h)
{
    const auto own = entries_.find(h.number);
    if (own == entries_.end() || own->second.first.type != 1 || own->second.second != h.offset)
        return;
    dictionary dict;
    std::uint64_t data_offset = 0;
    if (!read_candidate(h.offset, dict, data_offset) || !data_offset || !name_equals(dict, "Type", "ObjStm"))
        return;
    const object* n_value = find(dict, "N");
    const int* n = n_value ? boost::get<int>(n_value) : nullptr;
    const object* length_entry = find(dict, "Length");
    if (!n || *n < 0 || !length_entry)
        return;
    // An indirect Length is an object of the rebuilt table.
    int length = -1;
    if (const int* direct = boost::get<int>(length_entry))
        length = *direct;
    else if (const indirect_ref* ref = boost::get<indirect_ref>(length_entry))
        tolerating([&] { length = boost::get<int>(host_.read_object(*ref)); });
    if (length < 0 || static_cast<std::uint64_t>(length) > file_.size() - data_offset ||
        static_cast<std::uint64_t>(length) > read_left_ || stream_left_ == 0)
        return;
    read_left_ -= static_cast<std::uint64_t>(length);
    raw_range raw;
    raw.source = &file_.source();
    raw.offset = data_offset;
    raw.size = static_cast<std::size_t>(length);
    if (file_.bytes())
        raw.data = file_.bytes() + data_offset;
    raw.cipher = host_.stream_cipher(h.number, h.generation, dict);
    std::string data;
    if (!tolerating([&] { decode_stream(raw, dict, data, std::min(stream_left_, max_decoded_stream_bytes)); }))
        return;
    stream_left_ -= data.size();
    // The index: N pairs of object number and offset, plain decimal text.
    std::size_t at = 0;
    const auto number = [&](long long& value) {
        while (at < data.size() && is_white_space(data[at]))
            ++at;
        const std::size_t digits = at;
        value = 0;
        while (at < data.size() && is_digit(data[at]) && at - digits < 10)
            value = value * 10 + (data[at++] - '0');
        return at != digits;
    };
    for (int i = 0; i < *n; ++i) {
        long long object_number = 0, offset = 0;
        if (!number(object_number) || !number(offset))
            break;
        if (object_number < 1 || object_number >= static_cast<long long>(max_xref_entries) ||
            object_number == h.number)
            continue;
        xref_entry e;
        e.type = 2;
        e.offset = h.number;
        e.generation = i;
        auto placed = entries_.emplace(static_cast<int>(object_number), std::make_pair(e, h.offset));
        if (!placed.second && placed.first->second.second < h.offset)
            placed.first->second = std::make_pair(e, h.offset);
    }
}

// Lengths of object streams may be objects of their own: the table is
// installed before the streams are read for their indexes, and again after.
void table_rebuild::index_object_streams()
{
    for (std::size_t index : found_.object_streams)
        index_object_stream(found_.headers[index]);
    install();
}

void table_rebuild::install()
{
    std::map<int, xref_entry> entries;
    for (const auto& t : entries_)
        entries.emplace_hint(entries.end(), t.first, t.second.first);
    table_.replace_entries(std::move(entries));
}

bool table_rebuild::newest_definition(const scan_result::header& h) const
{
    const auto t = entries_.find(h.number);
    return t != entries_.end() && t->second.first.type == 1 && t->second.second == h.offset;
}

void table_rebuild::choose_trailer(dictionary& trailer)
{
    for (auto it = found_.trailers.rbegin(); it != found_.trailers.rend(); ++it) {
        bool chosen = false;
        parse_bounded(*it, [&](const windowed_file::span& w) {
            const char* first = w.first;
            dictionary parsed;
            if (!boost::spirit::qi::phrase_parse(first, w.last, grammar_.objects.dic_obj, skipper, parsed))
                return false;
            if (has_key(parsed, "Root")) {
                trailer.swap(parsed);
                chosen = true;
            }
            return true;
        });
        if (chosen)
            return;
    }
    long long largest = -1;
    for (std::size_t index : found_.xref_streams) {
        const scan_result::header& h = found_.headers[index];
        dictionary dict;
        std::uint64_t data_offset = 0;
        if (!newest_definition(h) || !read_candidate(h.offset, dict, data_offset) || !data_offset ||
            !name_equals(dict, "Type", "XRef"))
            continue;
        const long long size_entry = int_or(dict, "Size", 0);
        // Later candidates win ties.
        if (size_entry >= largest) {
            largest = size_entry;
            trailer.swap(dict);
        }
    }
}

void table_rebuild::choose_catalog(dictionary& trailer, bool need_catalog, std::exception_ptr original)
{
    bool root_found = false;
    if (has_key(trailer, "Root"))
        tolerating([&] {
            root_found = boost::get<dictionary>(&host_.read_object(get_ref(trailer, "Root"))) != nullptr;
        });
    if (root_found)
        return;
    int highest = 0;
    int generation = 0;
    for (std::size_t index : found_.catalogs) {
        const scan_result::header& h = found_.headers[index];
        dictionary dict;
        std::uint64_t data_offset = 0;
        if (h.number > highest && newest_definition(h) && read_candidate(h.offset, dict, data_offset) &&
            !data_offset && name_equals(dict, "Type", "Catalog")) {
            highest = h.number;
            generation = h.generation;
        }
    }
    if (highest == 0) {
        // A file cut before its catalog still holds the pages that arrived,
        // for a reader that finds pages by what they are.
        if (!need_catalog)
            return;
        std::rethrow_exception(original);
    }
    trailer[name("Root")] = indirect_ref(highest, generation);
}

bool table_rebuild::holds_security_handler()
{
    for (std::size_t index : found_.security_handlers) {
        const scan_result::header& h = found_.headers[index];
        dictionary dict;
        std::uint64_t data_offset = 0;
        if (newest_definition(h) && read_candidate(h.offset, dict, data_offset) && !data_offset &&
            name_equals(dict, "Filter", "Standard") && has_key(dict, "O") && has_key(dict, "U"))
            return true;
    }
    return false;
}

void table_rebuild::run(bool opening, bool need_catalog, std::exception_ptr original)
{
    scan_file(file_.source(), std::max<std::size_t>(file_.sizes().first, 4096), found_);
    if (found_.headers.empty())
        std::rethrow_exception(original);

    for (const auto& h : found_.headers) {
        // Offsets are kept in 32 bits, as a table's are.
        if (h.offset > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            continue;
        xref_entry e;
        e.type = 1;
        e.offset = static_cast<int>(h.offset);
        e.generation = h.generation;
        entries_[h.number] = std::make_pair(e, h.offset);
    }
    install();
    index_object_streams();
    if (!opening)
        return;

    dictionary trailer;
    choose_trailer(trailer);
    // The object streams could not be read for their indexes without the
    // key; their objects may hold the catalog.
    if (host_.start_decryption(trailer))
        index_object_streams();
    if (!has_key(trailer, "Encrypt") && holds_security_handler())
        host_.found_unnamed_encryption();
    choose_catalog(trailer, need_catalog, original);
    table_.section().trailer.swap(trailer);
}

} // namespace

void rebuild_table(windowed_file& file, const xref_parser& grammar, xref_index& table, repair_host& host,
                   bool opening, bool need_catalog, std::exception_ptr original)
{
    table_rebuild(file, grammar, table, host).run(opening, need_catalog, original);
}

bool header_matches(windowed_file& file, std::uint64_t offset, int number, int generation)
{
    namespace qi = boost::spirit::qi;
    if (offset >= file.size())
        return false;
    const windowed_file::span w = file.view(offset, 64);
    const char* first = w.first;
    int n = -1, g = -1;
    return qi::phrase_parse(first, w.last, qi::int_ >> qi::int_ >> qi::lit("obj"), skipper, n, g) && n == number &&
           g == generation;
}

} // namespace pdf
} // namespace orv
