// The JBIG2Decode picture decoder: a PDF JBIG2 stream and its globals decoded
// to the page's 1-bit rows.

#ifndef ORV_PDF_DECODER_JBIG2_DECODER_HPP
#define ORV_PDF_DECODER_JBIG2_DECODER_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {
namespace pdf {
namespace decoder {

// Decodes the page of a PDF JBIG2Decode stream (embedded organisation: segment headers with their data,
// no file header, one page) with the segments of its JBIG2Globals stream (may be empty) read first.
// Output: the page bitmap as rows of (width + 7) / 8 bytes, most significant bit first, with PDF's meaning:
// a black pixel is a 0 bit (JBIG2 codes black as 1; the filter inverts), `height` rows.
// `width`/`height`: the image dictionary's Width and Height, which the output has whatever the page info says
// (cropped or padded white) so that the caller's geometry holds; a page with an unknown height (0xffffffff,
// striped) ends at its end-of-stripe segments.
//
// Generic regions coded arithmetically (every template, adaptive pixels,
// typical prediction); symbol dictionaries (with refinement and
// aggregation, contexts kept for the next) and text regions (refinement,
// every corner, transposition, strips), coded arithmetically or with
// Huffman codes of the standard tables or the stream's own table segments;
// generic refinement regions; pattern dictionaries and halftone regions;
// intermediate regions are kept for the refinement that refers to them.
// Damaged data throws invalid_pdf; a size or decoding work past the bounds
// of jbig2/bitmap.hpp (the work a few times the picture's pixels) throws
// unsupported_pdf naming what is missing.
//
// With `damage` (the tolerant reading of "List every picture"), damaged
// data instead ends the page where it broke, as readers show it: a segment
// cut short is decoded from the bytes that came, and the first failure's
// message goes to `damage`; data that breaks before its page begins still
// throws, and so does all that throws unsupported_pdf.
void decode_jbig2(const unsigned char* data, std::size_t size, const unsigned char* globals, std::size_t globals_size,
                  std::uint32_t width, std::uint32_t height, std::vector<unsigned char>& out,
                  std::string* damage = nullptr);

namespace jbig2 {

// decode_jbig2 with the decoding work bounded at `work_limit` pixels
// instead of jbig2/bitmap.hpp's picture_work_limit: the fuzz target's,
// whose time limit is shorter than what the largest pages take.
void decode_page(const unsigned char* data, std::size_t size, const unsigned char* globals, std::size_t globals_size,
                 std::uint32_t width, std::uint32_t height, std::uint64_t work_limit, std::vector<unsigned char>& out,
                 std::string* damage = nullptr);

} // namespace jbig2

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
