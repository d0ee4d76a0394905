// An uncompressed Windows bitmap file under construction: the info header's
// values, the palette and the pixel rows, bottom row first.

#ifndef ORV_EXTRACT_BITMAP_BUILDER_HPP
#define ORV_EXTRACT_BITMAP_BUILDER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string_view>
#include <vector>

namespace orv {
namespace extract {

// The largest bitmap file built for one image. The plug-in runs in a 32-bit
// host with at most 2 GiB of address space, and while it builds a picture
// for the host, the host's block and the picture's stored data are alive
// beside every other picture the host holds; 256 MiB still holds a
// 9000 x 9000 RGB picture.
constexpr std::uint64_t max_bitmap_bytes = 256u * 1024u * 1024u;

// Told the rows of a bitmap written so far and in all; returning false stops
// the writing.
typedef std::function<bool(std::uint64_t done, std::uint64_t total)> build_progress;

struct rgb_quad
{
    unsigned char blue = 0;
    unsigned char green = 0;
    unsigned char red = 0;
    unsigned char reserved = 0;
};

// Makes bitmap pixels from decoded samples that are not the bitmap's own
// bytes (other colour spaces, other depths). Shared by every copy of a
// builder and called from any thread, so it keeps no state of its own.
class pixel_converter
{
public:
    virtual ~pixel_converter() = default;
    // `count` pixels from `samples`, packed as the image stores them and
    // starting on a byte, into `out` at the bitmap's bits per pixel.
    virtual void convert(const unsigned char* samples, std::size_t count, char* out) const = 0;
};

class bitmap_builder
{
public:
    // Bytes of one pixel row of `width` pixels of `bits` bits, rounded up to
    // a multiple of 4. Computed in 64 bits so that no width overflows it.
    static std::uint64_t row_stride(std::int64_t width, int bits);

    // 24-bit bitmap of 8-bit RGB samples.
    void setup_rgb(int bits, int width, int height);
    // 1-, 2-, 4- or 8-bit bitmap of packed samples; the palette is set
    // afterwards. 2-bit samples are stored as 4-bit ones, because BMP readers
    // do not take 2-bit bitmaps.
    void setup_paletted(int bits, int width, int height);
    // As setup_paletted, with a gray ramp of 2^bits entries as the palette.
    void setup_gray(int bits, int width, int height);
    // An 8-bit (paletted, the palette set afterwards) or 24-bit bitmap whose
    // pixels `converter` makes from samples of `components` components of
    // `bits` bits each. Only write_bmp_from writes it: the samples are
    // converted a run of pixels at a time as they are read.
    void setup_converted(int components, int bits, int bit_count, int width, int height,
                         std::shared_ptr<const pixel_converter> converter);

    // Refuses a palette length no bitmap can hold: below 1, or more entries
    // than the byte limit allows.
    static void check_palette_size(std::int64_t count);
    // `count` entries from RGB triplets (`set_palette_rgb`) or gray values
    // (`set_palette_gray`); a table shorter than the palette needs reads as
    // zero bytes (black entries).
    void set_palette_rgb(std::string_view table, std::int64_t count);
    void set_palette_gray(std::string_view table, std::int64_t count);
    // The palette as given.
    void set_palette(const std::vector<rgb_quad>& entries);
    // Entry k takes the colour of entry n - 1 - k: a gray image whose Decode
    // array maps 1 to black and 0 to white.
    void reverse_palette();

    // Source rows are top row first and follow each other directly; data
    // shorter than the rows need reads as zero bytes.
    void fill_rgb_rows(std::string_view samples);
    void fill_packed_rows(std::string_view samples);

    // Bytes of decoded image data the fill operations read.
    std::uint64_t source_size() const;
    // Size of the complete file: headers, palette and pixel rows.
    std::uint32_t bmp_size() const;
    // Writes the complete file; `size` must be bmp_size().
    void write_bmp(char* out, std::size_t size);
    // Writes the complete file with the pixel rows read straight from the
    // decoded samples in `in` (at most source_size() bytes are taken), as
    // the fill operations followed by write_bmp would: no copy of the
    // samples is held. `out` must be bmp_size() bytes, all zero. Reading
    // errors reach the caller as `in` reports them. `progress` (if any) is
    // told 0 of the height first, then each row, then the height; false when
    // it stopped the writing.
    bool write_bmp_from(std::istream& in, char* out, std::size_t size,
                        const build_progress& progress = build_progress()) const;

    int bit_count() const { return bit_count_; }
    int height() const { return height_; }
    std::uint32_t stride() const { return stride_; }
    const std::vector<rgb_quad>& palette() const { return palette_; }

private:
    void setup(int source_bits, int bit_count, int width, int height);
    // Writes the headers and the palette; returns where the pixel rows go.
    char* write_headers(char* out, std::size_t size) const;
    std::size_t source_row_bytes() const;
    bool write_converted_from(std::istream& in, char* pixels, const build_progress& progress) const;
    void set_palette_size(std::int64_t count);
    std::vector<char>& pixel_rows();

    int width_ = 0;
    int height_ = 0;
    int source_bits_ = 0; // bits per sample of the decoded data
    int components_ = 0;  // samples per pixel of the decoded data
    int bit_count_ = 0;   // biBitCount written
    std::uint32_t stride_ = 0;
    std::vector<rgb_quad> palette_;
    std::vector<char> pixels_; // allocated when the rows are filled
    std::shared_ptr<const pixel_converter> converter_; // null: samples are pixels
};

} // namespace extract
} // namespace orv

#endif
