// Rebuilding a damaged file's cross-reference table from one pass over the
// file (see README, "Damaged files"), and what else a repairing document
// needs: whether an object is where its table says, and which failures a
// repair passes over.

#ifndef ORV_PDF_DOCUMENT_REPAIR_REBUILD_HPP
#define ORV_PDF_DOCUMENT_REPAIR_REBUILD_HPP

#include <cstdint>
#include <exception>
#include <memory>
#include <new>

#include "pdf/document/byte_source.hpp"
#include "pdf/document/windowed_file.hpp"
#include "pdf/document/object_lookup.hpp"
#include "pdf/document/xref_index.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace pdf {

class xref_parser;

// What the rebuild needs of the document it repairs, besides its objects
// (those of the table rebuilt so far).
class repair_host : public object_lookup
{
public:
    // How the data of the stream object (number, generation) with
    // dictionary `dict` is decrypted; null when it is read plain.
    virtual std::shared_ptr<const crypt::stream_cipher> stream_cipher(int number, int generation,
                                                                      const dictionary& dict) = 0;
    // When the document decrypts and `trailer` names an /Encrypt
    // dictionary: sets up the decryption, after which objects read anew are
    // decrypted, and returns true.
    virtual bool start_decryption(const dictionary& trailer) = 0;
    // At opening, when the file holds a standard security handler's
    // dictionary that the chosen trailer does not name: a protected file
    // whose trailer is lost, whose strings and streams cannot be read plain.
    virtual void found_unnamed_encryption() = 0;

protected:
    ~repair_host() = default;
};

// Rebuilds `table` from the objects and object streams found in the file.
// At opening the trailer is chosen too: the newest "trailer" dictionary with
// a Root, else the cross-reference stream with the largest Size (the later
// one on a tie), as qpdf takes them; and when its Root is no dictionary, the
// catalog with the highest object number. Later the trailer stays, as the
// caller holds it. `original` is thrown when nothing can be rebuilt, and,
// when `need_catalog`, when no catalog is found; without it the trailer
// then has no Root.
void rebuild_table(windowed_file& file, const xref_parser& grammar, xref_index& table, repair_host& host,
                   bool opening, bool need_catalog, std::exception_ptr original);

// Whether the header "number generation obj" stands at `offset`.
bool header_matches(windowed_file& file, std::uint64_t offset, int number, int generation);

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

} // namespace pdf
} // namespace orv

#endif
