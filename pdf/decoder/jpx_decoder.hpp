// JPEG 2000 pictures ("JPXDecode" data): a JP2 file or a bare codestream,
// decoded whole with OpenJPEG into 8-bit samples.
//
// The file's boxes (the colour box, palette, component mapping and channel
// definitions) and the codestream's image header are read by this decoder
// (jpx/layout.hpp), and OpenJPEG decodes the codestream alone: what a
// picture lists as and what it decodes to come from one reading of its
// headers, and every size a file controls is checked before the library
// allocates anything for it.

#ifndef ORV_PDF_DECODER_JPX_DECODER_HPP
#define ORV_PDF_DECODER_JPX_DECODER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {
namespace pdf {
namespace decoder {

// What a JPEG 2000 picture's own headers say.
struct jpx_header
{
    // Gray, rgb, sycc and cmyk always agree with `components` (1, 3, 3, 4).
    enum colour_kind {
        unknown, // no colour box (or one the components
                 // contradict) and a component count that tells nothing
        gray,
        rgb,
        sycc,    // decode_jpx delivers it as RGB
        cmyk,
        other    // a colour box of another kind (Lab, e-sRGB, ...)
    };

    // Of the image area, in reference-grid points.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Samples per pixel of the decoded picture: after a palette, without
    // its opacity and unspecified channels.
    int components = 0;
    // Bits of its widest component (of the palette's, for palette colours).
    int precision = 0;
    colour_kind colour = unknown;
    // An opacity channel was left out.
    bool has_alpha = false;
};

// Output, in bytes (width x height x components): as much as one bitmap
// file may hold (extract's max_bitmap_bytes), since a decoded picture
// becomes one; a 9000 x 9000 RGB picture.
constexpr std::uint64_t max_jpx_output_bytes = 256u * 1024u * 1024u;

// OpenJPEG decodes every component into a plane of 32-bit samples before
// anything is converted, four times the output's bytes for an RGB picture:
// 1 GiB of planes holds the largest output above, and is all a 64-bit
// viewer should give one picture (a 32-bit one runs out of memory first,
// which is reported as such).
constexpr std::uint64_t max_jpx_plane_bytes = 1024u * 1024u * 1024u;

// Components in the codestream and colours after the palette: gray, RGB
// and CMYK pictures with an opacity channel use at most five, and readers
// take at most 32 colorants in a DeviceN space, which is what a JPEG 2000
// picture of more components could only be shown as.
constexpr int max_jpx_components = 32;

// OpenJPEG keeps coding parameters for every tile as soon as it reads the
// image header, about 6 KB per tile and 1 KB per component of a tile,
// whether the tile is present or not, and the format lets a 100-byte file
// claim 65,535 tiles. Tiles x (components + 5) is bounded, so that they
// stay under about 40 MB: 4,096 tiles of an RGB picture (16,384 x 16,384
// pixels in tiles of 256), far more than any writer makes.
constexpr std::uint64_t max_jpx_tile_parameters = 32768;

// What one decode may take through OpenJPEG, besides its planes (counted
// twice: a picture whose single tile does not start at the grid's origin
// is decoded into a tile buffer of the image's size and copied) and twice
// the codestream (a copy of every tile's data, and the code-blocks'
// segments): the tiles' coding parameters, the code-blocks' structures,
// the stream's buffer. A file of tiny code-blocks over a large picture
// could otherwise ask for several times its planes again.
constexpr std::uint64_t jpx_decode_allowance = 64u * 1024u * 1024u;

// Reads the headers of the JP2 file or codestream at `data` without
// decoding anything; the same checks and refusals as decode_jpx's before
// it decodes. Throws invalid_pdf for damaged or inconsistent headers and
// unsupported_pdf for pictures past the bounds above or that OpenJPEG is
// not given (components of more than 31 bits, a grid past 2^31 points,
// tiles narrower than a component's subsampling).
jpx_header read_jpx_header(const unsigned char* data, std::size_t size);
// The same from the first `available` of the data's `size` bytes, which
// need not be all there: the headers lie at the start, and a picture of a
// file read a window at a time, or decrypted, is read only as far as they
// reach. False when these bytes do not hold them, or are damaged; the
// whole data then tells which.
bool read_jpx_header(const unsigned char* data, std::size_t available, std::uint64_t size, jpx_header& header);

// Decodes the whole picture into `out`: 8-bit samples, interleaved, rows
// top first, width x height x components bytes, with `header` as
// read_jpx_header gives it. Components of another precision are scaled
// to the nearest of 256 levels, their maximum to 255 (signed ones offset
// by half their range first);
// subsampled components are spread over the full grid (each sample over
// the points it stands for); a palette is applied; channel definitions
// order the colours and opacity channels are left out; sYCC becomes RGB,
// and so does a codestream without a colour box whose three
// components subsample the second and third only (YCbCr, as readers take
// it). `threads` > 1 lets OpenJPEG decode code-blocks on that many
// threads. Data that does not decode completely (damaged, cut short, a
// tile missing) throws invalid_pdf, with OpenJPEG's first error text;
// pictures past the bounds, or that would need more memory than they
// allow, throw unsupported_pdf; no memory throws std::bad_alloc.
void decode_jpx(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out,
                jpx_header& header, int threads = 1);

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
