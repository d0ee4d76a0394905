// Reading a JPEG 2000 picture's headers: the boxes of a JP2 file (the JP2
// header's colour, palette, component mapping and channel definitions) and
// the codestream's image header, each size checked against the bounds.

#include "pdf/decoder/jpx/layout.hpp"

#include <algorithm>
#include <cstring>

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jpx {

namespace {

// OpenJPEG computes tile and component coordinates in 32-bit signed
// arithmetic in places; a grid past 2^31 is refused rather than handed to
// it. Writers put the image at the origin.
constexpr std::uint32_t max_grid_coordinate = 0x7fffffffu;

// OpenJPEG holds samples in 32-bit integers and refuses wider ones; the
// format allows up to 38 bits.
constexpr int max_decoded_precision = 31;
constexpr int max_format_precision = 38;

// A palette's entries, as the format bounds them.
constexpr unsigned max_palette_entries = 1024;

const unsigned char jp2_signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};

constexpr std::uint32_t box_type(const char (&name)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

std::uint32_t read_u16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

std::uint32_t read_u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

[[noreturn]] void cut_short()
{
    throw invalid_pdf("JPEG 2000 data is cut short.");
}

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) + b - 1) / b);
}

struct box
{
    std::uint32_t type = 0;
    std::size_t content = 0; // offset of the content
    std::size_t end = 0;     // offset past the box
};

// The box at `pos` of data[0, end), or false at the end.
bool next_box(const unsigned char* data, std::size_t pos, std::size_t end, box& b)
{
    if (pos == end)
        return false;
    if (end - pos < 8)
        cut_short();
    const std::uint32_t length = read_u32(data + pos);
    b.type = read_u32(data + pos + 4);
    std::uint64_t total = length;
    std::size_t header = 8;
    if (length == 1) {
        if (end - pos < 16)
            cut_short();
        total = static_cast<std::uint64_t>(read_u32(data + pos + 8)) << 32 | read_u32(data + pos + 12);
        header = 16;
    } else if (length == 0) {
        total = end - pos; // to the end of what holds it
    }
    if (total < header)
        throw invalid_pdf("Invalid JPEG 2000 box.");
    if (total > end - pos)
        cut_short();
    b.content = pos + header;
    b.end = pos + static_cast<std::size_t>(total);
    return true;
}

// The boxes inside the JP2 header box that decide how the codestream's
// components become the picture's colours.
struct jp2_boxes
{
    bool has_colr = false;
    std::uint32_t method = 0;
    std::uint32_t enumerated = 0;
    box pclr, cmap, cdef;
    bool has_pclr = false, has_cmap = false, has_cdef = false;
};

void read_jp2_header_box(const unsigned char* data, const box& superbox, jp2_boxes& found)
{
    std::size_t pos = superbox.content;
    box b;
    while (next_box(data, pos, superbox.end, b)) {
        const std::size_t length = b.end - b.content;
        const unsigned char* p = data + b.content;
        if (b.type == box_type("colr")) {
            // The first box of a method this reads decides; later ones are
            // ignored, as the format has readers do.
            if (!found.has_colr) {
                if (length < 3)
                    throw invalid_pdf("Invalid JPEG 2000 colour box.");
                const std::uint32_t method = p[0];
                if (method == 1) {
                    if (length < 7)
                        throw invalid_pdf("Invalid JPEG 2000 colour box.");
                    found.has_colr = true;
                    found.method = method;
                    found.enumerated = read_u32(p + 3);
                } else if (method == 2 || method == 3) {
                    found.has_colr = true;
                    found.method = method;
                }
            }
        } else if (b.type == box_type("pclr") || b.type == box_type("cmap") || b.type == box_type("cdef")) {
            bool& has = b.type == box_type("pclr") ? found.has_pclr
                        : b.type == box_type("cmap") ? found.has_cmap
                                                     : found.has_cdef;
            if (has)
                throw invalid_pdf("JPEG 2000 header has two palettes or channel maps.");
            has = true;
            (b.type == box_type("pclr") ? found.pclr : b.type == box_type("cmap") ? found.cmap : found.cdef) = b;
        }
        pos = b.end;
    }
}

