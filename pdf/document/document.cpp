// Opening a document (the chain, or the repair, then decryption), reading
// one object from the file or an object stream into the cache, and the
// public lookups over them.

#include "pdf/document/document.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <boost/spirit/include/qi.hpp>

#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/decryption.hpp"
#include "pdf/document/windowed_file.hpp"
#include "pdf/document/object_streams.hpp"
#include "pdf/document/repair/rebuild.hpp"
#include "pdf/document/startxref.hpp"
#include "pdf/document/stream_recovery.hpp"
#include "pdf/document/xref_index.hpp"
#include "pdf/exceptions.hpp"
#include "pdf/object_parser.hpp"
#include "pdf/skipper.hpp"
#include "pdf/xref_parser.hpp"

namespace orv {
namespace pdf {

namespace {

const char* const bad_object = "Can't read object.";

// How far the data of a stream whose Length is wrong may run, when
// repairing, before its "endstream": the bound on a stream decoded whole.
// Each such stream is searched once (the object is cached), so a file of
// many of them costs this much per stream at most.
const std::uint64_t max_recovered_stream_bytes = max_decoded_stream_bytes;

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

} // namespace

struct document::impl : repair_host
{
    static reading how(const document_options& o) { return o.tolerate ? reading::tolerant : reading::strict; }

    impl(document& d, const byte_source& s, const window_sizes& w, const document_options& o)
        : doc(d), file(s, w), compressed(how(o)), xrefs(make_decoding_stream, how(o)), options(o)
    {
    }

    // The document whose lookups the security handler is read with.
    document& doc;
    // Owned when the document was opened over a caller's bytes.
    std::unique_ptr<memory_source> own_source;
    windowed_file file;

    std::map<indirect_ref, object> object_cache;
    xref_index xref_table;
    object_streams compressed;

    // One grammar serves the chain and every object read from the file.
    xref_parser xrefs;

    document_options options;
    // The table is the one the scan rebuilt: there is no second repair.
    bool scanned = false;
    // A stream's Length and filters are being settled (tolerating).
    bool settling = false;

    // A protected file's handler, once opening has made it; and the
    // /Encrypt dictionary's object, whose strings are never encrypted.
    std::shared_ptr<const crypt::security_handler> handler;
    indirect_ref encrypt_ref{-1, 0};
    // The object each stream read from the file is, by where its data
    // lies: a stream's data is decrypted with its object's number.
    std::unordered_map<std::uint64_t, indirect_ref> stream_objects_by_data;

    // Parses the object at `offset` into the caller's `value`, in place
    // (see its definition); throws, leaving a part, when it does not parse.
    void parse_object_at(std::uint64_t offset, object& value);
    object read_stream_body(dictionary dict, std::uint64_t data_offset, bool by_length = true);

    void open();
    void rebuild(bool opening, std::exception_ptr original);
    // Rebuilds the table after opening; false when the file holds no
    // objects to rebuild it from and the document tolerates that.
    bool rescan();
    void set_up_decryption(const dictionary& trailer);
    object& read_object(const indirect_ref& ref) override;
    // The value as a T; else, tolerating, `refusal` in the file's terms
    // rather than the variant's own text.
    template <typename T>
    const T& typed(const object& value, const char* refusal) const
    {
        if (const T* t = boost::get<T>(&value))
            return *t;
        if (options.tolerate)
            throw invalid_pdf(refusal);
        throw boost::bad_get();
    }

    const dictionary& catalog()
    {
        const object* root = find(xref_table.trailer(), "Root");
        if (options.tolerate && !(root && boost::get<indirect_ref>(root)))
            throw invalid_pdf("Trailer has no Root.");
        return typed<dictionary>(read_object(get_ref(xref_table.trailer(), "Root")), "Catalog is not a dictionary.");
    }

    // An object the file does not define, as readers take it.
    object& missing(const indirect_ref& ref) { return object_cache.emplace(ref, object(null())).first->second; }

    std::shared_ptr<const crypt::stream_cipher> stream_cipher(int number, int generation,
                                                              const dictionary& dict) override
    {
        return handler ? stream_cipher_of(handler, number, generation, dict) : nullptr;
    }

    bool start_decryption(const dictionary& trailer) override
    {
        if (!options.decrypt || !has_key(trailer, "Encrypt"))
            return false;
        set_up_decryption(trailer);
        return true;
    }

    // Whatever else is wrong with a protected file, that it cannot be opened
    // is what counts: its strings and streams would be read encrypted.
    void found_unnamed_encryption() override
    {
        if (options.tolerate && options.decrypt)
            throw unsupported_pdf("Protected PDF is not supported.");
    }

