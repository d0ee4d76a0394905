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

predicator_png::predicator_png(std::size_t row_size, std::size_t pixel_size)
    : row_size_(row_size), pixel_size_(pixel_size)
{
}

void predicator_png::decode(const unsigned char* in, std::size_t count)
{
    unsigned char* const row = row_.data();
    const unsigned char* const up = prior_row_.data();
    const std::size_t bpp = pixel_size_;
    std::size_t i = decoded_;
    const std::size_t end = decoded_ + count;
    // The first pixel of a row has no left neighbour: its `a` and `c` are 0.
    const std::size_t first_end = end < bpp ? end : bpp;
    switch (row_type_) {
    case 1: // Sub
        for (; i < first_end; ++i)
            row[i] = *in++;
        for (; i < end; ++i)
            row[i] = static_cast<unsigned char>(*in++ + row[i - bpp]);
        break;
    case 2: // Up
        for (; i < end; ++i)
            row[i] = static_cast<unsigned char>(*in++ + up[i]);
        break;
    case 3: // Average
        for (; i < first_end; ++i)
            row[i] = static_cast<unsigned char>(*in++ + (up[i] >> 1));
        for (; i < end; ++i)
            row[i] = static_cast<unsigned char>(*in++ + ((row[i - bpp] + up[i]) >> 1));
        break;
    case 4: // Paeth; with a = c = 0 it always picks b
        for (; i < first_end; ++i)
            row[i] = static_cast<unsigned char>(*in++ + up[i]);
        for (; i < end; ++i)
            row[i] = static_cast<unsigned char>(*in++ + paeth(row[i - bpp], up[i], up[i - bpp]));
        break;
    default: // None, and types PNG does not define
        std::memcpy(row + i, in, count);
        break;
    }
    decoded_ = end;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
