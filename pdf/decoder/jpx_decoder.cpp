#include "pdf/decoder/jpx_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <openjpeg.h>

#include "pdf/exceptions.hpp"
#include "third_party/openjpeg/allocation_budget.hpp"

namespace orv {
namespace pdf {
namespace decoder {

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

// OpenJPEG reads the codestream through a buffer of its own: its default
// size, or the codestream's when that is smaller.
constexpr std::size_t max_stream_chunk = 1024 * 1024;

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

// The headers of `size` bytes of data of which the first `available` are
// at `data`: boxes are bounded by the whole, and nothing past `available`
// is read (a box or image header that reaches past it is cut short).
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

// --- decoding ---------------------------------------------------------------

struct memory_source
{
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

OPJ_SIZE_T source_read(void* buffer, OPJ_SIZE_T count, void* user)
{
    memory_source& s = *static_cast<memory_source*>(user);
    if (s.pos >= s.size)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(count, s.size - s.pos);
    std::memcpy(buffer, s.data + s.pos, n);
    s.pos += n;
    return n;
}

OPJ_OFF_T source_skip(OPJ_OFF_T count, void* user)
{
    memory_source& s = *static_cast<memory_source*>(user);
    if (count < 0) {
        if (static_cast<std::uint64_t>(-count) > s.pos)
            return -1;
        s.pos -= static_cast<std::size_t>(-count);
        return count;
    }
    const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), s.size - s.pos);
    s.pos += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL source_seek(OPJ_OFF_T offset, void* user)
{
    memory_source& s = *static_cast<memory_source*>(user);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > s.size)
        return OPJ_FALSE;
    s.pos = static_cast<std::size_t>(offset);
    return OPJ_TRUE;
}

// OpenJPEG's first error, kept without allocating (the handler is called
// from C); warnings and notes are dropped.
struct first_error
{
    char text[160] = {};
};

void on_error(const char* message, void* user)
{
    first_error& e = *static_cast<first_error*>(user);
    if (e.text[0] != '\0' || !message)
        return;
    std::size_t n = std::strlen(message);
    while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r' || message[n - 1] == ' '))
        --n;
    n = std::min(n, sizeof e.text - 1);
    std::memcpy(e.text, message, n);
    e.text[n] = '\0';
}

void on_message(const char*, void*) {}

struct codec_free
{
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct stream_free
{
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct image_free
{
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// What a failed OpenJPEG call means: no memory (the system's, on any
// thread), the picture's budget spent, or damaged data.
[[noreturn]] void fail(const openjpeg::allocation_budget& budget, std::uint64_t refusals_before,
                       const first_error& error)
{
    if (budget.exhausted() || openjpeg::refused_allocations() != refusals_before)
        throw std::bad_alloc();
    if (budget.exceeded())
        throw unsupported_pdf("JPEG 2000 picture needs too much memory to decode.");
    if (error.text[0] == '\0')
        throw invalid_pdf("Damaged JPEG 2000 data.");
    throw invalid_pdf(std::string("Damaged JPEG 2000 data: ") + error.text + ".");
}

// The image OpenJPEG describes must be the one the headers read here
// describe, component for component.
bool matches(const opj_image_t& image, const layout& l)
{
    if (image.x0 != l.x0 || image.y0 != l.y0 || image.x1 != l.x1 || image.y1 != l.y1 ||
        image.numcomps != l.components.size() || !image.comps)
        return false;
    for (std::size_t i = 0; i < l.components.size(); ++i) {
        const opj_image_comp_t& c = image.comps[i];
        const component& k = l.components[i];
        if (c.dx != k.dx || c.dy != k.dy || c.prec != static_cast<OPJ_UINT32>(k.precision) ||
            (c.sgnd != 0) != k.is_signed || c.w != k.width || c.h != k.height || c.x0 != k.x0 || c.y0 != k.y0)
            return false;
    }
    return true;
}

// Scales an unsigned sample of `bits` bits to the nearest of 256 levels, so
// that 0 stays black and the maximum becomes white (a plain shift would
// leave a 4-bit white at 240, and round half the 16-bit levels up a step).
unsigned char to_8_bits(std::uint32_t v, int bits)
{
    if (bits == 8)
        return static_cast<unsigned char>(v);
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return static_cast<unsigned char>((v * std::uint64_t{255} + max / 2) / max);
}

// A sample as the unsigned value of its precision: signed ones offset by
// half the range, anything outside it clamped.
std::uint32_t as_unsigned(std::int64_t v, int bits, bool is_signed)
{
    if (is_signed)
        v += std::int64_t{1} << (bits - 1);
    const std::int64_t max = (std::int64_t{1} << bits) - 1;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, max));
}

// How one output channel takes its bytes from a decoded component.
struct channel_reader
{
    const OPJ_INT32* samples = nullptr;
    const component* source = nullptr;
    // Samples of up to this many bits map through a table.
    static constexpr int max_table_bits = 16;
    std::vector<unsigned char> table;
    std::int64_t table_first = 0; // the sample value of table[0]
    int bits = 0;
    bool is_signed = false;
    // The grid's first column and row, as phases on the component's grid.
    std::uint32_t first_x_phase = 0, first_y_phase = 0;
    std::int64_t first_x_index = 0, first_y_index = 0;

