#include "extract/bitmap_builder.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

constexpr std::uint32_t file_header_size = 14;
constexpr std::uint32_t info_header_size = 40;
constexpr std::uint32_t headers_size = file_header_size + info_header_size;

void put16(char*& out, std::uint32_t value)
{
    *out++ = static_cast<char>(value & 0xFF);
    *out++ = static_cast<char>((value >> 8) & 0xFF);
}

void put32(char*& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The table byte at `index`, or 0 past its end.
unsigned char byte_at(std::string_view table, std::uint64_t index)
{
    return index < table.size() ? static_cast<unsigned char>(table[index]) : 0;
}

} // namespace

std::uint64_t bitmap_builder::row_stride(std::int64_t width, int bits)
{
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * bits + 7) / 8;
    return (row_bytes + 3) / 4 * 4;
}

void bitmap_builder::setup(int source_bits, int bit_count, int width, int height)
{
    if (width <= 0 || height <= 0)
        throw pdf::invalid_pdf("Invalid image size.");
    const std::uint64_t stride = row_stride(width, bit_count);
    // The largest palette a setup can be followed by is checked again when
    // it is set; here the pixel rows alone must fit.
    if (headers_size + stride * static_cast<std::uint64_t>(height) > max_bitmap_bytes)
        throw pdf::unsupported_pdf("Image is too large.");
    width_ = width;
    height_ = height;
    source_bits_ = source_bits;
    bit_count_ = bit_count;
    stride_ = static_cast<std::uint32_t>(stride);
    palette_.clear();
    pixels_.clear();
}

void bitmap_builder::setup_rgb(int bits, int width, int height)
{
    if (bits != 8)
        throw std::range_error("Only BitsPerComponent == 8 is supported for DeviceRGB");
    setup(8, 24, width, height);
}

void bitmap_builder::setup_paletted(int bits, int width, int height)
{
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        throw std::range_error("Unsupported BitsPerComponent");
    setup(bits, bits == 2 ? 4 : bits, width, height);
}

void bitmap_builder::setup_gray(int bits, int width, int height)
{
    setup_paletted(bits, width, height);
    const int n = 1 << bits;
    set_palette_size(n);
    for (int k = 0; k < n; ++k) {
        const unsigned char v = static_cast<unsigned char>(k * 255 / (n - 1));
        palette_[k].blue = palette_[k].green = palette_[k].red = v;
    }
}

void bitmap_builder::check_palette_size(std::int64_t count)
{
    if (count <= 0)
        throw pdf::invalid_pdf("Invalid Indexed colorspace.");
    if (headers_size + 4 * static_cast<std::uint64_t>(count) > max_bitmap_bytes)
        throw pdf::unsupported_pdf("Image is too large.");
}

void bitmap_builder::set_palette_size(std::int64_t count)
{
    check_palette_size(count);
    const std::uint64_t size = headers_size + 4 * static_cast<std::uint64_t>(count) +
                               static_cast<std::uint64_t>(stride_) * height_;
    if (size > max_bitmap_bytes)
        throw pdf::unsupported_pdf("Image is too large.");
    palette_.assign(static_cast<std::size_t>(count), rgb_quad());
}

void bitmap_builder::set_palette_rgb(std::string_view table, std::int64_t count)
{
    set_palette_size(count);
    for (std::size_t k = 0; k < palette_.size(); ++k) {
        palette_[k].red = byte_at(table, 3 * std::uint64_t(k));
        palette_[k].green = byte_at(table, 3 * std::uint64_t(k) + 1);
        palette_[k].blue = byte_at(table, 3 * std::uint64_t(k) + 2);
    }
}

void bitmap_builder::set_palette_gray(std::string_view table, std::int64_t count)
{
    set_palette_size(count);
    for (std::size_t k = 0; k < palette_.size(); ++k)
        palette_[k].blue = palette_[k].green = palette_[k].red = byte_at(table, k);
}

void bitmap_builder::reverse_palette()
{
    std::reverse(palette_.begin(), palette_.end());
}

std::uint64_t bitmap_builder::source_size() const
{
    const std::uint64_t row = (static_cast<std::uint64_t>(width_) * source_bits_ *
                                   (bit_count_ == 24 ? 3 : 1) + 7) / 8;
    return row * static_cast<std::uint64_t>(height_);
}

std::vector<char>& bitmap_builder::pixel_rows()
{
    pixels_.assign(static_cast<std::size_t>(stride_) * height_, 0);
    return pixels_;
}

