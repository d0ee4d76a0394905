// Bitmap files built from samples: the headers and palette written, then the
// rows converted a run of pixels at a time, bottom row first.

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

// Converted samples are read and converted this many pixels at a time, a
// multiple of 8 so that every run starts on a byte of the samples whatever
// their depth: a row millions of pixels wide of 16-bit CMYK needs no buffer
// of its own size beside the bitmap (4096 pixels of 32 16-bit components
// are 256 KiB).
constexpr std::size_t converted_run_pixels = 4096;

// DeviceN, the widest colour space, has at most 32 components.
constexpr int max_converted_components = 32;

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
    components_ = bit_count == 24 ? 3 : 1;
    stride_ = static_cast<std::uint32_t>(stride);
    palette_.clear();
    pixels_.clear();
    converter_.reset();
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

void bitmap_builder::setup_converted(int components, int bits, int bit_count, int width, int height,
                                     std::shared_ptr<const pixel_converter> converter)
{
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        throw std::range_error("Unsupported BitsPerComponent");
    if (components < 1 || components > max_converted_components || (bit_count != 8 && bit_count != 24) ||
        !converter)
        throw std::invalid_argument("setup_converted: no such bitmap");
    setup(bits, bit_count, width, height);
    components_ = components;
    converter_ = std::move(converter);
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

void bitmap_builder::set_palette(const std::vector<rgb_quad>& entries)
{
    set_palette_size(static_cast<std::int64_t>(entries.size()));
    palette_ = entries;
}

void bitmap_builder::reverse_palette()
{
    std::reverse(palette_.begin(), palette_.end());
}

std::uint64_t bitmap_builder::source_size() const
{
    const std::uint64_t row =
        (static_cast<std::uint64_t>(width_) * source_bits_ * static_cast<std::uint64_t>(components_) + 7) / 8;
    return row * static_cast<std::uint64_t>(height_);
}

std::vector<char>& bitmap_builder::pixel_rows()
{
    pixels_.assign(static_cast<std::size_t>(stride_) * height_, 0);
    return pixels_;
}

std::size_t bitmap_builder::source_row_bytes() const
{
    return static_cast<std::size_t>(source_size() / static_cast<std::uint64_t>(height_));
}

namespace {

// One RGB source row of `available` bytes into a BGR bitmap row. A pixel cut
// off by the end of the data keeps the bytes it has.
void bgr_row(const char* src, std::size_t available, char* dst)
{
    const std::size_t whole = available - available % 3;
    for (std::size_t x = 0; x < whole; x += 3) {
        dst[x] = src[x + 2];
        dst[x + 1] = src[x + 1];
        dst[x + 2] = src[x];
    }
    if (whole < available) {
        dst[whole + 2] = src[whole];
        if (whole + 1 < available)
            dst[whole + 1] = src[whole + 1];
    }
}

// The same on a row read straight into the bitmap; the bytes after
// `available` are zero.
void bgr_row_in_place(char* row, std::size_t available)
{
    const std::size_t whole = available - available % 3;
    for (std::size_t x = 0; x < whole; x += 3) {
        const char red = row[x];
        row[x] = row[x + 2];
        row[x + 2] = red;
    }
    if (whole < available) {
        row[whole + 2] = row[whole];
        row[whole] = 0;
    }
}

// 2-bit samples widened to nibbles: source byte b holds pixels 4b .. 4b+3,
// which land in destination bytes 2b and 2b+1. Pixels past the width came
// from the source row's padding bits: they are cleared so the row's tail is
// zero like every other padding.
void widen_2bit_row(const unsigned char* src, std::size_t available, char* dst,
                    std::size_t stride, std::size_t width)
{
    for (std::size_t b = 0; b < available; ++b) {
        const unsigned s = src[b];
        const std::size_t out = 2 * b;
        const unsigned char high = static_cast<unsigned char>(((s >> 6) & 3) << 4 | ((s >> 4) & 3));
        const unsigned char low = static_cast<unsigned char>(((s >> 2) & 3) << 4 | (s & 3));
        dst[out] = static_cast<char>(high);
        if (out + 1 < stride)
            dst[out + 1] = static_cast<char>(low);
    }
    if (width % 2 == 1)
        dst[width / 2] = static_cast<char>(dst[width / 2] & 0xF0);
    for (std::size_t i = (width + 1) / 2; i < stride; ++i)
        dst[i] = 0;
}

} // namespace

void bitmap_builder::fill_rgb_rows(std::string_view samples)
{
    if (converter_)
        throw std::logic_error("fill_rgb_rows: converted samples are only written by write_bmp_from");
    std::vector<char>& pixels = pixel_rows();
    const std::size_t source_row = static_cast<std::size_t>(width_) * 3;
    for (int k = 0; k < height_; ++k) {
        const std::size_t from = static_cast<std::size_t>(height_ - 1 - k) * source_row;
        if (from >= samples.size())
            continue; // rows past the decoded data stay zero
        const std::size_t available = std::min(source_row, samples.size() - from);
        bgr_row(samples.data() + from, available,
                pixels.data() + static_cast<std::size_t>(k) * stride_);
    }
}

void bitmap_builder::fill_packed_rows(std::string_view samples)
{
    if (converter_)
        throw std::logic_error("fill_packed_rows: converted samples are only written by write_bmp_from");
    std::vector<char>& pixels = pixel_rows();
    const std::size_t source_row = (static_cast<std::size_t>(width_) * source_bits_ + 7) / 8;
    for (int k = 0; k < height_; ++k) {
        const std::size_t from = static_cast<std::size_t>(height_ - 1 - k) * source_row;
        if (from >= samples.size())
            continue;
        const std::size_t available = std::min(source_row, samples.size() - from);
        const unsigned char* src = reinterpret_cast<const unsigned char*>(samples.data() + from);
        char* dst = pixels.data() + static_cast<std::size_t>(k) * stride_;
        if (source_bits_ == bit_count_)
            std::memcpy(dst, src, available);
        else
            widen_2bit_row(src, available, dst, stride_, static_cast<std::size_t>(width_));
    }
}

bool bitmap_builder::write_bmp_from(std::istream& in, char* out, std::size_t size,
                                    const build_progress& progress) const
{
    char* const pixels = write_headers(out, size);
    if (converter_)
        return write_converted_from(in, pixels, progress);
    const std::size_t source_row = source_row_bytes();
    const bool widen = bit_count_ != 24 && source_bits_ != bit_count_;
    std::vector<char> scratch(widen ? source_row : 0);
    const std::uint64_t rows = static_cast<std::uint64_t>(height_);
    if (progress && !progress(0, rows))
        return false;
    // Source rows come top row first; the bitmap stores the bottom row first.
    for (int k = 0; k < height_; ++k) {
        char* dst = pixels + static_cast<std::size_t>(height_ - 1 - k) * stride_;
        char* target = widen ? scratch.data() : dst;
        in.read(target, static_cast<std::streamsize>(source_row));
        const std::size_t available = static_cast<std::size_t>(in.gcount());
        if (available == 0)
            break; // rows past the decoded data stay zero
        if (bit_count_ == 24)
            bgr_row_in_place(dst, available);
        else if (widen)
            widen_2bit_row(reinterpret_cast<const unsigned char*>(scratch.data()), available, dst,
                           stride_, static_cast<std::size_t>(width_));
        if (available < source_row)
            break;
        if (progress && k + 1 < height_ && !progress(static_cast<std::uint64_t>(k) + 1, rows))
            return false;
    }
    return !progress || progress(rows, rows);
}

bool bitmap_builder::write_converted_from(std::istream& in, char* pixels, const build_progress& progress) const
{
    const std::uint64_t pixel_bits = static_cast<std::uint64_t>(source_bits_) * components_;
    std::vector<unsigned char> samples(static_cast<std::size_t>(converted_run_pixels * pixel_bits / 8));
    const std::size_t width = static_cast<std::size_t>(width_);
    const std::size_t out_bytes = static_cast<std::size_t>(bit_count_ / 8);
    const std::uint64_t rows = static_cast<std::uint64_t>(height_);
    if (progress && !progress(0, rows))
        return false;
    // Samples past the end of the data read as zero, as in the other
    // bitmaps; but zero samples need not be zero pixels (CMYK's are white),
    // so the rows after the data are the conversion of a row of zeros,
    // made once and copied.
    bool ended = false;
    const char* blank_row = nullptr;
    for (int k = 0; k < height_; ++k) {
        char* dst = pixels + static_cast<std::size_t>(height_ - 1 - k) * stride_;
        if (blank_row) {
            std::memcpy(dst, blank_row, stride_);
        } else {
            const bool row_is_blank = ended;
            for (std::size_t x = 0; x < width; x += converted_run_pixels) {
                const std::size_t count = std::min(converted_run_pixels, width - x);
                const std::size_t bytes = static_cast<std::size_t>((count * pixel_bits + 7) / 8);
                std::size_t got = 0;
                if (!ended) {
                    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(bytes));
                    got = static_cast<std::size_t>(in.gcount());
                    ended = got < bytes;
                }
                std::fill(samples.begin() + static_cast<std::ptrdiff_t>(got),
                          samples.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
                converter_->convert(samples.data(), count, dst + x * out_bytes);
            }
            if (row_is_blank)
                blank_row = dst;
        }
        if (progress && k + 1 < height_ && !progress(static_cast<std::uint64_t>(k) + 1, rows))
            return false;
    }
    return !progress || progress(rows, rows);
}

std::uint32_t bitmap_builder::bmp_size() const
{
    return headers_size + 4 * static_cast<std::uint32_t>(palette_.size()) +
           stride_ * static_cast<std::uint32_t>(height_);
}

char* bitmap_builder::write_headers(char* out, std::size_t size) const
{
    if (size != bmp_size())
        throw std::invalid_argument("write_bmp: the buffer is not the bitmap's size");
    const std::uint32_t palette_entries = static_cast<std::uint32_t>(palette_.size());
    // A palette of exactly 2^biBitCount entries is the default a reader
    // assumes for 0; any other length is stated.
    const std::uint32_t clr_used =
        (bit_count_ < 24 && palette_entries == (1u << bit_count_)) ? 0 : palette_entries;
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
    put32(p, clr_used);
    put32(p, clr_used);
    for (const rgb_quad& q : palette_) {
        *p++ = static_cast<char>(q.blue);
        *p++ = static_cast<char>(q.green);
        *p++ = static_cast<char>(q.red);
        *p++ = static_cast<char>(q.reserved);
    }
    return p;
}

void bitmap_builder::write_bmp(char* out, std::size_t size)
{
    char* p = write_headers(out, size);
    const std::uint32_t image_size = stride_ * static_cast<std::uint32_t>(height_);
    if (pixels_.size() == image_size)
        std::memcpy(p, pixels_.data(), image_size);
    else
        std::memset(p, 0, image_size);
}

} // namespace extract
} // namespace orv
