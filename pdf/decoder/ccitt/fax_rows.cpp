// Decoding fax rows: the run and mode codes read from the data's bits, and
// each row kept as the positions where its colour changes, which is what
// the next row's codes refer to.

#include "pdf/decoder/ccitt/fax_rows.hpp"

#include <algorithm>
#include <cstring>

namespace orv {
namespace pdf {
namespace decoder {
namespace ccitt {

namespace {

constexpr int run_cut_short = -3;

// A search for the reference row's next changes ends on these.
constexpr std::size_t sentinels = 4;

// Stores the 64 pixels of a word of a row, the first in the highest bit,
// as far as the row goes.
void store_word(unsigned char* row, std::size_t row_bytes, std::size_t word, std::uint64_t value)
{
    const std::size_t at = 8 * word;
    if (at + 8 <= row_bytes) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
        std::memcpy(row + at, bytes, 8);
        return;
    }
    for (std::size_t i = at; i < row_bytes; ++i)
        row[i] = static_cast<unsigned char>(value >> (56 - 8 * (i - at)));
}

} // namespace

fax_rows::fax_rows(const unsigned char* data, std::size_t size, std::uint32_t columns)
    : data_(data), size_(size), size_bits_(8 * static_cast<std::uint64_t>(size)), columns_(columns),
      white_(white_runs()), black_(black_runs()), modes_(modes())
{
    // A row changes colour at most once a column, and a horizontal code
    // may end on the last column: no row needs more.
    current_.resize(columns + 1 + sentinels);
    reference_.resize(columns + 1 + sentinels);
}

std::size_t fax_rows::bytes_used() const
{
    return static_cast<std::size_t>(std::min<std::uint64_t>((position_ + 7) / 8, size_));
}

std::uint64_t fax_rows::zero_bits() const
{
    std::uint64_t at = position_;
    const auto bit = [this](std::uint64_t i) { return data_[i >> 3] >> (7 - (i & 7)) & 1; };
    while (at < size_bits_ && (at & 7) != 0) {
        if (bit(at))
            return at - position_;
        ++at;
    }
    while (at < size_bits_ && data_[at >> 3] == 0)
        at += 8;
    while (at < size_bits_ && !bit(at))
        ++at;
    return std::min(at, size_bits_) - position_;
}

bool fax_rows::end_of_line()
{
    const std::uint64_t zeros = zero_bits();
    if (position_ + zeros >= size_bits_) {
        if (zeros >= end_of_line_code.length)
            position_ = size_bits_;
        return false;
    }
    if (zeros < end_of_line_code.length - 1u)
        return false;
    position_ += zeros + 1;
    return true;
}

bool fax_rows::find_end_of_line()
{
    while (position_ < size_bits_) {
        if (end_of_line())
            return true;
        position_ += zero_bits() + 1;
    }
    position_ = std::max(position_, size_bits_);
    return false;
}

int fax_rows::read_run(bit_cursor& bits, bool black) const
{
    const run_entry* const table = black ? black_ : white_;
    int total = 0;
    for (;;) {
        const run_entry& e = table[bits.peek(run_lookup_bits)];
        // The data may end inside a code: what is read past it is 0 bits.
        if (bits.near_end() && bits.position() + e.length > size_bits_)
            return run_cut_short;
        if (e.run < 0)
            return e.run;
        bits.skip(e.length);
        total += e.run;
        if (e.run < static_cast<int>(terminating_runs))
            return total;
        // Make-up codes may follow one another; no row takes more of them.
        if (static_cast<std::uint32_t>(total) > columns_)
            return bad_run;
    }
}

void fax_rows::start_row()
{
    current_.swap(reference_);
    std::fill_n(reference_.begin() + static_cast<std::ptrdiff_t>(changes_), sentinels, columns_);
    changes_ = 0;
}

row_end fax_rows::finish_row(row_end how, std::uint32_t a0)
{
    // An odd count of changes leaves black from the last one on: a row cut
    // short is white from where its decoding stopped.
    if (how != row_end::complete && changes_ % 2 != 0)
        change(std::min(a0, columns_));
    while (changes_ > 0 && current_[changes_ - 1] >= columns_)
        --changes_;
    return how;
}

row_end fax_rows::decode_1d()
{
    start_row();
    bit_cursor bits(data_, size_, position_);
    std::uint32_t a0 = 0;
    bool black = false;
    row_end how = row_end::complete;
    while (a0 < columns_) {
        const int run = read_run(bits, black);
        if (run < 0 || static_cast<std::uint32_t>(run) > columns_ - a0) {
            how = run == run_cut_short ? row_end::cut_short : row_end::damaged;
            break;
        }
        a0 += static_cast<std::uint32_t>(run);
        change(a0);
        black = !black;
    }
    position_ = bits.position();
    return finish_row(how, a0);
}

row_end fax_rows::decode_2d()
{
    start_row();
    const std::uint32_t* const reference = reference_.data();
    const std::int64_t columns = columns_;
    bit_cursor bits(data_, size_, position_);
    // The row starts on an imaginary white pixel before its first.
    std::int64_t a0 = -1;
    std::size_t b = 0;
    row_end how = row_end::complete;
    while (a0 < columns) {
        // b1: the reference row's first change right of a0 to the colour
        // a0 is not. Changes to black have even places, and b keeps the
        // place's parity the colour's.
        while (reference[b] <= a0)
            b += 2;
        const mode_entry& m = modes_[bits.peek(mode_lookup_bits)];
        if (bits.near_end() && bits.position() + m.length > size_bits_) {
            how = row_end::cut_short;
            break;
        }
        if (m.kind == mode::vertical) {
            const std::int64_t a1 = static_cast<std::int64_t>(reference[b]) + m.offset;
            if (a1 < 0 || a1 < a0 || a1 > columns) {
                how = row_end::damaged;
                break;
            }
            bits.skip(m.length);
            change(static_cast<std::uint32_t>(a1));
            a0 = a1;
            // The colour changes, and so does b's parity: the change before
            // b1 may lie right of a1 (the changes are at least a pixel
            // apart, so no earlier one does).
            if (b > 0 && reference[b - 1] > a0)
                --b;
            else
                ++b;
        } else if (m.kind == mode::pass) {
            bits.skip(m.length);
            a0 = reference[b + 1];
            b += 2;
        } else if (m.kind == mode::horizontal) {
            bits.skip(m.length);
            const std::int64_t from = std::max<std::int64_t>(a0, 0);
            // A copy the runs are read through, so that the cursor itself
            // stays in registers through the row's other codes.
            bit_cursor run_bits = bits;
            const int first = read_run(run_bits, changes_ % 2 != 0);
            const int second = first < 0 ? first : read_run(run_bits, changes_ % 2 == 0);
            bits = run_bits;
            if (second < 0) {
                how = second == run_cut_short ? row_end::cut_short : row_end::damaged;
                break;
            }
            const std::int64_t a1 = from + first;
            const std::int64_t a2 = a1 + second;
            if (a2 > columns) {
                how = row_end::damaged;
                break;
            }
            change(static_cast<std::uint32_t>(a1));
            change(static_cast<std::uint32_t>(a2));
            a0 = a2;
        } else {
            // An end-of-line code inside the row, left for the caller to
            // find, or seven 0 bits no code starts with.
            how = row_end::damaged;
            break;
        }
    }
    position_ = bits.position();
    return finish_row(how, static_cast<std::uint32_t>(std::max<std::int64_t>(a0, 0)));
}

// A word of 64 pixels at a time, each written once: runs are short in
// text and halftones, and a byte written again for each run in it would
// wait on the write before.
void fax_rows::write(unsigned char* row, bool black_is_1) const
{
    const std::uint64_t white = black_is_1 ? 0 : ~std::uint64_t(0);
    const std::size_t row_bytes = (columns_ + 7) / 8;
    const std::size_t words = (row_bytes + 7) / 8;
    // The word being made, its black pixels as 1 bits.
    std::size_t word = 0;
    std::uint64_t ink = 0;
    for (std::size_t i = 0; i < changes_; i += 2) {
        const std::uint32_t from = current_[i];
        const std::uint32_t to = i + 1 < changes_ ? current_[i + 1] : columns_;
        const std::size_t first = from >> 6;
        const std::size_t last = (to - 1) >> 6;
        if (first != word) {
            store_word(row, row_bytes, word, ink ^ white);
            while (++word < first)
                store_word(row, row_bytes, word, white);
            ink = 0;
        }
        const std::uint64_t head = ~std::uint64_t(0) >> (from & 63);
        const std::uint64_t tail = ~std::uint64_t(0) << (63 - ((to - 1) & 63));
        if (first == last) {
            ink |= head & tail;
            continue;
        }
        store_word(row, row_bytes, word, (ink | head) ^ white);
        while (++word < last)
            store_word(row, row_bytes, word, ~white);
        ink = tail;
    }
    store_word(row, row_bytes, word, ink ^ white);
    while (++word < words)
        store_word(row, row_bytes, word, white);
    row[row_bytes - 1] = static_cast<unsigned char>(row[row_bytes - 1] & (0xff00u >> ((columns_ - 1) % 8 + 1)));
}

} // namespace ccitt
} // namespace decoder
} // namespace pdf
} // namespace orv