void bitmap_builder::fill_rgb_rows(std::string_view samples)
{
    std::vector<char>& pixels = pixel_rows();
    const std::size_t source_row = static_cast<std::size_t>(width_) * 3;
    for (int k = 0; k < height_; ++k) {
        const std::size_t from = static_cast<std::size_t>(height_ - 1 - k) * source_row;
        if (from >= samples.size())
            continue; // rows past the decoded data stay zero
        const std::size_t available = std::min(source_row, samples.size() - from);
        const char* src = samples.data() + from;
        char* dst = pixels.data() + static_cast<std::size_t>(k) * stride_;
        std::size_t x = 0;
        for (; x + 3 <= available; x += 3) {
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
        }
        // A pixel cut off by the end of the data keeps the bytes it has.
        if (x < available) {
            dst[x + 2] = src[x];
            if (x + 1 < available)
                dst[x + 1] = src[x + 1];
        }
    }
}

void bitmap_builder::fill_packed_rows(std::string_view samples)
{
    std::vector<char>& pixels = pixel_rows();
    const std::size_t source_row = (static_cast<std::size_t>(width_) * source_bits_ + 7) / 8;
    for (int k = 0; k < height_; ++k) {
        const std::size_t from = static_cast<std::size_t>(height_ - 1 - k) * source_row;
        if (from >= samples.size())
            continue;
        const std::size_t available = std::min(source_row, samples.size() - from);
        const unsigned char* src = reinterpret_cast<const unsigned char*>(samples.data() + from);
        char* dst = pixels.data() + static_cast<std::size_t>(k) * stride_;
        if (source_bits_ == bit_count_) {
            std::memcpy(dst, src, available);
            continue;
        }
        // 2-bit samples widened to nibbles: source byte b holds pixels
        // 4b .. 4b+3, which land in destination bytes 2b and 2b+1.
        for (std::size_t b = 0; b < available; ++b) {
            const unsigned s = src[b];
            const std::size_t out = 2 * b;
            const unsigned char high = static_cast<unsigned char>(((s >> 6) & 3) << 4 | ((s >> 4) & 3));
            const unsigned char low = static_cast<unsigned char>(((s >> 2) & 3) << 4 | (s & 3));
            dst[out] = static_cast<char>(high);
            if (out + 1 < stride_)
                dst[out + 1] = static_cast<char>(low);
        }
        // Pixels past the width came from the source row's padding bits:
        // clear them so the row's tail is zero like every other padding.
        const std::size_t used_nibbles = static_cast<std::size_t>(width_);
        if (used_nibbles % 2 == 1)
            dst[used_nibbles / 2] = static_cast<char>(dst[used_nibbles / 2] & 0xF0);
        for (std::size_t i = (used_nibbles + 1) / 2; i < stride_; ++i)
            dst[i] = 0;
    }
}

std::uint32_t bitmap_builder::bmp_size() const
{
    return headers_size + 4 * static_cast<std::uint32_t>(palette_.size()) +
           stride_ * static_cast<std::uint32_t>(height_);
}

void bitmap_builder::write_bmp(char* out, std::size_t size)
{
    if (size != bmp_size())
        throw std::invalid_argument("write_bmp: the buffer is not the bitmap's size");
    const std::uint32_t palette_entries = static_cast<std::uint32_t>(palette_.size());
    // A palette of exactly 2^biBitCount entries is the default a reader
    // assumes for 0; any other length is stated.
    clr_used_ = (bit_count_ < 24 && palette_entries == (1u << bit_count_)) ? 0 : palette_entries;
    const std::uint32_t image_size = stride_ * static_cast<std::uint32_t>(height_);

    char* p = out;
    *p++ = 'B';
    *p++ = 'M';
    put32(p, bmp_size());
    put16(p, 0);
    put16(p, 0);
    put32(p, headers_size + 4 * palette_entries);
    put32(p, info_header_size);
    put32(p, static_cast<std::uint32_t>(width_));
    put32(p, static_cast<std::uint32_t>(height_));
    put16(p, 1);
    put16(p, static_cast<std::uint32_t>(bit_count_));
    put32(p, 0);
    put32(p, image_size);
    put32(p, 0);
    put32(p, 0);
    put32(p, clr_used_);
    put32(p, clr_used_);
    for (const rgb_quad& q : palette_) {
        *p++ = static_cast<char>(q.blue);
        *p++ = static_cast<char>(q.green);
        *p++ = static_cast<char>(q.red);
        *p++ = static_cast<char>(q.reserved);
    }
    if (pixels_.size() == image_size)
        std::memcpy(p, pixels_.data(), image_size);
    else
        std::memset(p, 0, image_size);
}

} // namespace extract
} // namespace orv