// Whether every tile's span of [first, end) on one axis (tiles of `size`
// from `origin`) holds a sample of a component subsampled by `step`: a
// tile without one gives OpenJPEG an empty tile-component, which it walks
// as a null buffer. Writers subsample by 1 or 2 in tiles of 64 or more;
// only the first and last tiles can be narrower than the rest.
bool every_tile_has_samples(std::uint32_t first, std::uint32_t end, std::uint32_t origin, std::uint32_t size,
                            std::uint32_t step)
{
    const auto has_sample = [step](std::uint64_t a, std::uint64_t b) { return (a + step - 1) / step * step < b; };
    const std::uint64_t first_tile_end = std::min<std::uint64_t>(static_cast<std::uint64_t>(origin) + size, end);
    if (!has_sample(first, first_tile_end))
        return false;
    if (first_tile_end == end)
        return true;
    if (step > size)
        return false; // a whole tile in between, or the last one, has none
    const std::uint64_t last_tile_start =
        origin + (static_cast<std::uint64_t>(end) - origin - 1) / size * static_cast<std::uint64_t>(size);
    return has_sample(last_tile_start, end);
}

// The image header at the codestream's start, within [codestream, end).
void read_siz(const unsigned char* data, layout& l, std::size_t end)
{
    std::size_t pos = l.codestream;
    if (pos > end)
        cut_short();
    if (end - pos < 6)
        cut_short();
    if (read_u16(data + pos) != 0xff4f || read_u16(data + pos + 2) != 0xff51)
        throw invalid_pdf("JPEG 2000 codestream does not start with its image header.");
    const std::uint32_t length = read_u16(data + pos + 4);
    if (end - pos - 4 < length)
        cut_short();
    if (length < 38 || (length - 38) % 3 != 0)
        throw invalid_pdf("Invalid JPEG 2000 image header.");
    const unsigned char* p = data + pos + 6;
    const std::uint32_t xsiz = read_u32(p + 2), ysiz = read_u32(p + 6);
    const std::uint32_t x0 = read_u32(p + 10), y0 = read_u32(p + 14);
    const std::uint32_t tile_w = read_u32(p + 18), tile_h = read_u32(p + 22);
    const std::uint32_t tile_x0 = read_u32(p + 26), tile_y0 = read_u32(p + 30);
    const std::uint32_t count = read_u16(p + 34);
    if (count != (length - 38) / 3)
        throw invalid_pdf("Invalid JPEG 2000 image header.");
    if (count == 0)
        throw invalid_pdf("JPEG 2000 picture has no components.");
    if (x0 >= xsiz || y0 >= ysiz || tile_w == 0 || tile_h == 0 || tile_x0 > x0 || tile_y0 > y0 ||
        static_cast<std::uint64_t>(tile_x0) + tile_w <= x0 || static_cast<std::uint64_t>(tile_y0) + tile_h <= y0)
        throw invalid_pdf("Invalid JPEG 2000 image header.");
    if (count > static_cast<std::uint32_t>(max_jpx_components))
        throw unsupported_pdf("JPEG 2000 picture has too many components.");
    if (xsiz > max_grid_coordinate || ysiz > max_grid_coordinate || tile_w > max_grid_coordinate ||
        tile_h > max_grid_coordinate)
        throw unsupported_pdf("JPEG 2000 picture's grid is too large.");

    l.x0 = x0;
    l.y0 = y0;
    l.x1 = xsiz;
    l.y1 = ysiz;
    l.header.width = xsiz - x0;
    l.header.height = ysiz - y0;
    const std::uint64_t tiles = static_cast<std::uint64_t>(ceil_div(xsiz - tile_x0, tile_w)) *
                                ceil_div(ysiz - tile_y0, tile_h);
    if (tiles * (count + 5) > max_jpx_tile_parameters)
        throw unsupported_pdf("JPEG 2000 picture has too many tiles.");

    l.components.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* c = p + 36 + 3 * i;
        component& k = l.components[i];
        k.precision = (c[0] & 0x7f) + 1;
        k.is_signed = (c[0] & 0x80) != 0;
        k.dx = c[1];
        k.dy = c[2];
        if (k.precision > max_format_precision || k.dx == 0 || k.dy == 0)
            throw invalid_pdf("Invalid JPEG 2000 image header.");
        if (k.precision > max_decoded_precision)
            throw unsupported_pdf("JPEG 2000 components of more than 31 bits are not supported.");
        k.x0 = ceil_div(x0, k.dx);
        k.y0 = ceil_div(y0, k.dy);
        k.width = ceil_div(xsiz, k.dx) - k.x0;
        k.height = ceil_div(ysiz, k.dy) - k.y0;
        if (k.width == 0 || k.height == 0)
            throw invalid_pdf("JPEG 2000 component has no samples.");
        if (!every_tile_has_samples(x0, xsiz, tile_x0, tile_w, k.dx) ||
            !every_tile_has_samples(y0, ysiz, tile_y0, tile_h, k.dy))
            throw unsupported_pdf("JPEG 2000 tiles smaller than a component's subsampling are not supported.");
        l.plane_bytes += 4 * static_cast<std::uint64_t>(k.width) * k.height;
    }
    if (l.plane_bytes > max_jpx_plane_bytes)
        throw unsupported_pdf("Image is too large.");
}