    raw_range document_raw(const stream& s) const
    {
        raw_range r;
        r.size = s.data.size();
        if (s.data.in_file()) {
            r.source = &file.source();
            r.offset = s.data.file_offset();
        } else {
            r.data = s.data.data();
            if (s.data.origin() && file.bytes()) {
                r.source = &file.source();
                r.offset = static_cast<std::uint64_t>(s.data.origin() - file.bytes());
            }
        }
        return r;
    }
    // The same with the cipher of a protected file's stream. Data in no
    // range of the file lies in an object stream, decrypted already.
    raw_range raw(const stream& s) const override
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

void document::impl::parse_object_at(std::uint64_t offset, object& value)
{
    namespace qi = boost::spirit::qi;
    const bool in_memory = file.bytes() != nullptr;
    file.parse_growing(offset, bad_object, [&](const windowed_file::span& w) {
        const char* first = w.first;
        // Parsed in place: moving a stream's object costs an allocation,
        // and a listing reads thousands. A failed try may leave a part.
        value = object();
        if (qi::phrase_parse(first, w.last,
                             qi::omit[qi::int_ >> qi::int_] >> qi::lit("obj") >> xrefs.objects.object >>
                                 qi::lit("endobj"),
                             skipper, value)) {
            if (!in_memory)
                to_file_ranges(value, w.first, offset);
            return true;
        }
        if (in_memory && !options.repair && !options.tolerate)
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
                                  qi::lit("stream") >> qi::no_skip[xrefs.objects.stream_eol],
                              skipper, qi::skip_flag::dont_postskip, dict))
            return false;
        const std::uint64_t data_offset = offset + static_cast<std::uint64_t>(first - w.first);
        if (!options.repair && !options.tolerate) {
            value = read_stream_body(std::move(dict), data_offset);
            return true;
        }
        if (!in_memory && tolerating([&] { value = read_stream_body(dict, data_offset); }))
            return true;
        // As readers recover it: the data runs to the first "endstream".
        value = read_stream_body(std::move(dict), data_offset, false);
        return true;
    });
}

// The data of a stream left in the file and what must follow it, as the
// object grammar takes them: a direct Length counts the bytes (then an
// optional CR and LF and "endstream"), else the data ends at the first
// "endstream"; then "endobj". Tolerating, data without "endstream" ends
// at the next object's header or at the end of the file.
object document::impl::read_stream_body(dictionary dict, std::uint64_t data_offset, bool by_length)
{
    namespace qi = boost::spirit::qi;
    const object* length = by_length ? find(dict, "Length") : nullptr;
    const int* counted = length ? boost::get<int>(length) : nullptr;
    std::uint64_t data_size = 0;
    std::uint64_t after = 0;
    if (counted) {
        if (*counted > 0 && static_cast<std::uint64_t>(*counted) > file.size() - data_offset)
            throw invalid_pdf(bad_object);
        data_size = *counted > 0 ? static_cast<std::uint64_t>(*counted) : 0;
        after = data_offset + data_size;
    } else {
        std::uint64_t found = 0;
        if (!file.find_endstream(data_offset, by_length ? file.size() : max_recovered_stream_bytes, found)) {
            std::uint64_t end = 0;
            if (by_length || !options.tolerate ||
                !find_unterminated_end(file, data_offset, max_recovered_stream_bytes, end))
                throw invalid_pdf(bad_object);
            stream s;
            s.dict = std::move(dict);
            s.data = raw_bytes::in_file(data_offset, static_cast<std::size_t>(end - data_offset));
            return object(std::move(s));
        }
        data_size = found - data_offset;
        after = found + endstream_size;
    }
    file.parse_growing(after, bad_object, [&](const windowed_file::span& w) {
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

void document::impl::open()
{
    if (!options.repair) {
        // Qualified: document::find_startxref would hide it.
        read_xref_chain(pdf::find_startxref(file), false, file, xrefs, *this, xref_table);
    } else {
        std::exception_ptr failure;
        try {
            read_xref_chain(find_repair_startxref(file), true, file, xrefs, *this, xref_table);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const read_error&) {
            throw;
        } catch (const std::exception& e) {
            // The chain's own refusal, should the file be beyond repair: in
            // the file's terms when it is a lookup's own text.
            failure = std::current_exception();
            if (options.tolerate && !dynamic_cast<const invalid_pdf*>(&e) && !dynamic_cast<const unsupported_pdf*>(&e))
                failure = std::make_exception_ptr(invalid_pdf(bad_xref_section));
        }
        if (failure) {
            xref_table = xref_index();
            rebuild(true, failure);
        }
    }
    if (!handler)
        start_decryption(xref_table.trailer());
}

void document::impl::rebuild(bool opening, std::exception_ptr original)
{
    scanned = true;
    rebuild_table(file, xrefs, xref_table, *this, opening, !options.tolerate, original);
}

bool document::impl::rescan()
{
    const auto scan = [&] { rebuild(false, std::make_exception_ptr(invalid_pdf(bad_object))); };
    if (!options.tolerate) {
        scan();
        return true;
    }
    return tolerating(scan);
}

void document::impl::set_up_decryption(const dictionary& trailer)
{
    const object& entry = trailer.at(name("Encrypt"));
    if (const indirect_ref* ref = boost::get<indirect_ref>(&entry))
        encrypt_ref = *ref;
    const dictionary* encrypt = boost::get<dictionary>(&resolve(entry));
    if (!encrypt)
        throw invalid_pdf("Encryption dictionary is damaged.");
    handler = std::make_shared<const crypt::security_handler>(read_encryption_dictionary(*this, *encrypt, trailer));
    // What was read to get here (the dictionary, a repair's catalog) was
    // read plain; from now on objects are read decrypted.
    object_cache.clear();
    compressed.clear();
}

object& document::impl::read_object(const indirect_ref& ref)
{
    auto cached = object_cache.find(ref);
    if (cached != object_cache.end())
        return cached->second;

    xref_entry entry;
    if (!xref_table.find(ref.number, entry)) {
        if (!options.tolerate)
            throw invalid_pdf("Non-existent object requested.");
        // The table may have left out what the file holds.
        if (options.repair && !scanned && rescan())
            return read_object(ref);
        return missing(ref);
    }
    if (entry.type == 2) {
        object value;
        if (!options.tolerate)
            value = compressed.read(entry.offset, entry.generation, *this);
        else if (!tolerating([&] { value = compressed.read(entry.offset, entry.generation, *this); }))
            return missing(ref);
        trim_long_arrays(value);
        return object_cache.emplace(ref, std::move(value)).first->second;
    }
    if (entry.type == 0) {
        if (!options.tolerate)
            throw invalid_pdf("Free object requested.");
        return missing(ref);
    }

    if (options.repair && !scanned &&
        !header_matches(file, static_cast<std::uint64_t>(std::max(entry.offset, 0)), ref.number, entry.generation)) {
        // The table is wrong: the whole file tells where the objects are.
        if (rescan())
            return read_object(ref);
        return missing(ref);
    }
    if (entry.offset < 0 || static_cast<std::uint64_t>(entry.offset) >= file.size()) {
        if (!options.tolerate)
            throw invalid_pdf(bad_object);
        return missing(ref);
    }
    object value;
    const std::uint64_t offset = static_cast<std::uint64_t>(entry.offset);
    if (!options.tolerate)
        parse_object_at(offset, value);
    else if (!tolerating([&] { parse_object_at(offset, value); }))
        // A broken object is null to readers (poppler's parser, qpdf): only
        // it is lost, not the file.
        return missing(ref);
    trim_long_arrays(value);
    if (stream* s = boost::get<stream>(&value))
        if (options.tolerate && !settling) {
            // What settling reads is read as it stands: a Length or filter
            // that is a stream itself (or this one) recurses no deeper.
            settling = true;
            const std::size_t cached = object_cache.size();
            try {
                settle_stream(*s, document_raw(*s), file, *this);
            } catch (...) {
                settling = false;
                throw;
            }
            settling = false;
            // Settling may have read this object, unsettled, into the cache.
            if (object_cache.size() != cached)
                object_cache.erase(ref);
        }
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

document::document(const char* begin, const char* end, const document_options& options)
{
    std::unique_ptr<memory_source> own(new memory_source(begin, end));
    impl_.reset(new impl(*this, *own, window_sizes(), options));
    impl_->own_source = std::move(own);
    impl_->open();
}

document::document(const byte_source& source, const window_sizes& windows, const document_options& options)
    : impl_(new impl(*this, source, windows, options))
{
    impl_->open();
}

bool document::repaired() const
{
    return impl_->scanned;
}

raw_range document::raw(const stream& s) const
{
    return impl_->raw(s);
}

bool document::decrypted() const
{
    return impl_->handler != nullptr;
}

document::~document() = default;

long long document::find_startxref(const char* begin, const char* end)
{
    return parse_startxref(begin, end);
}

std::size_t document::object_stream_decodes() const
{
    return impl_->compressed.decodes();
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
    return impl_->resolve(value);
}

const object& document::get(const dictionary& dic, const std::string& key)
{
    const object* found = find(dic, key);
    if (!found) {
        if (impl_->options.tolerate)
            throw invalid_pdf("Entry /" + key + " is missing.");
        throw std::runtime_error("Internal error: Can't get value from object.");
    }
    return resolve(*found);
}

int document::get_int(const dictionary& dic, const std::string& key)
{
    const object& value = get(dic, key);
    if (const int* i = boost::get<int>(&value))
        return *i;
    return impl_->typed<int>(value, ("Entry /" + key + " is not an integer.").c_str());
}

int document::get_int_or(const dictionary& dic, const std::string& key, int fallback)
{
    const int* value = boost::get<int>(&get(dic, key));
    return value ? *value : fallback;
}

int document::to_int(const object& value)
{
    return impl_->typed<int>(resolve(value), "Object is not an integer.");
}

const array& document::to_array(const object& value)
{
    return impl_->typed<array>(resolve(value), "Object is not an array.");
}

const dictionary& document::to_dictionary(const object& value)
{
    return impl_->typed<dictionary>(resolve(value), "Object is not a dictionary.");
}

const dictionary& document::catalog()
{
    return impl_->catalog();
}

std::vector<indirect_ref> document::objects_in_use()
{
    return impl_->xref_table.objects_in_use();
}

} // namespace pdf
} // namespace orv
