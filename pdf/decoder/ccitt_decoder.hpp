// The CCITTFaxDecode picture decoder: Group 3 and Group 4 fax data in every
// layout DecodeParms describe, decoded to 1-bit rows within the bounds of
// what a file may ask for.

#ifndef ORV_PDF_DECODER_CCITT_DECODER_HPP
#define ORV_PDF_DECODER_CCITT_DECODER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {
namespace pdf {
namespace decoder {

// The widest row decoded. Fax machines send 1728 to 4864 pixels, and a
// 1200 dpi scan of a metre-wide drawing is 48,000; the decoder keeps 8
// bytes per column while it decodes (2 MiB here, for every picture decoded
// at once).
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
    // Not an entry of DecodeParms: how the listing of every picture reads
    // damage (see decode_ccitt).
    bool tolerant = false;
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
// leaves the rows after it white (an end-of-block code ends the data even
// when bytes follow it); the row the data ends in is white from there.
//
// Rows follow one another as readers find them: after end-of-line codes
// (EndOfLine, or data that starts with one, which readers take as the
// same) with any fill bits before them; aligned on a byte with
// EncodedByteAlign where no end-of-line code came; K > 0 rows after their
// tag bit. Data with end-of-line codes is resynchronised at the next
// end-of-line code after a damaged row (one whose codes go wrong, kept as
// far as it was decoded). Without `tolerant`, up to
// `damaged_rows_before_error` damaged rows are kept (none in Group 4
// data); past those, and in data without end-of-line codes, damage ends the
// picture: the rows before the damaged one are kept and the rest are
// white, as much of the picture as a reader shows correctly; when that
// leaves no row (the first row is damaged), throws invalid_pdf. Tolerant,
// every damaged row is resynchronised where the data has end-of-line codes,
// as readers do, and else the picture ends after what the damaged row gave;
// and the rows after the last the data gave are 1 bits, as readers fill
// the samples a filter does not give (white, but with BlackIs1).
//
// Throws invalid_pdf for no data; unsupported_pdf with the text "Image is
// too large." for more than max_ccitt_columns columns or more than
// max_ccitt_output_bytes of output, before anything is decoded. Columns or
// rows below 1 throw invalid_pdf. Out of memory throws std::bad_alloc.
// Safe to call from several threads at once.
void decode_ccitt(const unsigned char* data, std::size_t size, const ccitt_params& params,
                  std::uint32_t rows, std::vector<unsigned char>& out);

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
