// The fax encoder: each row's colour changes coded by the rules the decoder
// reverses (pass, vertical within 3 pixels, else horizontal).

#include "support/fax_encoder.hpp"

#include <cstdlib>

#include "pdf/decoder/ccitt/fax_codes.hpp"

namespace orv {
namespace test {

namespace {

using pdf::decoder::ccitt::fax_code;

// Packs codes of varying length into bytes without gaps, high bit first, so a row starts in the
// middle of a byte unless fill_to pads it. used_ counts bits, not bytes: it decides both when a
// byte is added and which bit of the last one is next.
class bit_writer
{
public:
    void put(const fax_code& code)
    {
        for (int i = code.length - 1; i >= 0; --i)
            put_bit((code.bits >> i) & 1);
    }
    void put_bit(unsigned bit)
    {
        if (used_ % 8 == 0)
            bytes_.push_back(0);
        if (bit)
            bytes_.back() = static_cast<unsigned char>(bytes_.back() | 0x80u >> (used_ % 8));
        ++used_;
    }
    // Fill bits up to `bits` before the next byte.
    void fill_to(unsigned bits)
    {
        while ((used_ + bits) % 8 != 0)
            put_bit(0);
    }
    std::vector<unsigned char> bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t used_ = 0;
};

void put_run(bit_writer& w, std::uint32_t run, bool black)
{
    namespace c = pdf::decoder::ccitt;
    // Leaves a run that one make-up code and one terminating code can express, which keeps the
    // index below inside the shared table.
    while (run > c::longest_make_up + c::terminating_runs - 1) {
        w.put(c::shared_make_up[c::shared_make_ups - 1]);
        run -= c::longest_make_up;
    }
    // Pointers, not a conditional of the arrays themselves, which GCC 12
    // with UBSan indexes wrongly.
    const fax_code* const make_up = black ? c::black_make_up : c::white_make_up;
    const fax_code* const terminating = black ? c::black_terminating : c::white_terminating;
    // With a step of 64, a run of 200 takes make-up entry 2 (192) and terminating code 8. The
    // terminating code is written even when it is zero, as it ends the run.
    if (run >= c::make_up_step) {
        const std::uint32_t index = run / c::make_up_step - 1;
        w.put(index < c::colour_make_ups ? make_up[index] : c::shared_make_up[index - c::colour_make_ups]);
    }
    w.put(terminating[run % c::make_up_step]);
}

// The places where a row changes colour, white first, then `columns`
// twice.
std::vector<std::uint32_t> changes(const unsigned char* row, std::uint32_t columns)
{
    std::vector<std::uint32_t> out;
    unsigned colour = 0;
    for (std::uint32_t x = 0; x < columns; ++x) {
        const unsigned pixel = row[x / 8] >> (7 - x % 8) & 1;
        if (pixel != colour) {
            out.push_back(x);
            colour = pixel;
        }
    }
    // A row of 00110000 gives 2, 4, 8, 8. Even entries turn black and odd ones white; the doubled
    // end lets put_2d read one entry past any change it finds.
    out.push_back(columns);
    out.push_back(columns);
    return out;
}

void put_1d(bit_writer& w, const std::vector<std::uint32_t>& a, std::uint32_t columns)
{
    std::uint32_t at = 0;
    bool black = false;
    for (std::size_t i = 0; at < columns; ++i) {
        // Runs alternate from white, so a row that begins black has 0 as its first change and gets
        // a white run of length zero.
        put_run(w, a[i] - at, black);
        at = a[i];
        black = !black;
    }
}

void put_2d(bit_writer& w, const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
            std::uint32_t columns)
{
    namespace c = pdf::decoder::ccitt;
    // One place before the row, so that a change at pixel 0 still counts as lying after it.
    long a0 = -1;
    unsigned colour = 0;
    // Finds the first change beyond `after` that leaves the current colour, matched by index
    // parity. It stops at the second-last entry, so the caller may read the one after it.
    const auto next = [](const std::vector<std::uint32_t>& v, long after, unsigned parity) {
        std::size_t i = 0;
        while (static_cast<long>(v[i]) <= after && i + 2 < v.size())
            ++i;
        if (i % 2 != parity && i + 2 < v.size())
            ++i;
        return i;
    };
    while (a0 < static_cast<long>(columns)) {
        const std::size_t ai = next(a, a0, colour);
        const std::uint32_t a1 = a[ai];
        const std::uint32_t a2 = a[ai + 1];
        const std::size_t bi = next(b, a0, colour);
        const std::uint32_t b1 = b[bi];
        const std::uint32_t b2 = b[bi + 1];
        // The reference run ends before this row changes, so the colour stays. A white row under
        // 2, 4, 8, 8 passes to 4, then codes its end with vertical offset 0.
        if (b2 < a1) {
            w.put(c::pass_code);
            a0 = b2;
        } else if (std::labs(static_cast<long>(a1) - static_cast<long>(b1)) <= 3) {
            w.put(c::vertical_codes[static_cast<long>(a1) - static_cast<long>(b1) + 3]);
            a0 = a1;
            colour ^= 1;
        } else {
            // Two whole runs are written, so the colour is the same afterwards. The imaginary
            // start at -1 must count as 0, or the first run would be one pixel too long.
            const std::uint32_t start = a0 < 0 ? 0 : static_cast<std::uint32_t>(a0);
            w.put(c::horizontal_code);
            put_run(w, a1 - start, colour != 0);
            put_run(w, a2 - a1, colour == 0);
            a0 = a2;
        }
    }
}

} // namespace

std::vector<unsigned char> encode_fax(const std::vector<unsigned char>& bits, std::uint32_t columns,
                                      std::uint32_t rows, const fax_layout& layout)
{
    namespace c = pdf::decoder::ccitt;
    const std::size_t row_bytes = (columns + 7) / 8;
    bit_writer w;
    const auto end_of_line = [&](int tag) {
        if (layout.byte_align)
            w.fill_to(c::end_of_line_code.length);
        w.put(c::end_of_line_code);
        if (tag >= 0)
            w.put_bit(static_cast<unsigned>(tag));
    };
    // The first row is coded against an all-white one.
    std::vector<std::uint32_t> reference{columns, columns};
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::vector<std::uint32_t> current = changes(bits.data() + y * row_bytes, columns);
        // A k of 0 makes every row one-dimensional and a negative k none; a k of 4 picks rows 0,
        // 4, 8 and so on. Only a positive k mixes both kinds, so only then does a tag bit tell
        // them apart.
        const bool one_d = layout.k == 0 || (layout.k > 0 && y % static_cast<std::uint32_t>(layout.k) == 0);
        const int tag = layout.k > 0 ? (one_d ? 1 : 0) : -1;
        if (layout.end_of_line) {
            end_of_line(tag);
        } else {
            if (layout.byte_align)
                w.fill_to(0);
            if (tag >= 0)
                w.put_bit(static_cast<unsigned>(tag));
        }
        // Eight zeros and a one stand in for the row's codes. Its pixels never become the
        // reference: the next row is coded against white.
        if (static_cast<std::int64_t>(y) == layout.damaged_row) {
            for (int i = 0; i < 8; ++i)
                w.put_bit(0);
            w.put_bit(1);
            reference.assign(2, columns);
            continue;
        }
        if (one_d)
            put_1d(w, current, columns);
        else
            put_2d(w, current, reference, columns);
        reference = current;
    }
    if (layout.end_of_block) {
        if (layout.byte_align && !layout.end_of_line)
            w.fill_to(0);
        for (int i = 0; i < (layout.k < 0 ? 2 : 6); ++i)
            end_of_line(layout.k > 0 ? 1 : -1);
    }
    return w.bytes();
}

} // namespace test
} // namespace orv
