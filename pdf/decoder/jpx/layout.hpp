// What a JPEG 2000 picture's headers say that its decoding needs: the image
// area, the codestream's components, the palette and the picture's colours.
// Shared by the parts of the decoder in this folder.

#ifndef ORV_PDF_DECODER_JPX_LAYOUT_HPP
#define ORV_PDF_DECODER_JPX_LAYOUT_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/decoder/jpx/header.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jpx {

struct component
{
    std::uint32_t dx = 1, dy = 1;
    int precision = 0;
    bool is_signed = false;
    // On the component's own grid: its first sample's position and its size.
    std::uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
};

struct palette_column
{
    int bits = 0;
    bool is_signed = false;
};

// One colour of the decoded picture: a component's samples, directly or
// through a palette column.
struct channel
{
    int component = 0;
    int column = -1;
};

// Everything the headers say that the decoding needs.
struct layout
{
    jpx_header header;
    std::size_t codestream = 0;     // offset of the codestream
    std::size_t codestream_end = 0; // offset past it
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<component> components;
    // The palette box's content (its entries are read only to decode).
    std::size_t palette = 0, palette_end = 0;
    unsigned palette_entries = 0;
    std::vector<palette_column> columns;
    std::vector<channel> colours;
    std::uint64_t plane_bytes = 0;
};

// The headers of `size` bytes of data of which the first `available` are
// at `data`: boxes are bounded by the whole, and nothing past `available`
// is read (a box or image header that reaches past it is cut short).
// Throws as read_jpx_header does.
layout read_layout(const unsigned char* data, std::size_t available, std::size_t size);

} // namespace jpx
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