    unsigned char map(std::int64_t v) const
    {
        if (!table.empty()) {
            const std::int64_t i = std::clamp<std::int64_t>(v - table_first, 0, static_cast<std::int64_t>(table.size()) - 1);
            return table[static_cast<std::size_t>(i)];
        }
        return to_8_bits(as_unsigned(v, bits, is_signed), bits);
    }
};

channel_reader make_reader(const layout& l, const channel& c, const opj_image_t& image,
                           const std::vector<std::uint32_t>& palette)
{
    channel_reader r;
    const component& k = l.components[static_cast<std::size_t>(c.component)];
    r.source = &k;
    r.samples = image.comps[c.component].data;
    r.first_x_phase = l.x0 % k.dx;
    r.first_y_phase = l.y0 % k.dy;
    r.first_x_index = static_cast<std::int64_t>(l.x0 / k.dx) - k.x0;
    r.first_y_index = static_cast<std::int64_t>(l.y0 / k.dy) - k.y0;
    if (c.column >= 0) {
        // A palette index, clamped to the entries; each entry scaled once.
        const palette_column& column = l.columns[static_cast<std::size_t>(c.column)];
        const std::size_t columns = l.columns.size();
        r.table.resize(l.palette_entries);
        for (std::size_t i = 0; i < l.palette_entries; ++i) {
            std::uint32_t e = palette[i * columns + static_cast<std::size_t>(c.column)];
            if (column.is_signed) // the entry's own bits, as two's complement
                e ^= 1u << (column.bits - 1);
            r.table[i] = to_8_bits(e, column.bits);
        }
        r.table_first = 0;
        return r;
    }
    r.bits = k.precision;
    r.is_signed = k.is_signed;
    if (k.precision <= channel_reader::max_table_bits) {
        r.table.resize(std::size_t{1} << k.precision);
        r.table_first = k.is_signed ? -(std::int64_t{1} << (k.precision - 1)) : 0;
        for (std::size_t i = 0; i < r.table.size(); ++i)
            r.table[i] = to_8_bits(static_cast<std::uint32_t>(i), k.precision);
    }
    return r;
}

// Fills one channel of an output row (every `stride`-th byte from `out`)
// from the component row that covers grid row `y`.
void read_row(const channel_reader& r, std::uint32_t width, std::int64_t row, unsigned char* out, std::size_t stride)
{
    const component& k = *r.source;
    row = std::clamp<std::int64_t>(row, 0, static_cast<std::int64_t>(k.height) - 1);
    const OPJ_INT32* in = r.samples + static_cast<std::size_t>(row) * k.width;
    if (k.dx == 1) {
        for (std::uint32_t x = 0; x < width; ++x, out += stride)
            *out = r.map(in[x]);
        return;
    }
    std::int64_t index = r.first_x_index;
    std::uint32_t phase = r.first_x_phase;
    const std::int64_t last = static_cast<std::int64_t>(k.width) - 1;
    for (std::uint32_t x = 0; x < width; ++x, out += stride) {
        *out = r.map(in[std::clamp<std::int64_t>(index, 0, last)]);
        if (++phase == k.dx) {
            phase = 0;
            ++index;
        }
    }
}

// sYCC (full-range luma, chroma centred on 128) to RGB, in place.
void sycc_to_rgb(unsigned char* p, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x, p += 3) {
        const int y = p[0] * 65536 + 32768;
        const int cb = p[1] - 128;
        const int cr = p[2] - 128;
        p[0] = static_cast<unsigned char>(std::clamp((y + 91881 * cr) >> 16, 0, 255));
        p[1] = static_cast<unsigned char>(std::clamp((y - 22554 * cb - 46802 * cr) >> 16, 0, 255));
        p[2] = static_cast<unsigned char>(std::clamp((y + 116130 * cb) >> 16, 0, 255));
    }
}

std::vector<std::uint32_t> read_palette_entries(const unsigned char* data, const layout& l)
{
    std::vector<std::uint32_t> entries;
    if (l.columns.empty())
        return entries;
    entries.reserve(static_cast<std::size_t>(l.palette_entries) * l.columns.size());
    const unsigned char* p = data + l.palette;
    for (unsigned i = 0; i < l.palette_entries; ++i)
        for (const palette_column& c : l.columns) {
            std::uint32_t v = 0;
            for (int b = 0; b < (c.bits + 7) / 8; ++b)
                v = v << 8 | *p++;
            entries.push_back(v & ((std::uint64_t{1} << c.bits) - 1));
        }
    return entries;
}

void convert(const unsigned char* data, const layout& l, const opj_image_t& image, std::vector<unsigned char>& out)
{
    const std::vector<std::uint32_t> palette = read_palette_entries(data, l);
    std::vector<channel_reader> readers;
    for (const channel& c : l.colours)
        readers.push_back(make_reader(l, c, image, palette));

    const std::size_t n = l.colours.size();
    const std::uint32_t width = l.header.width;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * n;
    out.resize(row_bytes * l.header.height);
    const bool to_rgb = l.header.colour == jpx_header::sycc;

    // Each channel's component row, followed as the grid rows advance.
    std::vector<std::int64_t> rows(n);
    std::vector<std::uint32_t> phases(n);
    for (std::size_t c = 0; c < n; ++c) {
        rows[c] = readers[c].first_y_index;
        phases[c] = readers[c].first_y_phase;
    }
    for (std::uint32_t y = 0; y < l.header.height; ++y) {
        unsigned char* row = out.data() + static_cast<std::size_t>(y) * row_bytes;
        for (std::size_t c = 0; c < n; ++c) {
            read_row(readers[c], width, rows[c], row + c, n);
            if (++phases[c] == readers[c].source->dy) {
                phases[c] = 0;
                ++rows[c];
            }
        }
        if (to_rgb)
            sycc_to_rgb(row, width);
    }
}

} // namespace

jpx_header read_jpx_header(const unsigned char* data, std::size_t size)
{
    return read_layout(data, size, size).header;
}

bool read_jpx_header(const unsigned char* data, std::size_t available, std::uint64_t size, jpx_header& header)
{
    if (available >= size) {
        header = read_jpx_header(data, available);
        return true;
    }
    try {
        header = read_layout(data, available, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                    size, std::numeric_limits<std::size_t>::max())))
                     .header;
        return true;
    } catch (const invalid_pdf&) {
        // Damage and a prefix too short look alike here: the whole data
        // tells them apart.
        return false;
    }
}

