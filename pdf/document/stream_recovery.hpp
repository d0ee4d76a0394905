// How a tolerant document (the "List every picture" setting) takes a
// stream's extent and filters as readers do, when its Length, "endstream"
// or filter entries are not what the format asks for.

#ifndef ORV_PDF_DOCUMENT_STREAM_RECOVERY_HPP
#define ORV_PDF_DOCUMENT_STREAM_RECOVERY_HPP

#include <cstdint>

#include "pdf/document/byte_source.hpp"
#include "pdf/document/object_lookup.hpp"
#include "pdf/document/windowed_file.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace pdf {

// Where the data of a stream that has no "endstream" ends, as readers end
// it: at the next "N G obj" header after `from`, or else at the end of the
// file; false when neither is within `most` bytes of `from`.
bool find_unterminated_end(windowed_file& file, std::uint64_t from, std::uint64_t most, std::uint64_t& end);

// Settles a stream read from the file, whose data lies `where` says: a
// Length, direct or indirect, that "endstream" follows is the data's size;
// any other leaves the data as found (up to "endstream"). The Length entry
// becomes the data's size, so that what reads the dictionary later takes
// the data as readers do. Filter and DecodeParms given as references, or
// as arrays of them, become their values, so that the decoding sees direct
// values. What cannot be read stays as it is.
void settle_stream(stream& s, const raw_range& where, windowed_file& file, object_lookup& objects);

} // namespace pdf
} // namespace orv

#endif
