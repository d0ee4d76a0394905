// Where a protected file's encryption applies: what the document reads for
// the security handler, and which strings and streams it decrypts.

#ifndef ORV_PDF_DOCUMENT_DECRYPTION_HPP
#define ORV_PDF_DOCUMENT_DECRYPTION_HPP

#include <memory>

#include "pdf/crypt/security_handler.hpp"
#include "pdf/document/object_lookup.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace pdf {

// The /Encrypt dictionary `encrypt` and the /ID of `trailer` as the handler
// takes them. Values of the wrong type count as absent, and the handler
// then refuses what it needs.
crypt::encryption_dictionary read_encryption_dictionary(object_lookup& objects, const dictionary& encrypt,
                                                        const dictionary& trailer);

// Decrypts every string of `value`, the indirect object (num, gen) as it
// was read from the file, at any depth. A cross-reference stream's
// dictionary is left alone: those streams are never encrypted.
void decrypt_strings(const crypt::security_handler& handler, int num, int gen, object& value);

// How the data of the stream object (num, gen) with dictionary `dict` is
// decrypted; null when it is stored plain (a cross-reference stream, a
// metadata stream of a file that leaves metadata plain, an Identity crypt
// filter).
std::shared_ptr<const crypt::stream_cipher> stream_cipher_of(
    const std::shared_ptr<const crypt::security_handler>& handler, int num, int gen, const dictionary& dict);

} // namespace pdf
} // namespace orv

#endif
