// JBIG2 bitmaps: packed 1-bit images with their size bounds, the work budget
// of one page, and composing one bitmap onto another.

#ifndef ORV_PDF_DECODER_JBIG2_BITMAP_HPP
#define ORV_PDF_DECODER_JBIG2_BITMAP_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// The largest bitmap held, packed: a page, a region, a symbol, or the
// symbols of all dictionaries together. A 1200 dpi A4 scan is 17 MiB; the
// page, the region being composed onto it and the caller's copy are alive
// together inside a 32-bit host, beside the pictures the host holds.
constexpr std::uint64_t max_bitmap_bytes = 32u << 20;
// Either side alone: a width with no rows costs nothing to allocate but
// would still be looped over; this keeps every coordinate inside an int.
constexpr std::uint32_t max_bitmap_side = 1u << 24;
// The decoding a stream may ask for, in pixels decoded or drawn (a row
// costs a pixel more, for its prediction): every region's pixels are
// decoded once and a text region draws each glyph once, so a real page
// asks about its own size; the arithmetic coder needs next to no data for
// white, so that a few bytes can ask for this much, which takes seconds.
constexpr std::uint64_t max_work_pixels = 2 * max_bitmap_bytes * 8;
// Below that, a picture may ask for a few times its own pixels and a
// constant: a real page decodes each pixel a few times over (a region, its
// refinement, the glyphs or cells drawn on it, a halftone's gray planes),
// and its globals' dictionary a book's glyphs. A crafted stream then takes
// no longer than a real page of its size, about a second here for a picture
// of 4095 x 4095, where the bound alone lets a few hundred bytes ask for
// several seconds.
constexpr std::uint64_t work_per_picture_pixel = 4;
constexpr std::uint64_t work_allowance = 1u << 24;

// The work a `width` x `height` picture may ask for.
std::uint64_t picture_work_limit(std::uint32_t width, std::uint32_t height);

class work_budget
{
public:
    explicit work_budget(std::uint64_t limit = max_work_pixels) : limit_(limit) {}
    // Throws unsupported_pdf once the stream has asked for more than the
    // limit.
    void spend(std::uint64_t pixels);

private:
    std::uint64_t limit_;
    std::uint64_t spent_ = 0;
};

// How a region's pixels combine with what lies under them.
enum class combination : unsigned char { op_or = 0, op_and = 1, op_xor = 2, op_xnor = 3, op_replace = 4 };

// One bit per pixel, rows of whole bytes, most significant bit leftmost;
// 1 is black, as the coding has it.
class bitmap
{
public:
    bitmap() = default;
    // Throws unsupported_pdf past max_bitmap_side or max_bitmap_bytes,
    // before allocating.
    bitmap(std::uint32_t width, std::uint32_t height, int fill = 0);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return stride_; }
    std::size_t bytes() const { return bits_.size(); }

    // 0 outside the bitmap, as the coding contexts read it.
    int get(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_)
            return 0;
        return bits_[static_cast<std::size_t>(y) * stride_ + (static_cast<unsigned>(x) >> 3)] >> (7 - (x & 7)) & 1;
    }
    void set(int x, int y, int value)
    {
        unsigned char& b = bits_[static_cast<std::size_t>(y) * stride_ + (static_cast<unsigned>(x) >> 3)];
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (x & 7));
        b = static_cast<unsigned char>(value ? b | mask : b & ~mask);
    }
    unsigned char* row(int y) { return bits_.data() + static_cast<std::size_t>(y) * stride_; }
    const unsigned char* row(int y) const { return bits_.data() + static_cast<std::size_t>(y) * stride_; }

    void fill(int value);
    // Adds rows of `value` at the bottom up to `height` rows (a page of
    // unknown height growing stripe by stripe).
    void grow(std::uint32_t height, int value);

private:
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    std::vector<unsigned char> bits_;
};

// Combines `source` into `target` with its top left pixel at (x, y); what
// falls outside `target` is left out.
void compose(bitmap& target, const bitmap& source, std::int64_t x, std::int64_t y, combination op);
// The same for the `width` columns of `source` from `source_x` on (inside
// it): one pattern of a dictionary's collective bitmap.
void compose(bitmap& target, const bitmap& source, int source_x, int width, std::int64_t x, std::int64_t y,
             combination op);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
