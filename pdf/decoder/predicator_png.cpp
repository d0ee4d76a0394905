// The PNG predictors undone row by row, with loops specialised on the pixel
// size.

#include "pdf/decoder/predicator_png.hpp"

#include <cstdlib>
#include <cstring>

namespace orv {
namespace pdf {
namespace decoder {

namespace {

// p = a + b - c, and the distances of p from a, b and c, without forming p;
// written without branches so that the compiler can use conditional moves.
inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int b_or_c = pb <= pc ? b : c;
    return (pa <= pb && pa <= pc) ? a : b_or_c;
}

} // namespace

constexpr std::size_t predicator_png::input_buffer_size;

predicator_png::predicator_png(std::size_t row_size, std::size_t pixel_size, bool complete_cut_row)
    : row_size_(row_size), pixel_size_(pixel_size), complete_cut_row_(complete_cut_row)
{
}

namespace {

// One stretch [i, end) of a row, i already past the first pixel. `Bpp` is
// the pixel size when it is one of the common ones, so that the loops know
// their stride at compile time; 0 takes it from `bpp`.
template <std::size_t Bpp>
void decode_tail(unsigned char type, unsigned char* row, const unsigned char* up,
                 const unsigned char* in, std::size_t i, std::size_t end, std::size_t bpp)
{
    const std::size_t step = Bpp ? Bpp : bpp;
    unsigned char* r = row + i;
    const unsigned char* u = up + i;
    // The neighbours one pixel back, as pointers of their own: `r[k - step]`
    // wraps the unsigned index below zero for the first pixel of the
    // stretch, which is pointer overflow even though the byte it reaches is
    // inside the row (i is at least one pixel in).
    const unsigned char* left = row + (i - step);
    const unsigned char* up_left = up + (i - step);
    const std::size_t n = end - i;
    switch (type) {
    case 1: // Sub
        for (std::size_t k = 0; k < n; ++k)
            r[k] = static_cast<unsigned char>(in[k] + left[k]);
        break;
    case 3: // Average
        for (std::size_t k = 0; k < n; ++k)
            r[k] = static_cast<unsigned char>(in[k] + ((left[k] + u[k]) >> 1));
        break;
    case 4: // Paeth
        for (std::size_t k = 0; k < n; ++k)
            r[k] = static_cast<unsigned char>(in[k] + paeth(left[k], u[k], up_left[k]));
        break;
    default:
        break;
    }
}

void decode_tail_any(unsigned char type, unsigned char* row, const unsigned char* up,
                     const unsigned char* in, std::size_t i, std::size_t end, std::size_t bpp)
{
    switch (bpp) {
    case 1:
        decode_tail<1>(type, row, up, in, i, end, bpp);
        break;
    case 2:
        decode_tail<2>(type, row, up, in, i, end, bpp);
        break;
    case 3:
        decode_tail<3>(type, row, up, in, i, end, bpp);
        break;
    case 4:
        decode_tail<4>(type, row, up, in, i, end, bpp);
        break;
    default:
        decode_tail<0>(type, row, up, in, i, end, bpp);
        break;
    }
}

} // namespace

void predicator_png::decode(const unsigned char* in, std::size_t count)
{
    unsigned char* const row = row_.data();
    const unsigned char* const up = prior_row_.data();
    const std::size_t bpp = pixel_size_;
    std::size_t i = decoded_;
    const std::size_t end = decoded_ + count;
    decoded_ = end;
    if (row_type_ == 2) { // Up: no dependence along the row
        for (; i < end; ++i)
            row[i] = static_cast<unsigned char>(*in++ + up[i]);
        return;
    }
    if (row_type_ < 1 || row_type_ > 4) { // None, and types PNG does not define
        std::memcpy(row + i, in, count);
        return;
    }
    // The first pixel of a row has no left neighbour: its `a` and `c` are
    // 0, so Sub copies, Average halves `b` and Paeth always picks `b`.
    const std::size_t first_end = end < bpp ? end : bpp;
    for (; i < first_end; ++i, ++in) {
        if (row_type_ == 1)
            row[i] = *in;
        else if (row_type_ == 3)
            row[i] = static_cast<unsigned char>(*in + (up[i] >> 1));
        else
            row[i] = static_cast<unsigned char>(*in + up[i]);
    }
    if (i < end)
        decode_tail_any(row_type_, row, up, in, i, end, bpp);
}

} // namespace decoder
} // namespace pdf
} // namespace orv
