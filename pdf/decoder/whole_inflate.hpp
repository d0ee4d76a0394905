// Inflating a picture's data in one call, where the data is in memory.

#ifndef ORV_PDF_DECODER_WHOLE_INFLATE_HPP
#define ORV_PDF_DECODER_WHOLE_INFLATE_HPP

#include <cstddef>

namespace orv {
namespace pdf {
namespace decoder {

// Inflates the zlib stream at `in` in one call, with libdeflate, into `out`
// (room for `capacity` bytes): true, with the decoded size in `size`, only
// when the whole stream decodes and checks out within that room; bytes
// after the stream are ignored, as the streaming decoder ignores them.
// False decides nothing: the stream may be damaged, cut short, larger than
// the room, or one whose result could depend on how zlib is fed (a window
// under 32 KiB), and the caller decodes it with zlib instead. Whenever this
// returns true, zlib gives the same bytes without an error (the library is
// patched to refuse what zlib refuses; inflate_fuzzer checks it).
bool inflate_whole(const char* in, std::size_t in_size, char* out, std::size_t capacity,
                   std::size_t& size);

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
