#ifndef ORV_PDF_DOCUMENT_DECODING_STREAM_HPP
#define ORV_PDF_DOCUMENT_DECODING_STREAM_HPP

#include <istream>
#include <memory>
#include <string>

#include "pdf/object.hpp"

namespace orv {
namespace pdf {

// Decoded bytes of a stream, read on demand. The stream's data is read in
// place, so `s` must outlive the returned stream.
std::unique_ptr<std::istream> make_decoding_stream(const stream& s);

// The whole decoded data of `s`; throws on damaged compressed data.
void decode_stream(const stream& s, std::string& out);

} // namespace pdf
} // namespace orv

#endif
