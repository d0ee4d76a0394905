// The JBIG2Decode picture decoder: the picture's size bounded and the page
// read from the globals and then the stream.

#include "pdf/decoder/jbig2_decoder.hpp"

#include "pdf/decoder/jbig2/bitmap.hpp"
#include "pdf/decoder/jbig2/page_decoder.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {

void decode_jbig2(const unsigned char* data, std::size_t size, const unsigned char* globals, std::size_t globals_size,
                  std::uint32_t width, std::uint32_t height, std::vector<unsigned char>& out, std::string* damage)
{
    jbig2::decode_page(data, size, globals, globals_size, width, height, jbig2::picture_work_limit(width, height), out,
                       damage);
}

void jbig2::decode_page(const unsigned char* data, std::size_t size, const unsigned char* globals,
                        std::size_t globals_size, std::uint32_t width, std::uint32_t height,
                        std::uint64_t work_limit, std::vector<unsigned char>& out, std::string* damage)
{
    if (((static_cast<std::uint64_t>(width) + 7) / 8) * height > max_bitmap_bytes)
        throw unsupported_pdf("JBIG2 picture is too large.");
    page_decoder page(work_limit, damage);
    if (globals_size > 0)
        page.read(globals, globals_size);
    page.read(data, size);
    page.finish(width, height, out);
}

} // namespace decoder
} // namespace pdf
} // namespace orv
