#ifndef ORV_PDF_DOCUMENT_DECODING_STREAM_HPP
#define ORV_PDF_DOCUMENT_DECODING_STREAM_HPP

#include <istream>
#include <memory>
#include <string>

#include "pdf/object.hpp"

namespace orv {
namespace pdf {

// Decoded bytes of a stream, read on demand. The stream's data is read in
// place, so `s` must outlive the returned stream. Damaged compressed data
// fails the returned stream; predictor rows that cannot exist throw
// invalid_pdf, absurdly long ones unsupported_pdf.
std::unique_ptr<std::istream> make_decoding_stream(const stream& s);

// The whole decoded data of `s`. Throws boost::iostreams::zlib_error on
// damaged compressed data (`out` is then left as it was), and refuses
// predictor rows as make_decoding_stream does.
void decode_stream(const stream& s, std::string& out);

} // namespace pdf
} // namespace orv

#endif