void decode_jpx(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out, jpx_header& header,
                int threads)
{
    const layout l = read_layout(data, size, size);
    const std::size_t codestream_size = l.codestream_end - l.codestream;

    const std::uint64_t limit = 2 * l.plane_bytes + 2 * static_cast<std::uint64_t>(codestream_size) + jpx_decode_allowance;
    const std::uint64_t refusals_before = openjpeg::refused_allocations();
    // Declared before everything OpenJPEG allocates, so that it outlives it.
    openjpeg::allocation_budget budget(static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max())));
    first_error error;

    const std::unique_ptr<opj_codec_t, codec_free> codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec)
        fail(budget, refusals_before, error);
    opj_set_error_handler(codec.get(), on_error, &error);
    opj_set_warning_handler(codec.get(), on_message, nullptr);
    opj_set_info_handler(codec.get(), on_message, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        fail(budget, refusals_before, error);
    // A tile part cut short, or a stream that ends before its tiles, is an
    // error rather than a picture with gaps.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    // Always set, so that OPJ_NUM_THREADS in the environment has no say.
    opj_codec_set_threads(codec.get(), threads > 1 ? threads : 0);

    memory_source source{data + l.codestream, codestream_size, 0};
    const std::unique_ptr<opj_stream_t, stream_free> stream(
        opj_stream_create(std::max<std::size_t>(std::min(codestream_size, max_stream_chunk), 1), OPJ_TRUE));
    if (!stream)
        fail(budget, refusals_before, error);
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), codestream_size);
    opj_stream_set_read_function(stream.get(), source_read);
    opj_stream_set_skip_function(stream.get(), source_skip);
    opj_stream_set_seek_function(stream.get(), source_seek);

    opj_image_t* raw_image = nullptr;
    const bool header_read = opj_read_header(stream.get(), codec.get(), &raw_image);
    const std::unique_ptr<opj_image_t, image_free> image(raw_image);
    if (!header_read || !image)
        fail(budget, refusals_before, error);
    if (!matches(*image, l))
        throw invalid_pdf("Inconsistent JPEG 2000 image header.");
    if (!opj_decode(codec.get(), stream.get(), image.get()))
        fail(budget, refusals_before, error);
    if (!matches(*image, l))
        throw invalid_pdf("Inconsistent JPEG 2000 image header.");
    for (std::size_t i = 0; i < l.components.size(); ++i)
        if (!image->comps[i].data)
            throw invalid_pdf("Damaged JPEG 2000 data.");

    convert(data, l, *image, out);
    header = l.header;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
