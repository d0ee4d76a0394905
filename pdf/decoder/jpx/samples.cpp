// From component planes to rows: samples scaled to 8 bits, subsampled
// components spread over the grid, palette entries looked up, sYCC made
// RGB.

#include "pdf/decoder/jpx/samples.hpp"

#include <algorithm>
#include <cstddef>

namespace orv {
namespace pdf {
namespace decoder {
namespace jpx {

namespace {

// Scales an unsigned sample of `bits` bits to the nearest of 256 levels, so
// that 0 stays black and the maximum becomes white (a plain shift would
// leave a 4-bit white at 240, and round half the 16-bit levels up a step).
unsigned char to_8_bits(std::uint32_t v, int bits)
{
    if (bits == 8)
        return static_cast<unsigned char>(v);
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return static_cast<unsigned char>((v * std::uint64_t{255} + max / 2) / max);
}

// A sample as the unsigned value of its precision: signed ones offset by
// half the range, anything outside it clamped.
std::uint32_t as_unsigned(std::int64_t v, int bits, bool is_signed)
{
    if (is_signed)
        v += std::int64_t{1} << (bits - 1);
    const std::int64_t max = (std::int64_t{1} << bits) - 1;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, max));
}

// How one output channel takes its bytes from a decoded component.
struct channel_reader
{
    const std::int32_t* samples = nullptr;
    const component* source = nullptr;
    // Samples of up to this many bits map through a table.
    static constexpr int max_table_bits = 16;
    std::vector<unsigned char> table;
    std::int64_t table_first = 0; // the sample value of table[0]
    int bits = 0;
    bool is_signed = false;
    // The grid's first column and row, as phases on the component's grid.
    std::uint32_t first_x_phase = 0, first_y_phase = 0;
    std::int64_t first_x_index = 0, first_y_index = 0;

