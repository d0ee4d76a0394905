#ifndef ORV_PDF_DOCUMENT_DECODING_STREAM_HPP
#define ORV_PDF_DOCUMENT_DECODING_STREAM_HPP

#include <cstddef>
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

// The largest stream decoded whole (object streams; pictures are decoded
// only as far as they need). Real object streams hold at most a few
// thousand small dictionaries, well under a megabyte; a deflate bomb can
// claim gigabytes from a few kilobytes, which a 32-bit host with 2 GiB of
// address space cannot hold beside the mapped file. 256 MiB is far above
// any writer's output and still leaves the host room.
constexpr std::size_t max_decoded_stream_bytes = 256u * 1024u * 1024u;

// The whole decoded data of `s`. Throws boost::iostreams::zlib_error on
// damaged compressed data (`out` is then left as it was), refuses
// predictor rows as make_decoding_stream does, and throws unsupported_pdf
// ("Decoded stream is too large.") once the data grows past `max_size`
// bytes, having allocated little more than that.
void decode_stream(const stream& s, std::string& out,
                   std::size_t max_size = max_decoded_stream_bytes);

} // namespace pdf
} // namespace orv

#endif
