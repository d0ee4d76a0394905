// What a JPEG 2000 picture's own headers say, and the bounds every picture
// is held to before anything is decoded.

#ifndef ORV_PDF_DECODER_JPX_HEADER_HPP
#define ORV_PDF_DECODER_JPX_HEADER_HPP

#include <cstdint>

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

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
