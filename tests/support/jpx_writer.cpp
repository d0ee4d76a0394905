/*
 * Encodes a described picture with OpenJPEG into a string, and wraps such a codestream in JP2
 * boxes. encode_codestream() works out each component's size, sets up image and encoder, and
 * collects the output through callbacks on a memory_sink. jp2_file() takes only the codestream,
 * reading the size, component count and depth it needs back from fixed places in its header.
 * Failures in the encoder become exceptions.
 */
#include "support/jpx_writer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <openjpeg.h>

namespace orv {
namespace test {

namespace {

// Rounds up, so 5 over 2 gives 3; the 64-bit parameters keep a + b - 1 from wrapping for 32-bit
// values. b must not be 0.
std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b)
{
    return static_cast<std::uint32_t>((a + b - 1) / b);
}

// A growable file in memory: pos may move back to overwrite earlier bytes, and bytes only ever
// grows.
struct memory_sink
{
    std::string bytes;
    std::size_t pos = 0;
};

OPJ_SIZE_T sink_write(void* buffer, OPJ_SIZE_T count, void* user)
{
    memory_sink& s = *static_cast<memory_sink*>(user);
    if (s.bytes.size() < s.pos + count)
        s.bytes.resize(s.pos + count);
    std::memcpy(&s.bytes[s.pos], buffer, count);
    s.pos += count;
    return count;
}

// Moving before the start is refused with -1 and leaves pos alone; moving past the end fills the
// gap with zeros.
OPJ_OFF_T sink_skip(OPJ_OFF_T count, void* user)
{
    memory_sink& s = *static_cast<memory_sink*>(user);
    if (count < 0 && static_cast<std::size_t>(-count) > s.pos)
        return -1;
    s.pos = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(s.pos) + count);
    if (s.bytes.size() < s.pos)
        s.bytes.resize(s.pos);
    return count;
}

OPJ_BOOL sink_seek(OPJ_OFF_T offset, void* user)
{
    memory_sink& s = *static_cast<memory_sink*>(user);
    s.pos = static_cast<std::size_t>(offset);
    if (s.bytes.size() < s.pos)
        s.bytes.resize(s.pos);
    return OPJ_TRUE;
}

// Swallows the library's messages; failures still show in the return values.
void quiet(const char*, void*) {}

void put_u16(std::string& s, std::uint32_t v)
{
    s += static_cast<char>((v >> 8) & 0xff);
    s += static_cast<char>(v & 0xff);
}

void put_u32(std::string& s, std::uint32_t v)
{
    put_u16(s, v >> 16);
    put_u16(s, v & 0xffff);
}

// Goes through unsigned char so that bytes from 0x80 up are not sign-extended; at() throws when
// the data is too short.
std::uint32_t get_u16(const std::string& s, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s.at(at))) << 8 |
           static_cast<unsigned char>(s.at(at + 1));
}

std::uint32_t get_u32(const std::string& s, std::size_t at)
{
    return get_u16(s, at) << 16 | get_u16(s, at + 2);
}

} // namespace

// Counts the multiples of dx inside the picture's columns, so the origin matters: width 5 with dx
// 2 gives 3 samples from x0 = 0 (0, 2, 4) but 2 from x0 = 1 (2, 4).
std::uint32_t component_width(const jpx_picture& p, int dx)
{
    return ceil_div(p.x0 + p.width, static_cast<std::uint32_t>(dx)) - ceil_div(p.x0, static_cast<std::uint32_t>(dx));
}

std::uint32_t component_height(const jpx_picture& p, int dy)
{
    return ceil_div(p.y0 + p.height, static_cast<std::uint32_t>(dy)) - ceil_div(p.y0, static_cast<std::uint32_t>(dy));
}

