// Composing JBIG2 bitmaps: every operator at every offset within two bytes,
// of sources narrower and wider than a byte, clipped at each edge, against
// a pixel-by-pixel drawing.

#include "pdf/decoder/jbig2/bitmap.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

using namespace orv::pdf::decoder::jbig2;

namespace {

// Pixels that no shift or mask maps onto one another.
void scatter(bitmap& b, unsigned seed)
{
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            b.set(x, y, ((x * 7 + y * 13 + static_cast<int>(seed)) * 2654435761u >> 29) & 1);
}

int combine(int d, int s, combination op)
{
    switch (op) {
    case combination::op_or: return d | s;
    case combination::op_and: return d & s;
    case combination::op_xor: return d ^ s;
    case combination::op_xnor: return !(d ^ s);
    default: return s;
    }
}

} // namespace

TEST(Jbig2Bitmap, ComposeMatchesPixelByPixel)
{
    const combination ops[] = {combination::op_or, combination::op_and, combination::op_xor, combination::op_xnor,
                               combination::op_replace};
    // Source widths: inside a byte, a byte, across several; the part drawn
    // starting at source columns 0 to 9.
    const int widths[] = {1, 5, 8, 9, 23, 64, 77};
    // Placed at offsets 0 to 15 in from the left and top, and past each
    // edge of the 45 x 20 target.
    const std::int64_t xs[] = {-80, -9, -8, -3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 40, 44, 45};
    const std::int64_t ys[] = {-5, 0, 3, 18};
    bitmap target(45, 20);
    for (const int width : widths)
        for (const int source_x : {0, 1, 7, 9}) {
            bitmap source(static_cast<std::uint32_t>(width + source_x), 6);
            scatter(source, static_cast<unsigned>(width));
            for (const combination op : ops)
                for (const std::int64_t x : xs)
                    for (const std::int64_t y : ys) {
                        scatter(target, static_cast<unsigned>(x * 31 + y));
                        bitmap want = target;
                        for (int sy = 0; sy < source.height(); ++sy)
                            for (int sx = 0; sx < width; ++sx) {
                                const std::int64_t tx = x + sx, ty = y + sy;
                                if (tx < 0 || ty < 0 || tx >= want.width() || ty >= want.height())
                                    continue;
                                want.set(static_cast<int>(tx), static_cast<int>(ty),
                                         combine(want.get(static_cast<int>(tx), static_cast<int>(ty)),
                                                 source.get(sx + source_x, sy), op));
                            }
                        compose(target, source, source_x, width, x, y, op);
                        for (int ty = 0; ty < want.height(); ++ty)
                            for (std::size_t i = 0; i < want.stride(); ++i)
                                if (target.row(ty)[i] != want.row(ty)[i]) {
                                    ADD_FAILURE() << "width " << width << " from " << source_x << " at (" << x
                                                  << ", " << y << ") operator " << static_cast<int>(op)
                                                  << ": row " << ty << " byte " << i;
                                    return;
                                }
                    }
        }
}