    unsigned char map(std::int64_t v) const
    {
        if (!table.empty()) {
            const std::int64_t i = std::clamp<std::int64_t>(v - table_first, 0, static_cast<std::int64_t>(table.size()) - 1);
            return table[static_cast<std::size_t>(i)];
        }
        return to_8_bits(as_unsigned(v, bits, is_signed), bits);
    }
};

channel_reader make_reader(const layout& l, const channel& c, const std::vector<const std::int32_t*>& planes,
                           const std::vector<std::uint32_t>& palette)
{
    channel_reader r;
    const component& k = l.components[static_cast<std::size_t>(c.component)];
    r.source = &k;
    r.samples = planes[static_cast<std::size_t>(c.component)];
    r.first_x_phase = l.x0 % k.dx;
    r.first_y_phase = l.y0 % k.dy;
    r.first_x_index = static_cast<std::int64_t>(l.x0 / k.dx) - k.x0;
    r.first_y_index = static_cast<std::int64_t>(l.y0 / k.dy) - k.y0;
    if (c.column >= 0) {
        // A palette index, clamped to the entries; each entry scaled once.
        const palette_column& column = l.columns[static_cast<std::size_t>(c.column)];
        const std::size_t columns = l.columns.size();
        r.table.resize(l.palette_entries);
        for (std::size_t i = 0; i < l.palette_entries; ++i) {
            std::uint32_t e = palette[i * columns + static_cast<std::size_t>(c.column)];
            if (column.is_signed) // the entry's own bits, as two's complement
                e ^= 1u << (column.bits - 1);
            r.table[i] = to_8_bits(e, column.bits);
        }
        r.table_first = 0;
        return r;
    }
    r.bits = k.precision;
    r.is_signed = k.is_signed;
    if (k.precision <= channel_reader::max_table_bits) {
        r.table.resize(std::size_t{1} << k.precision);
        r.table_first = k.is_signed ? -(std::int64_t{1} << (k.precision - 1)) : 0;
        for (std::size_t i = 0; i < r.table.size(); ++i)
            r.table[i] = to_8_bits(static_cast<std::uint32_t>(i), k.precision);
    }
    return r;
}

// Fills one channel of an output row (every `stride`-th byte from `out`)
// from the component row that covers grid row `y`.
void read_row(const channel_reader& r, std::uint32_t width, std::int64_t row, unsigned char* out, std::size_t stride)
{
    const component& k = *r.source;
    row = std::clamp<std::int64_t>(row, 0, static_cast<std::int64_t>(k.height) - 1);
    const std::int32_t* in = r.samples + static_cast<std::size_t>(row) * k.width;
    if (k.dx == 1) {
        for (std::uint32_t x = 0; x < width; ++x, out += stride)
            *out = r.map(in[x]);
        return;
    }
    std::int64_t index = r.first_x_index;
    std::uint32_t phase = r.first_x_phase;
    const std::int64_t last = static_cast<std::int64_t>(k.width) - 1;
    for (std::uint32_t x = 0; x < width; ++x, out += stride) {
        *out = r.map(in[std::clamp<std::int64_t>(index, 0, last)]);
        if (++phase == k.dx) {
            phase = 0;
            ++index;
        }
    }
}

// sYCC (full-range luma, chroma centred on 128) to RGB, in place.
void sycc_to_rgb(unsigned char* p, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x, p += 3) {
        const int y = p[0] * 65536 + 32768;
        const int cb = p[1] - 128;
        const int cr = p[2] - 128;
        p[0] = static_cast<unsigned char>(std::clamp((y + 91881 * cr) >> 16, 0, 255));
        p[1] = static_cast<unsigned char>(std::clamp((y - 22554 * cb - 46802 * cr) >> 16, 0, 255));
        p[2] = static_cast<unsigned char>(std::clamp((y + 116130 * cb) >> 16, 0, 255));
    }
}

std::vector<std::uint32_t> read_palette_entries(const unsigned char* data, const layout& l)
{
    std::vector<std::uint32_t> entries;
    if (l.columns.empty())
        return entries;
    entries.reserve(static_cast<std::size_t>(l.palette_entries) * l.columns.size());
    const unsigned char* p = data + l.palette;
    for (unsigned i = 0; i < l.palette_entries; ++i)
        for (const palette_column& c : l.columns) {
            std::uint32_t v = 0;
            for (int b = 0; b < (c.bits + 7) / 8; ++b)
                v = v << 8 | *p++;
            entries.push_back(v & ((std::uint64_t{1} << c.bits) - 1));
        }
    return entries;
}

} // namespace

void convert(const unsigned char* data, const layout& l, const std::vector<const std::int32_t*>& planes,
             std::vector<unsigned char>& out)
{
    const std::vector<std::uint32_t> palette = read_palette_entries(data, l);
    std::vector<channel_reader> readers;
    for (const channel& c : l.colours)
        readers.push_back(make_reader(l, c, planes, palette));

    const std::size_t n = l.colours.size();
    const std::uint32_t width = l.header.width;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * n;
    out.resize(row_bytes * l.header.height);
    const bool to_rgb = l.header.colour == jpx_header::sycc;

    // Each channel's component row, followed as the grid rows advance.
    std::vector<std::int64_t> rows(n);
    std::vector<std::uint32_t> phases(n);
    for (std::size_t c = 0; c < n; ++c) {
        rows[c] = readers[c].first_y_index;
        phases[c] = readers[c].first_y_phase;
    }
    for (std::uint32_t y = 0; y < l.header.height; ++y) {
        unsigned char* row = out.data() + static_cast<std::size_t>(y) * row_bytes;
        for (std::size_t c = 0; c < n; ++c) {
            read_row(readers[c], width, rows[c], row + c, n);
            if (++phases[c] == readers[c].source->dy) {
                phases[c] = 0;
                ++rows[c];
            }
        }
        if (to_rgb)
            sycc_to_rgb(row, width);
    }
}

} // namespace jpx
} // namespace decoder
} // namespace pdf
} // namespace orv