std::string encode_codestream(const jpx_picture& p)
{
    std::vector<opj_image_cmptparm_t> parameters(p.components.size());
    // Becomes the shortest side of any tile or component, which limits how often the picture can
    // be halved.
    std::uint32_t smallest = std::min(p.width, p.height);
    for (std::size_t i = 0; i < p.components.size(); ++i) {
        const jpx_component& c = p.components[i];
        opj_image_cmptparm_t& k = parameters[i];
        std::memset(&k, 0, sizeof k);
        k.dx = static_cast<OPJ_UINT32>(c.dx);
        k.dy = static_cast<OPJ_UINT32>(c.dy);
        k.w = component_width(p, c.dx);
        k.h = component_height(p, c.dy);
        k.x0 = p.x0;
        k.y0 = p.y0;
        k.prec = static_cast<OPJ_UINT32>(c.precision);
        k.sgnd = c.is_signed ? 1 : 0;
        // The samples are later copied into buffers OpenJPEG sizes from w and h, so a surplus
        // would run past their end.
        if (c.samples.size() != static_cast<std::size_t>(k.w) * k.h)
            throw std::logic_error("component samples do not fill it");
        std::uint32_t tile_w = p.tile_width ? std::min(p.tile_width, p.width) : p.width;
        std::uint32_t tile_h = p.tile_height ? std::min(p.tile_height, p.height) : p.height;
        // A tile narrower than the subsampling step would divide to 0, so it counts as 1.
        smallest = std::min({smallest, std::max(1u, tile_w / k.dx), std::max(1u, tile_h / k.dy), k.w, k.h});
    }
    const std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(
        opj_image_create(static_cast<OPJ_UINT32>(parameters.size()), parameters.data(), OPJ_CLRSPC_UNSPECIFIED),
        opj_image_destroy);
    if (!image)
        throw std::runtime_error("opj_image_create failed");
    // opj_image_create() sets up only the components; the picture's area has to be filled in here.
    image->x0 = p.x0;
    image->y0 = p.y0;
    image->x1 = p.x0 + p.width;
    image->y1 = p.y0 + p.height;
    for (std::size_t i = 0; i < p.components.size(); ++i)
        std::copy(p.components[i].samples.begin(), p.components[i].samples.end(), image->comps[i].data);

    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.cp_disto_alloc = 1;
    // A rate of 0 asks for no loss, which goes with the reversible wavelet chosen on the next
    // line.
    cp.tcp_rates[0] = p.lossy_ratio;
    cp.irreversible = p.lossy_ratio > 0 ? 1 : 0;
    cp.tcp_mct = p.mct ? 1 : 0;
    int resolutions = 1;
    // One more resolution for each halving that leaves at least a sample: a smallest side of 20
    // gives 10, 5, 2, 1 and so 5 resolutions, and from 32 up the limit of 6 applies.
    while (resolutions < 6 && (smallest >> resolutions) > 0)
        ++resolutions;
    cp.numresolution = p.resolutions ? p.resolutions : resolutions;
    cp.cblockw_init = 1 << p.code_block_log2;
    cp.cblockh_init = 1 << p.code_block_log2;
    // tile_width alone turns tiling on, and tile_height is then passed as it stands, so set both.
    if (p.tile_width) {
        cp.tile_size_on = OPJ_TRUE;
        cp.cp_tdx = static_cast<int>(p.tile_width);
        cp.cp_tdy = static_cast<int>(p.tile_height);
        cp.cp_tx0 = static_cast<int>(p.tile_x0);
        cp.cp_ty0 = static_cast<int>(p.tile_y0);
    }

    const std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_compress(OPJ_CODEC_J2K),
                                                                      opj_destroy_codec);
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_info_handler(codec.get(), quiet, nullptr);
    if (!opj_setup_encoder(codec.get(), &cp, image.get()))
        throw std::runtime_error("opj_setup_encoder failed");
    // Declared before the stream that points to it, so it is destroyed after it.
    memory_sink sink;
    const std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_create(1 << 16, OPJ_FALSE),
                                                                         opj_stream_destroy);
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), sink_write);
    opj_stream_set_skip_function(stream.get(), sink_skip);
    opj_stream_set_seek_function(stream.get(), sink_seek);
    // The three calls must run in this order, and the first failure stops the rest.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
        !opj_end_compress(codec.get(), stream.get()))
        throw std::runtime_error("encoding failed");
    return sink.bytes;
}

std::string jp2_box(const char* type, const std::string& content)
{
    std::string s;
    // The length counts its own four bytes and the type's four, so an empty box says 8.
    put_u32(s, static_cast<std::uint32_t>(8 + content.size()));
    s.append(type, 4);
    return s + content;
}

std::string colr_box(std::uint32_t enumerated)
{
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    std::string c("\x01\x00\x00", 3);
    put_u32(c, enumerated);
    return jp2_box("colr", c);
}

std::string jp2_file(const std::string& codestream, const std::string& header_boxes)
{
    // The image header repeats the codestream's size and component count.
    const std::uint32_t xsiz = get_u32(codestream, 8), ysiz = get_u32(codestream, 12);
    // Offsets count from the start-of-codestream marker, with the size segment right behind it:
    // the far corner is at 8 and 12, the origin at 16 and 20, the component count at 40.
    const std::uint32_t x0 = get_u32(codestream, 16), y0 = get_u32(codestream, 20);
    const std::uint32_t count = get_u16(codestream, 40);
    // The first component's depth byte, precision minus one with the sign in the top bit, is coded
    // alike in both headers, so 8 unsigned bits stay 7.
    const unsigned char depth = static_cast<unsigned char>(codestream.at(42));
    std::string ihdr;
    // Height comes before width here, and both are extents: the far corner less the origin.
    put_u32(ihdr, ysiz - y0);
    put_u32(ihdr, xsiz - x0);
    put_u16(ihdr, count);
    ihdr += static_cast<char>(depth);
    ihdr += '\x07'; // compression type
    ihdr += '\x00';
    ihdr += '\x00';
    std::string file("\x00\x00\x00\x0cjP  \r\n\x87\n", 12);
    file += jp2_box("ftyp", std::string("jp2 \x00\x00\x00\x00jp2 ", 12));
    file += jp2_box("jp2h", jp2_box("ihdr", ihdr) + header_boxes);
    file += jp2_box("jp2c", codestream);
    return file;
}

} // namespace test
} // namespace orv
