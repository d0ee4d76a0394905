// The codestream of a JPEG 2000 picture decoded by OpenJPEG, inside a memory
// budget, with the library's failures turned into this system's errors.

#ifndef ORV_PDF_DECODER_JPX_CODESTREAM_DECODER_HPP
#define ORV_PDF_DECODER_JPX_CODESTREAM_DECODER_HPP

#include <vector>

#include "pdf/decoder/jpx/layout.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jpx {

// Decodes the codestream that layout `l` found in `data` and converts it
// into `out`; throws as decode_jpx does. `threads` > 1 lets OpenJPEG
// decode code-blocks on that many threads.
void decode_codestream(const unsigned char* data, const layout& l, int threads, std::vector<unsigned char>& out);

} // namespace jpx
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
