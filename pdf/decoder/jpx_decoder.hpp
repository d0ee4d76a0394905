// JPEG 2000 pictures ("JPXDecode" data): a JP2 file or a bare codestream,
// decoded whole with OpenJPEG into 8-bit samples.
//
// The file's boxes (the colour box, palette, component mapping and channel
// definitions) and the codestream's image header are read by this decoder
// (jpx/layout.hpp), and OpenJPEG decodes the codestream alone: what a
// picture lists as and what it decodes to come from one reading of its
// headers, and every size a file controls is checked before the library
// allocates anything for it.

#ifndef ORV_PDF_DECODER_JPX_DECODER_HPP
#define ORV_PDF_DECODER_JPX_DECODER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/decoder/jpx/header.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// Reads the headers of the JP2 file or codestream at `data` without
// decoding anything; the same checks and refusals as decode_jpx's before
// it decodes. Throws invalid_pdf for damaged or inconsistent headers and
// unsupported_pdf for pictures past the bounds above or that OpenJPEG is
// not given (components of more than 31 bits, a grid past 2^31 points,
// tiles narrower than a component's subsampling).
jpx_header read_jpx_header(const unsigned char* data, std::size_t size);
// The same from the first `available` of the data's `size` bytes, which
// need not be all there: the headers lie at the start, and a picture of a
// file read a window at a time, or decrypted, is read only as far as they
// reach. False when these bytes do not hold them, or are damaged; the
// whole data then tells which.
bool read_jpx_header(const unsigned char* data, std::size_t available, std::uint64_t size, jpx_header& header);

// Decodes the whole picture into `out`: 8-bit samples, interleaved, rows
// top first, width x height x components bytes, with `header` as
// read_jpx_header gives it. Components of another precision are scaled
// to the nearest of 256 levels, their maximum to 255 (signed ones offset
// by half their range first);
// subsampled components are spread over the full grid (each sample over
// the points it stands for); a palette is applied; channel definitions
// order the colours and opacity channels are left out; sYCC becomes RGB,
// and so does a codestream without a colour box whose three
// components subsample the second and third only (YCbCr, as readers take
// it). `threads` > 1 lets OpenJPEG decode code-blocks on that many
// threads. Data that does not decode completely (damaged, cut short, a
// tile missing) throws invalid_pdf, with OpenJPEG's first error text;
// pictures past the bounds, or that would need more memory than they
// allow, throw unsupported_pdf; no memory throws std::bad_alloc.
void decode_jpx(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out,
                jpx_header& header, int threads = 1);

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
