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
    // spent_ never passes limit_, so the subtraction cannot wrap, whereas adding `pixels` first
    // could.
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
    // The side needs its own check because a bitmap of zero width has a stride of 0 and passes any
    // byte limit.
    if (height > max_bitmap_side || stride_ * static_cast<std::uint64_t>(height) > max_bitmap_bytes)
        throw unsupported_pdf("JBIG2 bitmap is too large.");
    // Rows lie one after another and the stride stays the same, so the added bytes are exactly the
    // new bottom rows.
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
    // For x = -3, index is -1 and shift is 5: hi is 0 and the result is row[0] >> 3, three zeros
    // and then the first five pixels.
    return ((hi << 8 | lo) << shift >> 8) & 0xff;
}

struct or_op
{
    static unsigned apply(unsigned d, unsigned s) { return d | s; }
};
struct and_op
{
    static unsigned apply(unsigned d, unsigned s) { return d & s; }
};
struct xor_op
{
    static unsigned apply(unsigned d, unsigned s) { return d ^ s; }
};
struct xnor_op
{
    static unsigned apply(unsigned d, unsigned s) { return ~(d ^ s); }
};
struct replace_op
{
    static unsigned apply(unsigned, unsigned s) { return s; }
};

// The target bytes `first_byte` to `last_byte` of each row from `top` to
// `bottom`, the edge bytes masked. A book's page draws tens of thousands of
// glyphs: the bytes between the edges take every source pixel from inside
// the source, so they are read without the edges' checks, whole where the
// offset is a multiple of 8 and from two neighbours shifted otherwise, and
// the operator is chosen once per composition rather than per byte.
template <typename Op>
void compose_rows(bitmap& target, const bitmap& source, std::int64_t source_left, std::int64_t first_byte,
                  std::int64_t last_byte, unsigned first_mask, unsigned last_mask, std::int64_t top,
                  std::int64_t bottom, std::int64_t y)
{
    // Source pixel of target byte b's first pixel: b * 8 + source_left.
    const unsigned shift = static_cast<unsigned>(source_left & 7);
    // The source byte that holds the first pixel of target byte
    // first_byte + 1 (floor, also below zero).
    const std::int64_t index = (first_byte * 8 + source_left + 8) >> 3;
    const std::size_t stride = source.stride();
    for (std::int64_t ty = top; ty < bottom; ++ty) {
        unsigned char* const out = target.row(static_cast<int>(ty));
        const unsigned char* const in = source.row(static_cast<int>(ty - y));
        const auto put = [out](std::int64_t b, unsigned s, unsigned mask) {
            const unsigned d = out[b];
            out[b] = static_cast<unsigned char>((d & ~mask) | (Op::apply(d, s) & mask));
        };
        put(first_byte, read8(in, stride, first_byte * 8 + source_left), first_mask);
        if (last_byte == first_byte)
            continue;
        unsigned char* o = out + first_byte + 1;
        unsigned char* const end = out + last_byte;
        const unsigned char* i = o < end ? in + index : in;
        if (shift == 0) {
            for (; o < end; ++o, ++i)
                *o = static_cast<unsigned char>(Op::apply(*o, *i));
        } else {
            for (; o < end; ++o, ++i)
                *o = static_cast<unsigned char>(Op::apply(*o, (i[0] << shift | i[1] >> (8 - shift)) & 0xff));
        }
        put(last_byte, read8(in, stride, last_byte * 8 + source_left), last_mask);
    }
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
    const unsigned right_mask = (0xff00u >> (((right - 1) & 7) + 1)) & 0xff;
    const unsigned first_mask = (0xffu >> (left & 7)) & (first_byte == last_byte ? right_mask : 0xff);
    const std::int64_t source_left = source_x - x;
    switch (op) {
    case combination::op_or:
        compose_rows<or_op>(target, source, source_left, first_byte, last_byte, first_mask, right_mask, top, bottom, y);
        break;
    case combination::op_and:
        compose_rows<and_op>(target, source, source_left, first_byte, last_byte, first_mask, right_mask, top, bottom,
                             y);
        break;
    case combination::op_xor:
        compose_rows<xor_op>(target, source, source_left, first_byte, last_byte, first_mask, right_mask, top, bottom,
                             y);
        break;
    case combination::op_xnor:
        compose_rows<xnor_op>(target, source, source_left, first_byte, last_byte, first_mask, right_mask, top, bottom,
                              y);
        break;
    default:
        compose_rows<replace_op>(target, source, source_left, first_byte, last_byte, first_mask, right_mask, top,
                                 bottom, y);
        break;
    }
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