void read_palette(const unsigned char* data, layout& l, const box& b)
{
    const unsigned char* p = data + b.content;
    const std::size_t length = b.end - b.content;
    if (length < 3)
        throw invalid_pdf("Invalid JPEG 2000 palette.");
    const unsigned entries = read_u16(p);
    const unsigned columns = p[2];
    if (entries == 0 || entries > max_palette_entries || columns == 0 || length < 3 + columns)
        throw invalid_pdf("Invalid JPEG 2000 palette.");
    std::size_t entry_bytes = 0;
    l.columns.resize(columns);
    for (unsigned i = 0; i < columns; ++i) {
        palette_column& c = l.columns[i];
        c.bits = (p[3 + i] & 0x7f) + 1;
        c.is_signed = (p[3 + i] & 0x80) != 0;
        if (c.bits > max_format_precision)
            throw invalid_pdf("Invalid JPEG 2000 palette.");
        if (c.bits > max_decoded_precision)
            throw unsupported_pdf("JPEG 2000 components of more than 31 bits are not supported.");
        entry_bytes += static_cast<std::size_t>((c.bits + 7) / 8);
    }
    if (length - 3 - columns < entries * entry_bytes)
        throw invalid_pdf("Invalid JPEG 2000 palette.");
    l.palette = b.content + 3 + columns;
    l.palette_end = l.palette + entries * entry_bytes;
    l.palette_entries = entries;
}

// Which components, through which palette columns, make the picture's
// channels, and which of those are its colours, in order.
void read_channels(const unsigned char* data, layout& l, const jp2_boxes& found)
{
    std::vector<channel> channels;
    // A palette without a component mapping box is no palette (the format
    // wants both), as OpenJPEG and other readers take it.
    if (found.has_cmap && !found.has_pclr)
        throw invalid_pdf("Invalid JPEG 2000 component mapping.");
    if (found.has_pclr && found.has_cmap) {
        read_palette(data, l, found.pclr);
        const std::size_t length = found.cmap.end - found.cmap.content;
        if (length == 0 || length % 4 != 0)
            throw invalid_pdf("Invalid JPEG 2000 component mapping.");
        if (length / 4 > static_cast<std::size_t>(max_jpx_components))
            throw unsupported_pdf("JPEG 2000 picture has too many components.");
        const unsigned char* p = data + found.cmap.content;
        for (std::size_t i = 0; i < length / 4; ++i, p += 4) {
            channel c;
            const std::uint32_t source = read_u16(p);
            const unsigned type = p[2];
            const unsigned column = p[3];
            if (source >= l.components.size() || type > 1 || (type == 1 && column >= l.columns.size()))
                throw invalid_pdf("Invalid JPEG 2000 component mapping.");
            c.component = static_cast<int>(source);
            c.column = type == 1 ? static_cast<int>(column) : -1;
            channels.push_back(c);
        }
    } else {
        for (std::size_t i = 0; i < l.components.size(); ++i)
            channels.push_back(channel{static_cast<int>(i), -1});
    }

    if (!found.has_cdef) {
        l.colours = channels;
        return;
    }
    const unsigned char* p = data + found.cdef.content;
    const std::size_t length = found.cdef.end - found.cdef.content;
    if (length < 2)
        throw invalid_pdf("Invalid JPEG 2000 channel definitions.");
    const std::uint32_t count = read_u16(p);
    if (count == 0 || length < 2 + 6 * static_cast<std::size_t>(count))
        throw invalid_pdf("Invalid JPEG 2000 channel definitions.");
    // Every channel defined once: its type and the colour it stands for.
    std::vector<std::uint32_t> type(channels.size(), 0), colour(channels.size(), 0);
    std::vector<bool> defined(channels.size(), false);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* d = p + 2 + 6 * i;
        const std::uint32_t n = read_u16(d);
        if (n >= channels.size() || defined[n])
            throw invalid_pdf("Invalid JPEG 2000 channel definitions.");
        defined[n] = true;
        type[n] = read_u16(d + 2);
        colour[n] = read_u16(d + 4);
    }
    if (std::find(defined.begin(), defined.end(), false) != defined.end())
        throw invalid_pdf("Invalid JPEG 2000 channel definitions.");
    // Colours go where their association puts them, when the associations
    // number them 1 to n; otherwise in the order of the channels.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (type[i] == 0)
            order.push_back(i);
        else if (type[i] == 1 || type[i] == 2)
            l.header.has_alpha = true;
    }
    std::vector<std::size_t> by_colour(order.size(), channels.size());
    bool numbered = true;
    for (const std::size_t i : order) {
        if (colour[i] == 0 || colour[i] > order.size() || by_colour[colour[i] - 1] != channels.size()) {
            numbered = false;
            break;
        }
        by_colour[colour[i] - 1] = i;
    }
    if (numbered)
        order = by_colour;
    for (const std::size_t i : order)
        l.colours.push_back(channels[i]);
}

