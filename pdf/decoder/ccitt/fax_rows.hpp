// Rows of fax data decoded one at a time: the bits of the data, and each
// row's colour changes coded alone (one-dimensionally) or against the row
// above (two-dimensionally).

#ifndef ORV_PDF_DECODER_CCITT_FAX_ROWS_HPP
#define ORV_PDF_DECODER_CCITT_FAX_ROWS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/decoder/ccitt/fax_codes.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace ccitt {

// How the decoding of a row ended.
enum class row_end {
    complete,
    // A code no row may hold, a change past the row's end or before the
    // one before, or an end-of-line code inside the row (left unread).
    damaged,
    // The data ran out inside the row.
    cut_short,
};

// The rows of one picture. Each decoded row becomes the reference of the
// next; the first row's reference is white. A row that does not complete
// keeps what was decoded of it and is white from there, as readers show
// it. Reading past the data gives 0 bits, which no row ends in before the
// data's end is noticed.
class fax_rows
{
public:
    fax_rows(const unsigned char* data, std::size_t size, std::uint32_t columns);

    row_end decode_1d();
    row_end decode_2d();

    // Sets the row's black pixels to 1 bits in `row`, (columns + 7) / 8
    // bytes all 0 before.
    void write(unsigned char* row) const;

    // The data, bit by bit.
    std::uint32_t peek(unsigned bits) const;
    void skip(unsigned bits) { position_ += bits; }
    void align() { position_ = (position_ + 7) & ~static_cast<std::uint64_t>(7); }
    bool at_end() const { return position_ >= size_bits_; }
    // The bytes read, the one a row ends in included.
    std::size_t bytes_used() const;

    // Reads the end-of-line code that comes next, after any number of 0
    // bits (fill bits), if it does; 0 bits up to the data's end are read
    // too.
    bool end_of_line();
    // Skips to the next end-of-line code and reads it; false at the data's
    // end, where no code came.
    bool find_end_of_line();

private:
    // A run's length, or bad_run or end_of_line_run (the code left unread),
    // or -3 when the data ends inside it.
    int read_run(bool black);
    void start_row();
    row_end finish_row(row_end how, std::uint32_t a0);
    void change(std::uint32_t at);
    std::uint64_t zero_bits() const;

    const unsigned char* data_;
    std::size_t size_;
    std::uint64_t size_bits_;
    std::uint64_t position_ = 0;
    std::uint32_t columns_;
    const run_entry* white_;
    const run_entry* black_;
    const mode_entry* modes_;
    // The positions where the colour changes, white first: of the row being
    // decoded, and of the reference row, followed by `columns` enough
    // times for every search to end on them.
    std::vector<std::uint32_t> current_;
    std::vector<std::uint32_t> reference_;
};

} // namespace ccitt
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
