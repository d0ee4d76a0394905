// The CCITTFaxDecode picture decoder: Group 3 and Group 4 fax data decoded to
// 1-bit rows by libtiff's fax decoder, within the bounds of what a file may
// ask for.

#ifndef ORV_PDF_DECODER_CCITT_DECODER_HPP
#define ORV_PDF_DECODER_CCITT_DECODER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {
namespace pdf {
namespace decoder {

// The widest row decoded. Fax machines send 1728 to 4864 pixels, and a
// 1200 dpi scan of a metre-wide drawing is 48,000; libtiff keeps 16 bytes of
// run arrays per column while it decodes (4 MiB here, for every picture
// decoded at once).
constexpr std::uint32_t max_ccitt_columns = 262144;

// The largest decoded picture: the bound of one bitmap file
// (extract::max_bitmap_bytes), as the decoded rows become one.
constexpr std::uint64_t max_ccitt_output_bytes = 256u * 1024u * 1024u;

// The DecodeParms of CCITTFaxDecode, with the PDF defaults.
struct ccitt_params
{
    int k = 0;        // < 0: Group 4; 0: Group 3 one-dimensional; > 0: Group 3 mixed 1D/2D
    int columns = 1728;
    int rows = 0;     // 0: as many as the data holds (the caller then gives the picture's Height)
    bool black_is_1 = false;
    bool encoded_byte_align = false;
    bool end_of_line = false;
    bool end_of_block = true;
    int damaged_rows_before_error = 0;
};

// Decodes the whole data into `rows` rows of (columns + 7) / 8 bytes each, 1
// bit per pixel, most significant bit first, with PDF's meaning of the bits:
// a black pixel is a 1 bit when black_is_1, else a 0 bit. The bits past
// `columns` in a row's last byte are 0.
//
// `rows` is the picture's Height, and the output always has that many
// rows, as readers draw the Height whatever the data holds. params.rows
// matters only without EndOfBlock: the data then ends after that many rows
// (when fewer than `rows`), and the rows after them are white. Data that
// ends before `rows` rows, with its end-of-block code or without one, also
// leaves the rows after it white (a Group 4 end-of-block code ends the
// data even when bytes follow it).
//
// Data with end-of-line codes (EndOfLine, or data that starts with one,
// which readers take as the same) is resynchronised at the next end-of-line
// code after damage, and up to `damaged_rows_before_error` damaged rows
// are kept as decoded. Past those, and in data without end-of-line codes,
// damage ends the picture: the rows before the damaged one are kept and the
// rest are white, as much of the picture as a reader shows correctly. When
// that leaves no row (the first row is damaged), or the data yields no row
// at all, throws invalid_pdf with the decoder's first complaint.
//
// Throws unsupported_pdf for what the decoder (libtiff's) cannot read:
// Group 4 with EncodedByteAlign or with end-of-line codes, and mixed 1D/2D
// data without end-of-line codes; and, with the text "Image is too large.",
// for more than max_ccitt_columns columns or more than
// max_ccitt_output_bytes of output, before anything is decoded. Columns or
// rows below 1 throw invalid_pdf. Out of memory throws std::bad_alloc.
// Safe to call from several threads at once.
void decode_ccitt(const unsigned char* data, std::size_t size, const ccitt_params& params,
                  std::uint32_t rows, std::vector<unsigned char>& out);

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