int channel_precision(const layout& l, const channel& c)
{
    return c.column >= 0 ? l.columns[static_cast<std::size_t>(c.column)].bits
                         : l.components[static_cast<std::size_t>(c.component)].precision;
}

jpx_header::colour_kind colour_of(const layout& l, const jp2_boxes& found)
{
    const std::size_t n = l.colours.size();
    const jpx_header::colour_kind by_count = n == 1   ? jpx_header::gray
                                             : n == 3 ? jpx_header::rgb
                                             : n == 4 ? jpx_header::cmyk
                                                      : jpx_header::unknown;
    if (found.has_colr && found.method == 1) {
        // A space whose component count the picture contradicts says
        // nothing; the count does.
        switch (found.enumerated) {
        case 16: return n == 3 ? jpx_header::rgb : by_count;
        case 17: return n == 1 ? jpx_header::gray : by_count;
        case 18: return n == 3 ? jpx_header::sycc : by_count;
        case 12: return n == 4 ? jpx_header::cmyk : by_count;
        default: return jpx_header::other;
        }
    }
    // An ICC profile: the device space of its component count (the profile
    // itself is not applied).
    if (found.has_colr)
        return by_count == jpx_header::unknown ? jpx_header::other : by_count;
    // Nothing says: three components whose second and third alone are
    // subsampled are luma and chroma.
    if (n == 3 && l.colours[0].column < 0 && l.colours[1].column < 0 && l.colours[2].column < 0) {
        const component& y = l.components[static_cast<std::size_t>(l.colours[0].component)];
        const component& cb = l.components[static_cast<std::size_t>(l.colours[1].component)];
        const component& cr = l.components[static_cast<std::size_t>(l.colours[2].component)];
        if (y.dx == 1 && y.dy == 1 && (cb.dx > 1 || cb.dy > 1 || cr.dx > 1 || cr.dy > 1))
            return jpx_header::sycc;
    }
    return by_count;
}

} // namespace

layout read_layout(const unsigned char* data, std::size_t available, std::size_t size)
{
    layout l;
    jp2_boxes found;
    if (available >= sizeof jp2_signature && std::memcmp(data, jp2_signature, sizeof jp2_signature) == 0) {
        bool header_read = false;
        bool codestream_found = false;
        std::size_t pos = sizeof jp2_signature;
        box b;
        for (;;) {
            // A box's header is at most 16 bytes.
            if (available < size && available - std::min(pos, available) < 16)
                cut_short();
            if (!next_box(data, pos, size, b))
                break;
            if (b.type == box_type("jp2h") && !header_read) {
                if (b.end > available)
                    cut_short();
                read_jp2_header_box(data, b, found);
                header_read = true;
            } else if (b.type == box_type("jp2c")) {
                l.codestream = b.content;
                l.codestream_end = b.end;
                codestream_found = true;
                break;
            }
            pos = b.end;
        }
        if (!codestream_found)
            throw invalid_pdf("JPEG 2000 file has no codestream.");
    } else if (available >= 4 && read_u16(data) == 0xff4f && read_u16(data + 2) == 0xff51) {
        l.codestream = 0;
        l.codestream_end = size;
    } else if (available < 4 ||
               (available < sizeof jp2_signature && std::memcmp(data, jp2_signature, available) == 0)) {
        cut_short();
    } else {
        throw invalid_pdf("Not JPEG 2000 data.");
    }

    read_siz(data, l, std::min(l.codestream_end, available));
    read_channels(data, l, found);
    if (l.colours.empty())
        throw invalid_pdf("JPEG 2000 picture has no colour channels.");
    if (l.colours.size() > static_cast<std::size_t>(max_jpx_components))
        throw unsupported_pdf("JPEG 2000 picture has too many components.");
    l.header.components = static_cast<int>(l.colours.size());
    for (const channel& c : l.colours)
        l.header.precision = std::max(l.header.precision, channel_precision(l, c));
    l.header.colour = colour_of(l, found);
    if (static_cast<std::uint64_t>(l.header.width) * l.header.height * l.colours.size() > max_jpx_output_bytes)
        throw unsupported_pdf("Image is too large.");
    return l;
}

} // namespace jpx
} // namespace decoder
} // namespace pdf
} // namespace orv
