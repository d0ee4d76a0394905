#include "pdf/document/document.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <limits>
#include <list>
#include <locale>
#include <set>
#include <string_view>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/spirit/include/qi.hpp>

#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/decryption.hpp"
#include "pdf/exceptions.hpp"
#include "pdf/object_parser.hpp"
#include "pdf/skipper.hpp"
#include "pdf/xref_parser.hpp"

namespace orv {
namespace pdf {

namespace {

const char* const bad_section = "Can't read xref section.";
const char* const bad_object = "Can't read object.";
const char* const bad_compressed = "Can't read compressed object.";

// Real files carry a handful of incremental updates. The bound keeps a
// crafted file made of thousands of tiny sections, each pointing to the next,
// from turning opening into a long parse; loops are caught separately.
const std::size_t max_xref_sections = 4096;

// Object streams are streams, and the format keeps streams out of object
// streams, so real files never nest them. A crafted chain of containers
// would recurse once per link; the bound keeps that far from the 1 MB stack
// of the 32-bit host.
const std::size_t max_object_stream_nesting = 16;

// Decoded object streams kept at once. A page walk moves between a few
// streams (pages, resources, images' dictionaries); keeping several avoids
// decoding them again and again, and bounds memory to a few streams' data.
const std::size_t decoded_streams_kept = 4;
// What the kept decoded streams may hold together: without it, four
// streams at the single-stream bound (max_decoded_stream_bytes) would
// claim four times as much.
const std::size_t max_kept_stream_bytes = max_decoded_stream_bytes;

inline bool is_tail_space(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Readers look for the end marker in the last 1,024 bytes of a file, past
// the NULs, spaces and line ends a transfer or a writer padded it with, and
// so does a repairing document; garbage after it is passed over.
const std::size_t eof_marker_tail = 1024;

// What the repair reads besides its one pass over the file. Trailers are
// tried newest first: a file has one per update, and the newest with a
// Root wins; 64 are far more than the updates of any real file.
const std::size_t max_repair_trailers = 64;
// Cross-reference streams and catalogs found by the scan that are looked
// at, the newest: they stand in for a trailer only when none is found.
const std::size_t max_repair_candidates = 64;
// How far one dictionary the repair reads (a trailer's, an object stream's,
// a cross-reference stream's, a catalog) may reach: they are a few hundred
// bytes. A damaged object found by the scan may otherwise run on to the
// end of the file, and every header inside it is another candidate.
const std::size_t max_repair_dictionary_bytes = 64 * 1024;
// How far the data of a stream whose Length is wrong may run, when
// repairing, before its "endstream": the bound on a stream decoded whole.
// Each such stream is searched once (the object is cached), so a file of
// many of them costs this much per stream at most.
const std::uint64_t max_recovered_stream_bytes = max_decoded_stream_bytes;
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
// The scan looks back this far from an "obj" keyword for its "N G" and
// keeps this many bytes of a block for the next one, so that a header
// across two blocks is found once.
const std::size_t max_header_bytes = 48;
const std::size_t scan_carry = 128;
const std::size_t scan_lookahead = 16;

inline bool is_padding(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// What one pass over a damaged file finds: every "N G obj" header (at the
// file's start or after white space), in file order; the dictionaries
// after "trailer" keywords (the newest); and the headers of the objects in
// which "/ObjStm", "/XRef" and "/Catalog" appear, the candidates for object
// streams, cross-reference streams and catalogs.
struct scan_result
{
    struct header
    {
        std::uint64_t offset;
        int number;
        int generation;
    };
    std::vector<header> headers;
    std::deque<std::uint64_t> trailers;
    std::vector<std::size_t> object_streams;
    std::deque<std::size_t> xref_streams;
    std::deque<std::size_t> catalogs;
};

bool word_at(const char* data, std::size_t size, std::size_t at, const char* word, std::size_t length)
{
    return size - at >= length && std::memcmp(data + at, word, length) == 0;
}

void mark(std::vector<std::size_t>& marks, const scan_result& r)
{
    if (!r.headers.empty() && (marks.empty() || marks.back() != r.headers.size() - 1))
        marks.push_back(r.headers.size() - 1);
}

void mark(std::deque<std::size_t>& marks, const scan_result& r)
{
    if (!r.headers.empty() && (marks.empty() || marks.back() != r.headers.size() - 1)) {
        marks.push_back(r.headers.size() - 1);
        if (marks.size() > max_repair_candidates)
            marks.pop_front();
    }
}

// Scans positions [from, to) of data[0, size), the file's bytes at `base`;
// `at_end`: data ends where the file does.
void scan_block(const char* data, std::size_t size, std::uint64_t base, std::size_t from,
                std::size_t to, bool at_end, scan_result& r)
{
    const auto token_ends = [&](std::size_t at) {
        return at == size ? at_end : !is_regular_char(data[at]);
    };
    for (std::size_t i = from; i < to; ++i) {
        const char c = data[i];
        if (c == 'o') {
            if (!word_at(data, size, i, "obj", 3) || !token_ends(i + 3))
                continue;
            const std::size_t limit = i > max_header_bytes ? i - max_header_bytes : 0;
            std::size_t j = i;
            if (j == 0 || !is_white_space(data[j - 1]))
                continue;
            while (j > limit && is_white_space(data[j - 1]))
                --j;
            const std::size_t generation_end = j;
            while (j > limit && is_digit(data[j - 1]))
                --j;
            const std::size_t generation_begin = j;
            if (j == generation_end || generation_end - j > 5 || j == 0 || !is_white_space(data[j - 1]))
                continue;
            while (j > limit && is_white_space(data[j - 1]))
                --j;
            const std::size_t number_end = j;
            while (j > limit && is_digit(data[j - 1]))
                --j;
            if (j == number_end || number_end - j > 10)
                continue;
            if (j > 0 ? !is_white_space(data[j - 1]) : base != 0)
                continue;
            long long number = 0, generation = 0;
            for (std::size_t k = j; k < number_end; ++k)
                number = number * 10 + (data[k] - '0');
            for (std::size_t k = generation_begin; k < generation_end; ++k)
                generation = generation * 10 + (data[k] - '0');
            if (number < 1 || number >= static_cast<long long>(max_xref_entries) || generation > 65535)
                continue;
            // Each header costs 16 bytes; the table could hold no more.
            if (r.headers.size() >= max_xref_entries)
                throw invalid_pdf(bad_section);
            r.headers.push_back(scan_result::header{base + j, static_cast<int>(number),
                                                    static_cast<int>(generation)});
        } else if (c == 't') {
            if (word_at(data, size, i, "trailer", 7) && token_ends(i + 7) &&
                (i > 0 ? !is_regular_char(data[i - 1]) : base == 0)) {
                r.trailers.push_back(base + i + 7);
                if (r.trailers.size() > max_repair_trailers)
                    r.trailers.pop_front();
            }
        } else if (c == '/') {
            if (word_at(data, size, i, "/ObjStm", 7) && token_ends(i + 7))
                mark(r.object_streams, r);
            else if (word_at(data, size, i, "/XRef", 5) && token_ends(i + 5))
                mark(r.xref_streams, r);
            else if (word_at(data, size, i, "/Catalog", 8) && token_ends(i + 8))
                mark(r.catalogs, r);
        }
    }
}

// Runs `f`; false when it failed for the file's sake. Out of memory and a
// source that cannot be read are no damage a repair passes over.
template <typename F>
bool tolerating(F f)
{
    try {
        f();
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const read_error&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Marks an object stream as being loaded for as long as it is in scope, so
// that a container chain leading back to a stream already being loaded is
// refused instead of recursing forever. The set of streams being loaded is a
// short vector: it never holds more than the nesting bound, and every
// compressed read passes through it.
class loading_guard
{
public:
    loading_guard(std::vector<int>& loading, int number) : loading_(loading)
    {
        if (std::find(loading_.begin(), loading_.end(), number) != loading_.end() ||
            loading_.size() >= max_object_stream_nesting)
            throw invalid_pdf(bad_compressed);
        loading_.push_back(number);
    }
    ~loading_guard() { loading_.pop_back(); }
    loading_guard(const loading_guard&) = delete;
    loading_guard& operator=(const loading_guard&) = delete;

private:
    std::vector<int>& loading_;
};

// The grammar grows arrays element by element, which leaves up to half of a
// long array's block unused; a Pages node's Kids of 20,000 pages wastes half
// a megabyte for as long as the node stays cached. Arrays with many unused
// slots are trimmed where long ones are found: the object itself or its
// dictionary's own values (deeper ones are rare and short). Short arrays
// are left alone, as moving them would cost more time than they waste.
const std::size_t min_unused_array_slots = 64;

void trim_array(object& value)
{
    if (array* a = boost::get<array>(&value))
        if (a->capacity() - a->size() >= min_unused_array_slots)
            a->shrink_to_fit();
}

void trim_long_arrays(object& value)
{
    dictionary* d = boost::get<dictionary>(&value);
    if (stream* s = boost::get<stream>(&value))
        d = &s->dict;
    if (!d) {
        trim_array(value);
        return;
    }
    for (auto& entry : *d)
        trim_array(entry.second);
}

// The cross-reference table. While the chain is read it is the parser's
// map, into which older sections merge (a "Prev" given as an indirect
// reference is looked up in what is merged so far). That map costs a tree
// node (48 bytes and the allocator's share) per object, and a file of many
// small objects holds tens of thousands of them for the whole listing; once
// the chain is read the entries move into one sorted block of 16-byte rows,
// as the table does not change afterwards.
struct xref_index
{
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

    xref_section section;
    std::vector<row> rows;
    bool compact = false;

    void make_compact()
    {
        rows.reserve(section.entries.size());
        for (const auto& e : section.entries) {
            const int type = e.second.type == 0 || e.second.type == 2 ? e.second.type : 1;
            rows.push_back(row{e.first, e.second.offset, e.second.generation,
                               static_cast<unsigned char>(type), false});
        }
        std::map<int, xref_entry>().swap(section.entries);
        compact = true;
    }

    const dictionary& trailer() const { return section.trailer; }

    // The row of `number` once the chain is read; null before, or when the
    // table has no such object.
    row* find_row(int number)
    {
        const auto found = std::lower_bound(rows.begin(), rows.end(), number,
                                            [](const row& r, int n) { return r.number < n; });
        return found != rows.end() && found->number == number ? &*found : nullptr;
    }

    bool find(int number, xref_entry& out)
    {
        if (!compact) {
            const auto found = section.entries.find(number);
            if (found == section.entries.end())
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
};

static_assert(sizeof(xref_index::row) == 16, "one cross-reference row in 16 bytes");

// Views of objects in a window carry pointers into it; the window moves on,
// so every stream's data in the object becomes its place in the file.
void to_file_ranges(object& value, const char* window, std::uint64_t window_offset)
{
    if (stream* s = boost::get<stream>(&value)) {
        if (s->data.origin())
            s->data = raw_bytes::in_file(window_offset + static_cast<std::uint64_t>(s->data.origin() - window),
                                         s->data.size());
        for (auto& entry : s->dict)
            to_file_ranges(entry.second, window, window_offset);
    } else if (dictionary* d = boost::get<dictionary>(&value)) {
        for (auto& entry : *d)
            to_file_ranges(entry.second, window, window_offset);
    } else if (array* a = boost::get<array>(&value)) {
        for (object& element : *a)
            to_file_ranges(element, window, window_offset);
    }
}

const char endstream[] = "endstream";
const std::size_t endstream_size = sizeof endstream - 1;

} // namespace

struct document::impl
{
    impl(const byte_source& s, const window_sizes& w, const document_options& o)
        : source(s), begin(s.bytes()), end(begin ? begin + s.size() : nullptr), file_size(s.size()),
          windows(w), options(o)
    {
    }

    // Owned when the document was opened over a caller's bytes.
    std::unique_ptr<memory_source> own_source;
    const byte_source& source;

    std::map<indirect_ref, object> object_cache;
    std::map<indirect_ref, std::vector<int>> object_stream_offsets;
    xref_index xref_table;
    // All the bytes, when the source has them in memory; null otherwise.
    const char* begin;
    const char* end;
    std::uint64_t file_size;
    // The bytes of a source read as needed: the windows read last, most
    // recently used first, together at most windows.most bytes. A page walk
    // moves between a few regions of the file (pages, their resources,
    // their pictures), so a few windows serve most objects.
    struct kept_window
    {
        std::uint64_t offset;
        std::vector<char> bytes;
    };
    window_sizes windows;
    std::list<kept_window> kept_windows;
    std::size_t kept_window_bytes = 0;

    // One grammar serves the chain and every object read from the file; the
    // grammar for decoded object streams is built when first needed.
    xref_parser xrefs{make_decoding_stream};
    std::unique_ptr<object_parser<std::string::const_iterator>> stream_objects;

    // Most recently used first.
    std::list<std::pair<int, std::string>> decoded_streams;
    std::size_t kept_bytes = 0;
    std::size_t decodes = 0;
    std::vector<int> loading_streams;

    document_options options;
    // The table is the one the scan rebuilt: there is no second repair.
    bool scanned = false;
    // What is left of the repair's reading budgets.
    std::uint64_t repair_read_left = 0;
    std::size_t repair_stream_left = 0;

    // A protected file's handler, once opening has made it; and the
    // /Encrypt dictionary's object, whose strings are never encrypted.
    std::shared_ptr<const crypt::security_handler> handler;
    indirect_ref encrypt_ref{-1, 0};
    // The object each stream read from the file is, by where its data
    // lies: a stream's data is decrypted with its object's number.
    std::unordered_map<std::uint64_t, indirect_ref> stream_objects_by_data;

    std::uint64_t size() const { return file_size; }

    struct span
    {
        const char* first;
        const char* last;
        // The span reaches the end of the file.
        bool whole_rest;
    };
    span view(std::uint64_t offset, std::size_t want);
    long long find_startxref();
    template <typename Parse>
    void parse_growing(std::uint64_t offset, const char* failure, Parse parse);
    object parse_object_at(std::uint64_t offset);
    object read_stream_body(dictionary dict, std::uint64_t data_offset, bool by_length = true);
    std::uint64_t find_endstream(std::uint64_t from, std::uint64_t most);

    void parse_section(long long offset, xref_section& section);
    void parse_hybrid_section(long long offset, xref_section& section, std::set<long long>& visited);
    void read_xref_chain(long long offset, document& doc);

    void open(document& doc);
    void set_up_decryption(document& doc, const dictionary& trailer);
    long long find_repair_startxref();
    void scan(scan_result& found);
    template <typename Parse>
    bool parse_bounded(std::uint64_t offset, Parse parse);
    bool read_candidate(std::uint64_t offset, dictionary& dict, std::uint64_t& data_offset);
    void index_object_stream(const scan_result::header& h, std::map<int, std::pair<xref_entry, std::uint64_t>>& table);
    bool header_matches(std::uint64_t offset, int number, int generation);
    void rebuild(document* opening, std::exception_ptr original);
    object& read_object(const indirect_ref& ref);
    object& read_compressed(const indirect_ref& ref, const xref_entry& entry);
    const std::vector<int>& offsets_table(int stream_number, const stream& s);
    const std::string& decoded(int stream_number, const stream& s);
    const stream& object_stream(int stream_number);

    raw_range document_raw(const stream& s) const
    {
        raw_range r;
        r.size = s.data.size();
        if (s.data.in_file()) {
            r.source = &source;
            r.offset = s.data.file_offset();
        } else {
            r.data = s.data.data();
            if (s.data.origin() && begin) {
                r.source = &source;
                r.offset = static_cast<std::uint64_t>(s.data.origin() - begin);
            }
        }
        return r;
    }
    // The same with the cipher of a protected file's stream. Data in no
    // range of the file lies in an object stream, decrypted already.
    raw_range stream_raw(const stream& s) const
    {
        raw_range r = document_raw(s);
        if (handler && r.source) {
            const auto owner = stream_objects_by_data.find(r.offset);
            if (owner != stream_objects_by_data.end())
                r.cipher = stream_cipher_of(handler, owner->second.number, owner->second.generation, s.dict);
        }
        return r;
    }
};

document::impl::span document::impl::view(std::uint64_t offset, std::size_t want)
{
    const std::uint64_t rest = size() - offset;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(want, rest));
    if (begin)
        return span{begin + offset, begin + offset + count, count == rest};
    auto it = kept_windows.begin();
    while (it != kept_windows.end() &&
           (offset < it->offset || offset + count > it->offset + it->bytes.size()))
        ++it;
    if (it != kept_windows.end()) {
        kept_windows.splice(kept_windows.begin(), kept_windows, it);
    } else {
        // A window starts on a multiple of its alignment and holds at least
        // a first window's worth: the next object is often near this one.
        const std::uint64_t alignment = std::min<std::uint64_t>(windows.first, 64 * 1024);
        const std::uint64_t start = offset - offset % alignment;
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(count + (offset - start), windows.first), size() - start));
        while (!kept_windows.empty() && kept_window_bytes + length > windows.most) {
            kept_window_bytes -= kept_windows.back().bytes.size();
            kept_windows.pop_back();
        }
        kept_windows.push_front(kept_window{start, std::vector<char>(length)});
        kept_window_bytes += length;
        try {
            if (length > 0)
                source.read(start, kept_windows.front().bytes.data(), length);
        } catch (...) {
            kept_window_bytes -= length;
            kept_windows.pop_front();
            throw;
        }
    }
    const kept_window& w = kept_windows.front();
    const char* first = w.bytes.data() + (offset - w.offset);
    return span{first, first + count, count == rest};
}

// Parses what starts at `offset` in a window grown until `parse` (given the
// window, returning whether it succeeded) succeeds; a window that reaches
// the end of the file or its largest size throws `failure`. Parsing a
// prefix of the rest of the file gives what parsing all of it gives once
// it succeeds: every grammar ends on a keyword or bracket inside it.
template <typename Parse>
void document::impl::parse_growing(std::uint64_t offset, const char* failure, Parse parse)
{
    // Most objects are a few hundred bytes: the parse asks for little at
    // first, which a window read for an object nearby usually holds.
    std::size_t want = begin ? std::numeric_limits<std::size_t>::max() : std::min<std::size_t>(windows.first, 4096);
    for (;;) {
        const span w = view(offset, want);
        if (parse(w))
            return;
        if (w.whole_rest || static_cast<std::size_t>(w.last - w.first) >= windows.most)
            throw invalid_pdf(failure);
        want = std::min(want * 4, windows.most);
    }
}

long long document::impl::find_startxref()
{
    if (begin)
        return document::find_startxref(begin, end);
    // The marker is read backwards from the end: a tail that is too short
    // to hold all of it fails, and a longer one is tried.
    for (std::size_t want = 64 * 1024;; want = std::min(want * 16, windows.most)) {
        const std::uint64_t count = std::min<std::uint64_t>(want, size());
        const span tail = view(size() - count, static_cast<std::size_t>(count));
        try {
            return document::find_startxref(tail.first, tail.last);
        } catch (const invalid_pdf&) {
            if (count == size() || count >= windows.most)
                throw;
        }
    }
}

void document::impl::parse_section(long long offset, xref_section& section)
{
    if (offset < 0 || offset >= static_cast<long long>(size()))
        throw invalid_pdf(bad_section);
    parse_growing(static_cast<std::uint64_t>(offset), bad_section, [&](const span& w) {
        xref_section parsed;
        const char* first = w.first;
        if (!boost::spirit::qi::phrase_parse(first, w.last, xrefs, skipper, parsed))
            return false;
        section = std::move(parsed);
        return true;
    });
}

object document::impl::parse_object_at(std::uint64_t offset)
{
    namespace qi = boost::spirit::qi;
    object value;
    parse_growing(offset, bad_object, [&](const span& w) {
        const char* first = w.first;
        // Parsed in place: moving a stream's object costs an allocation,
        // and a listing reads thousands. A failed try may leave a part.
        value = object();
        if (qi::phrase_parse(first, w.last,
                             qi::omit[qi::int_ >> qi::int_] >> qi::lit("obj") >> xrefs.objects.object >>
                                 qi::lit("endobj"),
                             skipper, value)) {
            if (!begin)
                to_file_ranges(value, w.first, offset);
            return true;
        }
        if (begin && !options.repair)
            return false;
        // A stream whose data does not fit the window: its dictionary and
        // the keyword do, and the data stays in the file. When repairing,
        // also a stream whose Length does not lead to "endstream".
        first = w.first;
        dictionary dict;
        // Nothing is skipped after the line end: the data may begin with
        // bytes the skipper takes for white space.
        if (!qi::phrase_parse(first, w.last,
                              qi::omit[qi::int_ >> qi::int_] >> qi::lit("obj") >> xrefs.objects.dic_obj >>
                                  qi::lit("stream") >> qi::no_skip[-qi::lit('\r') >> qi::lit('\n')],
                              skipper, qi::skip_flag::dont_postskip, dict))
            return false;
        const std::uint64_t data_offset = offset + static_cast<std::uint64_t>(first - w.first);
        if (!options.repair) {
            value = read_stream_body(std::move(dict), data_offset);
            return true;
        }
        if (!begin && tolerating([&] { value = read_stream_body(dict, data_offset); }))
            return true;
        // As readers recover it: the data runs to the first "endstream".
        value = read_stream_body(std::move(dict), data_offset, false);
        return true;
    });
    return value;
}

// The data of a stream left in the file and what must follow it, as the
// object grammar takes them: a direct Length counts the bytes (then an
// optional CR and LF and "endstream"), else the data ends at the first
// "endstream"; then "endobj".
object document::impl::read_stream_body(dictionary dict, std::uint64_t data_offset, bool by_length)
{
    namespace qi = boost::spirit::qi;
    const auto length = dict.find(name("Length"));
    const int* counted = length != dict.end() && by_length ? boost::get<int>(&length->second) : nullptr;
    std::uint64_t data_size = 0;
    std::uint64_t after = 0;
    if (counted) {
        if (*counted > 0 && static_cast<std::uint64_t>(*counted) > size() - data_offset)
            throw invalid_pdf(bad_object);
        data_size = *counted > 0 ? static_cast<std::uint64_t>(*counted) : 0;
        after = data_offset + data_size;
    } else {
        const std::uint64_t found =
            find_endstream(data_offset, by_length ? size() : max_recovered_stream_bytes);
        data_size = found - data_offset;
        after = found + endstream_size;
    }
    parse_growing(after, bad_object, [&](const span& w) {
        const char* first = w.first;
        if (counted)
            return qi::phrase_parse(first, w.last,
                                    qi::no_skip[-qi::lit('\r') >> -qi::lit('\n') >> qi::lit(endstream)] >>
                                        qi::lit("endobj"),
                                    skipper);
        return qi::phrase_parse(first, w.last, qi::lit("endobj"), skipper);
    });
    stream s;
    s.dict = std::move(dict);
    s.data = raw_bytes::in_file(data_offset, static_cast<std::size_t>(data_size));
    return object(std::move(s));
}

// Where the first "endstream" at or after `from`, and within `most` bytes
// of it, starts.
std::uint64_t document::impl::find_endstream(std::uint64_t from, std::uint64_t most)
{
    std::uint64_t at = from;
    const std::uint64_t stop = size() - from > most ? from + most : size();
    while (at < stop) {
        // At least a keyword's length more than it, so that every step
        // moves on.
        const span w = view(at, std::max<std::size_t>(windows.first, 2 * endstream_size));
        const std::string_view text(w.first, static_cast<std::size_t>(w.last - w.first));
        const std::size_t found = text.find(endstream);
        if (found != std::string_view::npos) {
            if (at + found > stop)
                break;
            return at + found;
        }
        if (w.whole_rest)
            break;
        // The keyword may straddle two windows.
        at += text.size() - (endstream_size - 1);
    }
    throw invalid_pdf(bad_object);
}

// A section and, when repairing, the cross-reference stream its classic
// trailer names with XRefStm (a hybrid file: the table lists the objects
// older readers can read and leaves those in object streams free, for the
// stream to give). The table's own entries win, but not its free ones.
void document::impl::parse_hybrid_section(long long offset, xref_section& section,
                                          std::set<long long>& visited)
{
    parse_section(offset, section);
    if (!options.repair || !has_key(section.trailer, "XRefStm"))
        return;
    const long long at = int_of(section.trailer, "XRefStm");
    if (visited.size() >= max_xref_sections || !visited.insert(at).second)
        throw invalid_pdf(bad_section);
    xref_section streamed;
    parse_section(at, streamed);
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
        throw invalid_pdf(bad_section);
}

void document::impl::read_xref_chain(long long offset, document& doc)
{
    std::set<long long> visited;
    visited.insert(offset);
    xref_section& table = xref_table.section;
    parse_hybrid_section(offset, table, visited);

    // The newest trailer stays the document's; older ones only lead on.
    dictionary older_trailer;
    const dictionary* trailer = &table.trailer;
    while (has_key(*trailer, "Prev")) {
        long long next = doc.get_int(*trailer, "Prev");
        if (visited.size() >= max_xref_sections || !visited.insert(next).second)
            throw invalid_pdf(bad_section);
        xref_section older;
        parse_hybrid_section(next, older, visited);
        // insert keeps what is there: newer sections win.
        table.entries.insert(older.entries.begin(), older.entries.end());
        // Each section is bounded; many of them could still add up.
        if (table.entries.size() > max_xref_entries)
            throw invalid_pdf(bad_section);
        older_trailer.swap(older.trailer);
        trailer = &older_trailer;
    }
    xref_table.make_compact();
}

void document::impl::open(document& doc)
{
    if (!options.repair) {
        read_xref_chain(find_startxref(), doc);
    } else {
        std::exception_ptr failure;
        try {
            read_xref_chain(find_repair_startxref(), doc);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const read_error&) {
            throw;
        } catch (const std::exception&) {
            // The chain's own refusal, should the file be beyond repair.
            failure = std::current_exception();
        }
        if (failure) {
            xref_table = xref_index();
            rebuild(&doc, failure);
        }
    }
    if (options.decrypt && !handler && has_key(xref_table.section.trailer, "Encrypt"))
        set_up_decryption(doc, xref_table.section.trailer);
}

void document::impl::set_up_decryption(document& doc, const dictionary& trailer)
{
    const object& entry = trailer.at(name("Encrypt"));
    if (const indirect_ref* ref = boost::get<indirect_ref>(&entry))
        encrypt_ref = *ref;
    const dictionary* encrypt = boost::get<dictionary>(&doc.resolve(entry));
    if (!encrypt)
        throw invalid_pdf("Encryption dictionary is damaged.");
    handler = std::make_shared<const crypt::security_handler>(read_encryption_dictionary(doc, *encrypt, trailer));
    // What was read to get here (the dictionary, a repair's catalog) was
    // read plain; from now on objects are read decrypted.
    object_cache.clear();
    object_stream_offsets.clear();
    decoded_streams.clear();
    kept_bytes = 0;
}

// Where the chain starts, as a repairing reader finds it: the last end
// marker within eof_marker_tail bytes of the end, past trailing padding.
long long document::impl::find_repair_startxref()
{
    std::uint64_t stop = size();
    while (stop > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(stop, 64 * 1024));
        const span w = view(stop - step, step);
        const char* p = w.last;
        while (p != w.first && is_padding(p[-1]))
            --p;
        stop -= static_cast<std::uint64_t>(w.last - p);
        if (p != w.first)
            break;
    }
    const std::uint64_t from = stop > eof_marker_tail ? stop - eof_marker_tail : 0;
    const span tail = view(from, static_cast<std::size_t>(stop - from));
    const std::string_view text(tail.first, static_cast<std::size_t>(tail.last - tail.first));
    const std::size_t marker = text.rfind("%%EOF");
    if (marker == std::string_view::npos)
        throw invalid_pdf("No EOF marker found");
    // "startxref" and its offset come just before the marker.
    const std::uint64_t marker_end = from + marker + 5;
    const std::uint64_t before = marker_end > 4096 ? marker_end - 4096 : 0;
    const span lines = view(before, static_cast<std::size_t>(marker_end - before));
    return document::find_startxref(lines.first, lines.last);
}

// One pass over the whole file, a block at a time when it is not in
// memory (the blocks are the scan's own, so the windows kept for objects
// stay).
void document::impl::scan(scan_result& found)
{
    if (begin) {
        scan_block(begin, static_cast<std::size_t>(size()), 0, 0, static_cast<std::size_t>(size()), true,
                   found);
        return;
    }
    const std::size_t block = std::max<std::size_t>(windows.first, 4096);
    std::vector<char> bytes(scan_carry + block);
    std::uint64_t base = 0, read_to = 0;
    std::size_t have = 0, from = 0;
    for (;;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block, size() - read_to));
        if (count > 0)
            source.read(read_to, bytes.data() + have, count);
        have += count;
        read_to += count;
        const bool at_end = read_to == size();
        const std::size_t to = at_end ? have : have - scan_lookahead;
        scan_block(bytes.data(), have, base, from, to, at_end, found);
        if (at_end)
            return;
        const std::size_t keep = std::min(have, scan_carry);
        std::memmove(bytes.data(), bytes.data() + (have - keep), keep);
        base += have - keep;
        from = to - (have - keep);
        have = keep;
    }
}

// Like parse_growing, for what the repair looks at: within
// max_repair_dictionary_bytes, each window charged to the repair's budget;
// false when it does not parse there or the budget is spent.
template <typename Parse>
bool document::impl::parse_bounded(std::uint64_t offset, Parse parse)
{
    if (offset >= size())
        return false;
    for (std::size_t want = 1024;; want = std::min(want * 4, max_repair_dictionary_bytes)) {
        const span w = view(offset, want);
        const std::uint64_t cost = static_cast<std::uint64_t>(w.last - w.first);
        if (cost > repair_read_left)
            return false;
        repair_read_left -= cost;
        if (parse(w))
            return true;
        if (w.whole_rest || want >= max_repair_dictionary_bytes)
            return false;
    }
}

// The dictionary of the object whose header is at `offset`, and where its
// stream data starts when it is a stream (else 0).
bool document::impl::read_candidate(std::uint64_t offset, dictionary& dict, std::uint64_t& data_offset)
{
    namespace qi = boost::spirit::qi;
    return parse_bounded(offset, [&](const span& w) {
        const char* first = w.first;
        dictionary parsed;
        if (!qi::phrase_parse(first, w.last,
                              qi::omit[qi::int_ >> qi::int_] >> qi::lit("obj") >> xrefs.objects.dic_obj, skipper,
                              qi::skip_flag::dont_postskip, parsed))
            return false;
        const char* after = first;
        data_offset = 0;
        if (qi::phrase_parse(after, w.last, qi::lit("stream") >> qi::no_skip[-qi::lit('\r') >> qi::lit('\n')],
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
void document::impl::index_object_stream(const scan_result::header& h,
                                         std::map<int, std::pair<xref_entry, std::uint64_t>>& table)
{
    const auto own = table.find(h.number);
    if (own == table.end() || own->second.first.type != 1 || own->second.second != h.offset)
        return;
    dictionary dict;
    std::uint64_t data_offset = 0;
    if (!read_candidate(h.offset, dict, data_offset) || !data_offset || !name_equals(dict, "Type", "ObjStm"))
        return;
    const int* n = has_key(dict, "N") ? boost::get<int>(&dict.at(name("N"))) : nullptr;
    const auto length_entry = dict.find(name("Length"));
    if (!n || *n < 0 || length_entry == dict.end())
        return;
    // An indirect Length is an object of the rebuilt table.
    int length = -1;
    if (const int* direct = boost::get<int>(&length_entry->second))
        length = *direct;
    else if (const indirect_ref* ref = boost::get<indirect_ref>(&length_entry->second))
        tolerating([&] { length = boost::get<int>(read_object(*ref)); });
    if (length < 0 || static_cast<std::uint64_t>(length) > size() - data_offset ||
        static_cast<std::uint64_t>(length) > repair_read_left || repair_stream_left == 0)
        return;
    repair_read_left -= static_cast<std::uint64_t>(length);
    raw_range raw;
    raw.source = &source;
    raw.offset = data_offset;
    raw.size = static_cast<std::size_t>(length);
    if (begin)
        raw.data = begin + data_offset;
    if (handler)
        raw.cipher = stream_cipher_of(handler, h.number, h.generation, dict);
    std::string data;
    if (!tolerating([&] {
            decode_stream(raw, dict, data, std::min(repair_stream_left, max_decoded_stream_bytes));
        }))
        return;
    repair_stream_left -= data.size();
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
        auto placed = table.emplace(static_cast<int>(object_number), std::make_pair(e, h.offset));
        if (!placed.second && placed.first->second.second < h.offset)
            placed.first->second = std::make_pair(e, h.offset);
    }
}

bool document::impl::header_matches(std::uint64_t offset, int number, int generation)
{
    namespace qi = boost::spirit::qi;
    if (offset >= size())
        return false;
    const span w = view(offset, 64);
    const char* first = w.first;
    int n = -1, g = -1;
    return qi::phrase_parse(first, w.last, qi::int_ >> qi::int_ >> qi::lit("obj"), skipper, n, g) &&
           n == number && g == generation;
}

// Rebuilds the table from one pass over the file (see README, "Damaged
// files"). At opening the trailer is chosen too: the newest "trailer"
// dictionary with a Root, else the cross-reference stream with the largest
// Size (the later one on a tie), as qpdf takes them; and when its Root is
// no dictionary, the catalog with the highest object number. Later the
// trailer stays, as the caller holds it. `original` is thrown when nothing
// can be rebuilt. `opening`: the document being opened, null later.
void document::impl::rebuild(document* opening, std::exception_ptr original)
{
    scanned = true;
    repair_read_left = repair_read_factor * size() + repair_read_extra;
    repair_stream_left = max_repair_stream_bytes;
    scan_result found;
    scan(found);
    if (found.headers.empty())
        std::rethrow_exception(original);

    std::map<int, std::pair<xref_entry, std::uint64_t>> table;
    for (const auto& h : found.headers) {
        // Offsets are kept in 32 bits, as a table's are.
        if (h.offset > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            continue;
        xref_entry e;
        e.type = 1;
        e.offset = static_cast<int>(h.offset);
        e.generation = h.generation;
        table[h.number] = std::make_pair(e, h.offset);
    }
    // In place: the trailer, which a caller may hold, stays where it is.
    const auto install = [&] {
        xref_table.rows.clear();
        xref_table.compact = false;
        for (const auto& t : table)
            xref_table.section.entries.emplace_hint(xref_table.section.entries.end(), t.first, t.second.first);
        xref_table.make_compact();
    };
    // Lengths of object streams may be objects of their own.
    install();
    for (std::size_t index : found.object_streams)
        index_object_stream(found.headers[index], table);
    install();
    if (!opening)
        return;

    const auto newest_definition = [&](const scan_result::header& h) {
        const auto t = table.find(h.number);
        return t != table.end() && t->second.first.type == 1 && t->second.second == h.offset;
    };
    dictionary trailer;
    bool chosen = false;
    for (auto it = found.trailers.rbegin(); it != found.trailers.rend() && !chosen; ++it) {
        parse_bounded(*it, [&](const span& w) {
            const char* first = w.first;
            dictionary parsed;
            if (!boost::spirit::qi::phrase_parse(first, w.last, xrefs.objects.dic_obj, skipper, parsed))
                return false;
            if (has_key(parsed, "Root")) {
                trailer.swap(parsed);
                chosen = true;
            }
            return true;
        });
    }
    if (!chosen) {
        long long largest = -1;
        for (std::size_t index : found.xref_streams) {
            const scan_result::header& h = found.headers[index];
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
                chosen = true;
            }
        }
    }
    if (options.decrypt && has_key(trailer, "Encrypt")) {
        set_up_decryption(*opening, trailer);
        // The object streams could not be read for their indexes without
        // the key; their objects may hold the catalog.
        for (std::size_t index : found.object_streams)
            index_object_stream(found.headers[index], table);
        install();
    }
    bool root_found = false;
    if (has_key(trailer, "Root"))
        tolerating([&] { root_found = boost::get<dictionary>(&read_object(get_ref(trailer, "Root"))) != nullptr; });
    if (!root_found) {
        int highest = 0;
        int generation = 0;
        for (std::size_t index : found.catalogs) {
            const scan_result::header& h = found.headers[index];
            dictionary dict;
            std::uint64_t data_offset = 0;
            if (h.number > highest && newest_definition(h) && read_candidate(h.offset, dict, data_offset) &&
                !data_offset && name_equals(dict, "Type", "Catalog")) {
                highest = h.number;
                generation = h.generation;
            }
        }
        if (highest == 0)
            std::rethrow_exception(original);
        trailer[name("Root")] = indirect_ref(highest, generation);
    }
    xref_table.section.trailer.swap(trailer);
}

object& document::impl::read_object(const indirect_ref& ref)
{
    auto cached = object_cache.find(ref);
    if (cached != object_cache.end())
        return cached->second;

    xref_entry entry;
    if (!xref_table.find(ref.number, entry))
        throw invalid_pdf("Non-existent object requested.");
    if (entry.type == 2)
        return read_compressed(ref, entry);
    if (entry.type == 0)
        throw invalid_pdf("Free object requested.");

    if (options.repair && !scanned && !header_matches(static_cast<std::uint64_t>(std::max(entry.offset, 0)),
                                                      ref.number, entry.generation)) {
        // The table is wrong: the whole file tells where the objects are.
        rebuild(nullptr, std::make_exception_ptr(invalid_pdf(bad_object)));
        return read_object(ref);
    }
    if (entry.offset < 0 || static_cast<std::uint64_t>(entry.offset) >= size())
        throw invalid_pdf(bad_object);
    object value = parse_object_at(static_cast<std::uint64_t>(entry.offset));
    trim_long_arrays(value);
    if (handler && ref != encrypt_ref) {
        decrypt_strings(*handler, ref.number, entry.generation, value);
        if (const stream* s = boost::get<stream>(&value)) {
            const raw_range where = document_raw(*s);
            if (where.source)
                stream_objects_by_data[where.offset] = indirect_ref(ref.number, entry.generation);
        }
    }
    return object_cache.emplace(ref, std::move(value)).first->second;
}

const stream& document::impl::object_stream(int stream_number)
{
    return boost::get<stream>(read_object(indirect_ref(stream_number, 0)));
}

const std::string& document::impl::decoded(int stream_number, const stream& s)
{
    for (auto it = decoded_streams.begin(); it != decoded_streams.end(); ++it) {
        if (it->first == stream_number) {
            decoded_streams.splice(decoded_streams.begin(), decoded_streams, it);
            return decoded_streams.front().second;
        }
    }
    std::string data;
    decode_stream(stream_raw(s), s.dict, data);
    ++decodes;
    // The newest stays even alone past the joint bound: it is the one in use.
    while (!decoded_streams.empty() && (decoded_streams.size() >= decoded_streams_kept ||
                                        kept_bytes + data.size() > max_kept_stream_bytes)) {
        kept_bytes -= decoded_streams.back().second.size();
        decoded_streams.pop_back();
    }
    kept_bytes += data.size();
    decoded_streams.emplace_front(stream_number, std::move(data));
    return decoded_streams.front().second;
}

const std::vector<int>& document::impl::offsets_table(int stream_number, const stream& s)
{
    const indirect_ref key(stream_number, 0);
    auto found = object_stream_offsets.find(key);
    if (found != object_stream_offsets.end())
        return found->second;

    // The dictionary is checked before the data is decoded, so a stream that
    // is broken in both ways reports its dictionary first.
    const int n = int_of(s.dict, "N");
    if (n < 0)
        throw invalid_pdf(bad_compressed);
    const long long first = n > 0 ? int_of(s.dict, "First") : 0;
    const std::string& data = decoded(stream_number, s);
    // Every header pair takes at least two digits and a separator, so a
    // count beyond the data's size is a lie; refuse it before allocating.
    if (static_cast<std::size_t>(n) > data.size())
        throw invalid_pdf(bad_compressed);
    std::vector<int> table(static_cast<std::size_t>(n), 0);
    if (n > 0) {
        // Formatted input, as the header is plain decimal text; read in
        // place from the decoded data.
        boost::iostreams::stream<boost::iostreams::array_source> header(data.data(),
                                                                       data.size());
        header.imbue(std::locale::classic());
        for (int& element : table) {
            int number = 0, offset = 0;
            header >> number >> offset;
            const long long at = offset + first;
            // An offset no data can have is kept as -1 and refused on use.
            element = at < 0 || at > std::numeric_limits<int>::max() ? -1 : static_cast<int>(at);
        }
    }
    return object_stream_offsets.emplace(key, std::move(table)).first->second;
}

object& document::impl::read_compressed(const indirect_ref& ref, const xref_entry& entry)
{
    const int stream_number = entry.offset;
    const int index = entry.generation;
    loading_guard guard(loading_streams, stream_number);

    // Fetching the container may recurse (into its own container); the
    // decoded data is taken only afterwards, so nothing replaces it before
    // the parse below.
    const stream& s = object_stream(stream_number);
    if (!name_equals(s.dict, "Type", "ObjStm"))
        throw invalid_pdf("Object stream reading requested for not object stream.");
    const std::vector<int>& table = offsets_table(stream_number, s);
    const std::string& data = decoded(stream_number, s);

    if (index < 0 || static_cast<std::size_t>(index) >= table.size())
        throw invalid_pdf(bad_compressed);
    const int at = table.at(static_cast<std::size_t>(index));
    if (at < 0 || static_cast<std::size_t>(at) >= data.size())
        throw invalid_pdf(bad_compressed);

    if (!stream_objects)
        stream_objects.reset(new object_parser<std::string::const_iterator>());
    std::string::const_iterator first = data.begin() + at;
    object value;
    if (!boost::spirit::qi::phrase_parse(first, data.cend(), *stream_objects, skipper, value))
        throw invalid_pdf(bad_compressed);
    trim_long_arrays(value);
    return object_cache.emplace(ref, std::move(value)).first->second;
}

document::document(const char* begin, const char* end, const document_options& options)
{
    std::unique_ptr<memory_source> own(new memory_source(begin, end));
    impl_.reset(new impl(*own, window_sizes(), options));
    impl_->own_source = std::move(own);
    impl_->open(*this);
}

document::document(const byte_source& source, const window_sizes& windows, const document_options& options)
    : impl_(new impl(source, windows, options))
{
    impl_->open(*this);
}

bool document::repaired() const
{
    return impl_->scanned;
}

raw_range document::raw(const stream& s) const
{
    return impl_->stream_raw(s);
}

bool document::decrypted() const
{
    return impl_->handler != nullptr;
}

document::~document() = default;

long long document::find_startxref(const char* begin, const char* end)
{
    const char* p = end;
    while (p != begin && (p[-1] == '\r' || p[-1] == '\n'))
        --p;
    if (p - begin < 6 || std::memcmp(p - 5, "%%EOF", 5) != 0)
        throw invalid_pdf("No EOF marker found");
    p -= 5;

    while (p != begin && is_tail_space(p[-1]))
        --p;
    // Read backwards; leading zeros are harmless however many there are,
    // and any value beyond 32 bits saturates (no file section lives there).
    const long long too_big = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long value = 0, place = 1;
    const char* digits_end = p;
    while (p != begin && is_digit(p[-1])) {
        --p;
        const int digit = *p - '0';
        if (digit != 0)
            value = place >= too_big ? too_big : std::min(too_big, value + digit * place);
        if (place < too_big)
            place *= 10;
    }
    if (p == digits_end)
        throw invalid_pdf("No xref offset found");

    while (p != begin && is_tail_space(p[-1]))
        --p;
    if (p - begin < 10 || std::memcmp(p - 9, "startxref", 9) != 0)
        throw invalid_pdf("No startxref marker found");
    return value;
}

std::size_t document::object_stream_decodes() const
{
    return impl_->decodes;
}

const dictionary& document::trailer() const
{
    return impl_->xref_table.trailer();
}

object& document::read_object(const indirect_ref& ref)
{
    return impl_->read_object(ref);
}

void document::forget_object(const indirect_ref& ref)
{
    // An object asked for again after it was let go is one the caller needs
    // repeatedly (a page or subtree that several kids name, which a crafted
    // tree can do a million times): it stays from its second reading on, so
    // that no object is parsed more than twice.
    xref_index::row* row = impl_->xref_table.find_row(ref.number);
    if (row && row->let_go)
        return;
    if (impl_->object_cache.erase(ref) != 0 && row)
        row->let_go = true;
}

const object& document::resolve(const object& value)
{
    if (const indirect_ref* ref = boost::get<indirect_ref>(&value))
        return read_object(*ref);
    return value;
}

const object& document::get(const dictionary& dic, const std::string& key)
{
    auto found = dic.find(name(key));
    if (found == dic.end())
        throw std::runtime_error("Internal error: Can't get value from object.");
    return resolve(found->second);
}

int document::get_int(const dictionary& dic, const std::string& key)
{
    return boost::get<int>(get(dic, key));
}

int document::get_int_or(const dictionary& dic, const std::string& key, int fallback)
{
    const int* value = boost::get<int>(&get(dic, key));
    return value ? *value : fallback;
}

int document::to_int(const object& value)
{
    return boost::get<int>(resolve(value));
}

const array& document::to_array(const object& value)
{
    return boost::get<array>(resolve(value));
}

const dictionary& document::to_dictionary(const object& value)
{
    return boost::get<dictionary>(resolve(value));
}

const dictionary& document::catalog()
{
    return boost::get<dictionary>(read_object(get_ref(trailer(), "Root")));
}

} // namespace pdf
} // namespace orv
