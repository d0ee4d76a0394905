// JBIG2 bitmaps: filling, growing, and composing one onto another with the
// five combination operators.

#include "pdf/decoder/jbig2/bitmap.hpp"

#include <algorithm>

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

std::uint64_t picture_work_limit(std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    if (pixels > (max_work_pixels - work_allowance) / work_per_picture_pixel)
        return max_work_pixels;
    return pixels * work_per_picture_pixel + work_allowance;
}

void work_budget::spend(std::uint64_t pixels)
{
    if (pixels > limit_ - spent_)
        throw unsupported_pdf("JBIG2 data asks for too much decoding.");
    spent_ += pixels;
}

bitmap::bitmap(std::uint32_t width, std::uint32_t height, int fill_value)
{
    if (width > max_bitmap_side || height > max_bitmap_side)
        throw unsupported_pdf("JBIG2 bitmap is too large.");
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) + 7) / 8;
    if (stride * height > max_bitmap_bytes)
        throw unsupported_pdf("JBIG2 bitmap is too large.");
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    stride_ = static_cast<std::size_t>(stride);
    bits_.assign(stride_ * height_, fill_value ? 0xff : 0);
}

void bitmap::fill(int value) { std::fill(bits_.begin(), bits_.end(), value ? 0xff : 0); }

void bitmap::grow(std::uint32_t height, int value)
{
    if (height <= static_cast<std::uint32_t>(height_))
        return;
    if (height > max_bitmap_side || stride_ * static_cast<std::uint64_t>(height) > max_bitmap_bytes)
        throw unsupported_pdf("JBIG2 bitmap is too large.");
    bits_.resize(stride_ * height, value ? 0xff : 0);
    height_ = static_cast<int>(height);
}

namespace {

// Eight pixels of `row` from pixel `x` on (any x, even negative), with
// zeros outside the row's `bytes`.
unsigned read8(const unsigned char* row, std::size_t bytes, std::int64_t x)
{
    const std::int64_t index = x >> 3; // floor, also below zero
    const unsigned shift = static_cast<unsigned>(x & 7);
    const unsigned hi = index >= 0 && static_cast<std::uint64_t>(index) < bytes ? row[index] : 0;
    const unsigned lo = index + 1 >= 0 && static_cast<std::uint64_t>(index + 1) < bytes ? row[index + 1] : 0;
    return ((hi << 8 | lo) << shift >> 8) & 0xff;
}

} // namespace

void compose(bitmap& target, const bitmap& source, std::int64_t x, std::int64_t y, combination op)
{
    compose(target, source, 0, source.width(), x, y, op);
}

void compose(bitmap& target, const bitmap& source, int source_x, int width, std::int64_t x, std::int64_t y,
             combination op)
{
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t right = std::min<std::int64_t>(x + width, target.width());
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t bottom = std::min<std::int64_t>(y + source.height(), target.height());
    if (left >= right || top >= bottom)
        return;
    const std::int64_t first_byte = left >> 3;
    const std::int64_t last_byte = (right - 1) >> 3;
    for (std::int64_t ty = top; ty < bottom; ++ty) {
        unsigned char* const out = target.row(static_cast<int>(ty));
        const unsigned char* const in = source.row(static_cast<int>(ty - y));
        for (std::int64_t b = first_byte; b <= last_byte; ++b) {
            unsigned mask = 0xff;
            if (b == first_byte)
                mask &= 0xffu >> (left & 7);
            if (b == last_byte)
                mask &= (0xff00u >> (((right - 1) & 7) + 1)) & 0xff;
            const unsigned s = read8(in, source.stride(), b * 8 - x + source_x);
            const unsigned d = out[b];
            unsigned r;
            switch (op) {
            case combination::op_or: r = d | s; break;
            case combination::op_and: r = d & s; break;
            case combination::op_xor: r = d ^ s; break;
            case combination::op_xnor: r = ~(d ^ s); break;
            default: r = s; break;
            }
            out[b] = static_cast<unsigned char>((d & ~mask) | (r & mask));
        }
    }
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
