// A PDF file over a caller-owned byte range: its cross-reference table,
// trailer and object cache, and the lookups that follow indirect references.

#ifndef ORV_PDF_DOCUMENT_DOCUMENT_HPP
#define ORV_PDF_DOCUMENT_DOCUMENT_HPP

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/dictionary_lookup.hpp"
#include "pdf/document/byte_source.hpp"
#include "pdf/object.hpp"
#include "pdf/xref_section.hpp"

namespace orv {
namespace pdf {

// How a document reads a file whose cross-reference chain is damaged.
struct document_options
{
    // Repair as readers do (the "List every picture" setting): when the
    // chain cannot be read, or an object is not where it says, the table
    // is rebuilt from the objects and trailers found by reading the whole
    // file; a classic trailer's XRefStm (hybrid files) is followed too.
    // Off, a damaged chain is refused as it always was.
    bool repair = false;
    // Decrypt protected files whose user password is empty, as readers
    // open them (the same setting): opening refuses a file that needs a
    // password, or another security handler, with unsupported_pdf
    // ("Protected PDF is not supported."). Off, an /Encrypt entry is left
    // to the caller, and the file's strings and streams read as stored.
    bool decrypt = false;
    // Read what readers read (the same setting): a reference to an object
    // no table defines, to a free entry or past the file's end is null, as
    // the format has readers take it, after a repair's scan (with `repair`)
    // has looked for it; so is an object whose syntax breaks so that it
    // does not parse, as poppler and qpdf take it; the grammars take the
    // syntax readers take (see
    // object_parser's reading::tolerant). Off, such objects are refused.
    bool tolerate = false;
};

class document
{
public:
    // Opens the file: finds "startxref" and reads the cross-reference chain.
    // The bytes must stay alive and unchanged for the document's lifetime.
    document(const char* begin, const char* end, const document_options& options = document_options());
    // The same over a source, which must outlive the document; one that is
    // read as needed is read a window at a time.
    explicit document(const byte_source& source, const window_sizes& windows = window_sizes(),
                      const document_options& options = document_options());
    ~document();
    document(const document&) = delete;
    document& operator=(const document&) = delete;

    const dictionary& trailer() const;

    // Whether the table was rebuilt by reading the whole file (only with
    // document_options::repair): at opening, or since, when an object was
    // not where the table said.
    bool repaired() const;

    // Whether the file's strings and streams are decrypted as they are read
    // (only with document_options::decrypt).
    bool decrypted() const;

    // Offset of the newest cross-reference section, as the "startxref" line
    // at the very end of [begin, end) gives it. A number too large for 32
    // bits comes back as 2147483648, an offset no section can have, so that
    // opening refuses it like any offset outside the file.
    static long long find_startxref(const char* begin, const char* end);

    // How many times an object stream's data has been decoded so far: the
    // decoded data of recently used object streams is kept, so reading every
    // object of one stream decodes it once.
    std::size_t object_stream_decodes() const;

    object& read_object(const indirect_ref& ref);
    // Where a stream's raw bytes are: in memory, or in the file; with the
    // cipher that decrypts them, in a protected file opened to decrypt.
    raw_range raw(const stream& s) const;
    // Drops the object `ref` from the cache, if it is there. Cached objects
    // otherwise stay for the document's lifetime, so that the references
    // handed out stay valid while further objects are read; a caller that
    // is done with an object of which a file may hold tens of thousands (a
    // page) lets it go, so that they do not all stay in memory. Reading
    // `ref` again parses it anew, with the same result; an object let go
    // once and read again stays from then on (forget_object leaves it), so
    // that none is parsed more than twice. References into a dropped object
    // obtained before are invalid afterwards.
    void forget_object(const indirect_ref& ref);
    const object& resolve(const object& value);
    const object& get(const dictionary& dic, const std::string& key);
    int get_int(const dictionary& dic, const std::string& key);
    int get_int_or(const dictionary& dic, const std::string& key, int fallback);
    int to_int(const object& value);
    const array& to_array(const object& value);
    const dictionary& to_dictionary(const object& value);
    const dictionary& catalog();
    // The objects the table lists as in use, in object-number order: for a
    // reader that finds objects by what they are, as readers find the pages
    // of a file whose page tree is lost.
    std::vector<indirect_ref> objects_in_use();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace pdf
} // namespace orv

#endif
