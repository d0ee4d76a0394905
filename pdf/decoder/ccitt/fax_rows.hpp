// Rows of fax data decoded one at a time: the bits of the data, and each
// row's colour changes coded alone (one-dimensionally) or against the row
// above (two-dimensionally).

#ifndef ORV_PDF_DECODER_CCITT_FAX_ROWS_HPP
#define ORV_PDF_DECODER_CCITT_FAX_ROWS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/decoder/ccitt/fax_codes.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace ccitt {

// The bits of the data from a place on, read through a register's worth
// of them at a time: a row's codes are read one after the other, each
// found by the bits before it. Past the data's end come 0 bits.
class bit_cursor
{
public:
    bit_cursor(const unsigned char* data, std::size_t size, std::uint64_t position)
        : data_(data), size_(size), next_(static_cast<std::size_t>(std::min<std::uint64_t>(position >> 3, size)))
    {
        fill();
        // A position past the end reads 0 bits; a few of them are enough.
        skip(static_cast<unsigned>(std::min<std::uint64_t>(position - this->position(), 32)));
    }

    // Up to 32 bits.
    std::uint32_t peek(unsigned bits) const { return static_cast<std::uint32_t>(bits_ >> (64 - bits)); }
    void skip(unsigned bits)
    {
        bits_ <<= bits;
        available_ -= bits;
        if (available_ < 32)
            fill();
    }
    std::uint64_t position() const { return 8 * static_cast<std::uint64_t>(next_) + past_end_ - available_; }
    // Whether the data may end inside the next 32 bits: until then, no code
    // needs its length checked against the data's.
    bool near_end() const { return past_end_ != 0; }

private:
    void fill()
    {
        if (next_ + 8 <= size_) {
            // Eight bytes at once: the bits past the whole bytes taken are
            // the data's next ones, which the next fill puts there again.
            const unsigned char* p = data_ + next_;
            std::uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                word = word << 8 | p[i];
            bits_ |= word >> available_;
            const unsigned bytes = (64 - available_) / 8;
            next_ += bytes;
            available_ += 8 * bytes;
            return;
        }
        while (available_ <= 56) {
            std::uint64_t byte = 0;
            if (next_ < size_)
                byte = data_[next_++];
            else
                past_end_ += 8;
            bits_ |= byte << (56 - available_);
            available_ += 8;
        }
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t next_;
    std::uint64_t past_end_ = 0;
    std::uint64_t bits_ = 0;
    unsigned available_ = 0;
};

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

    // Writes the row's pixels to `row`, (columns + 7) / 8 bytes: black
    // ones as 1 bits when black_is_1, else as 0 bits. The bits past the
    // last column are 0.
    void write(unsigned char* row, bool black_is_1) const;

    // The data, bit by bit: up to 25 bits from where the reading is.
    std::uint32_t peek(unsigned bits) const { return peek_at(position_, bits); }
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
    int read_run(bit_cursor& bits, bool black) const;
    void start_row();
    row_end finish_row(row_end how, std::uint32_t a0);
    std::uint32_t peek_at(std::uint64_t position, unsigned bits) const
    {
        const std::uint64_t byte = position >> 3;
        std::uint32_t word = 0;
        if (byte + 4 <= size_) {
            const unsigned char* p = data_ + byte;
            word = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                   static_cast<std::uint32_t>(p[2]) << 8 | p[3];
        } else {
            for (std::uint64_t i = byte; i < byte + 4; ++i)
                word = word << 8 | (i < size_ ? data_[i] : 0u);
        }
        word <<= position & 7;
        return word >> (32 - bits);
    }
    // Two changes at one place are none: a run of no pixels.
    void change(std::uint32_t at)
    {
        if (changes_ > 0 && current_[changes_ - 1] == at)
            --changes_;
        else
            current_[changes_++] = at;
    }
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
    // decoded (the first changes_), and of the reference row, followed by
    // `columns` enough times for every search to end on them. Each holds
    // as many as a row may have.
    std::vector<std::uint32_t> current_;
    std::size_t changes_ = 0;
    std::vector<std::uint32_t> reference_;
};

} // namespace ccitt
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
