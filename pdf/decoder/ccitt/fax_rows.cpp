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
constexpr std::size_t sentinels = 3;

// Sets bits from..to-1 of a row.
void set_bits(unsigned char* row, std::uint32_t from, std::uint32_t to)
{
    if (from >= to)
        return;
    const std::uint32_t first = from >> 3;
    const std::uint32_t last = (to - 1) >> 3;
    const unsigned char head = static_cast<unsigned char>(0xffu >> (from & 7));
    const unsigned char tail = static_cast<unsigned char>(0xff00u >> (((to - 1) & 7) + 1));
    if (first == last) {
        row[first] = static_cast<unsigned char>(row[first] | (head & tail));
        return;
    }
    row[first] = static_cast<unsigned char>(row[first] | head);
    std::memset(row + first + 1, 0xff, last - first - 1);
    row[last] = static_cast<unsigned char>(row[last] | tail);
}

} // namespace

fax_rows::fax_rows(const unsigned char* data, std::size_t size, std::uint32_t columns)
    : data_(data), size_(size), size_bits_(8 * static_cast<std::uint64_t>(size)), columns_(columns),
      white_(white_runs()), black_(black_runs()), modes_(modes())
{
    // A row changes colour at most once a column, and a horizontal code
    // may end on the last column: no row needs more.
    current_.reserve(columns + 1 + sentinels);
    reference_.reserve(columns + 1 + sentinels);
}

std::uint32_t fax_rows::peek(unsigned bits) const
{
    const std::uint64_t byte = position_ >> 3;
    std::uint32_t word = 0;
    if (byte + 4 <= size_) {
        const unsigned char* p = data_ + byte;
        word = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    } else {
        for (std::uint64_t i = byte; i < byte + 4; ++i)
            word = word << 8 | (i < size_ ? data_[i] : 0u);
    }
    word <<= position_ & 7;
    return word >> (32 - bits);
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

int fax_rows::read_run(bool black)
{
    const run_entry* const table = black ? black_ : white_;
    int total = 0;
    for (;;) {
        if (at_end())
            return run_cut_short;
        const run_entry& e = table[peek(run_lookup_bits)];
        if (e.run < 0)
            return position_ + e.length > size_bits_ || position_ + run_lookup_bits > size_bits_ ? run_cut_short
                                                                                                  : e.run;
        position_ += e.length;
        if (position_ > size_bits_)
            return run_cut_short;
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
    reference_.insert(reference_.end(), sentinels, columns_);
    current_.clear();
}

// Two changes at one place are none: a run of no pixels.
void fax_rows::change(std::uint32_t at)
{
    if (!current_.empty() && current_.back() == at)
        current_.pop_back();
    else
        current_.push_back(at);
}

row_end fax_rows::finish_row(row_end how, std::uint32_t a0)
{
    // An odd count of changes leaves black from the last one on: a row cut
    // short is white from where its decoding stopped.
    if (how != row_end::complete && current_.size() % 2 != 0)
        change(std::min(a0, columns_));
    while (!current_.empty() && current_.back() >= columns_)
        current_.pop_back();
    return how;
}

row_end fax_rows::decode_1d()
{
    start_row();
    std::uint32_t a0 = 0;
    bool black = false;
    while (a0 < columns_) {
        const int run = read_run(black);
        if (run < 0)
            return finish_row(run == run_cut_short ? row_end::cut_short : row_end::damaged, a0);
        if (static_cast<std::uint32_t>(run) > columns_ - a0)
            return finish_row(row_end::damaged, a0);
        a0 += static_cast<std::uint32_t>(run);
        change(a0);
        black = !black;
    }
    return finish_row(row_end::complete, a0);
}

row_end fax_rows::decode_2d()
{
    start_row();
    const std::uint32_t* const reference = reference_.data();
    // The row starts on an imaginary white pixel before its first.
    std::int64_t a0 = -1;
    std::size_t b = 0;
    const auto start = [&a0] { return static_cast<std::uint32_t>(std::max<std::int64_t>(a0, 0)); };
    while (a0 < static_cast<std::int64_t>(columns_)) {
        // b1: the reference row's first change right of a0 to the colour
        // a0 is not. Changes to black have even places.
        const std::size_t colour = current_.size() % 2;
        while (b > 0 && reference[b - 1] > a0)
            --b;
        while (reference[b] <= a0)
            ++b;
        if (b % 2 != colour)
            ++b;
        const std::uint32_t b1 = reference[b];
        const std::uint32_t b2 = reference[b + 1];
        if (at_end())
            return finish_row(row_end::cut_short, start());
        const mode_entry& m = modes_[peek(mode_lookup_bits)];
        const std::uint64_t code_end =
            position_ + (m.kind == mode::bad ? static_cast<unsigned>(mode_lookup_bits) : m.length);
        if (code_end > size_bits_)
            return finish_row(row_end::cut_short, start());
        switch (m.kind) {
        case mode::pass:
            position_ = code_end;
            a0 = b2;
            break;
        case mode::horizontal: {
            position_ = code_end;
            const int first = read_run(colour != 0);
            const int second = first < 0 ? first : read_run(colour == 0);
            if (second < 0)
                return finish_row(second == run_cut_short ? row_end::cut_short : row_end::damaged, start());
            const std::uint64_t a1 = static_cast<std::uint64_t>(start()) + static_cast<std::uint32_t>(first);
            const std::uint64_t a2 = a1 + static_cast<std::uint32_t>(second);
            if (a2 > columns_)
                return finish_row(row_end::damaged, start());
            change(static_cast<std::uint32_t>(a1));
            change(static_cast<std::uint32_t>(a2));
            a0 = static_cast<std::int64_t>(a2);
            break;
        }
        case mode::vertical: {
            const std::int64_t a1 = static_cast<std::int64_t>(b1) + m.offset;
            if (a1 < 0 || a1 < a0 || a1 > static_cast<std::int64_t>(columns_))
                return finish_row(row_end::damaged, start());
            position_ = code_end;
            change(static_cast<std::uint32_t>(a1));
            a0 = a1;
            break;
        }
        case mode::end_of_line:
            // An end-of-line code inside the row, left for the caller to
            // find, or seven 0 bits no code starts with.
        case mode::bad:
            return finish_row(row_end::damaged, start());
        }
    }
    return finish_row(row_end::complete, start());
}

void fax_rows::write(unsigned char* row) const
{
    const std::size_t count = current_.size();
    for (std::size_t i = 0; i < count; i += 2)
        set_bits(row, current_[i], i + 1 < count ? current_[i + 1] : columns_);
}

} // namespace ccitt
} // namespace decoder
} // namespace pdf
} // namespace orv
