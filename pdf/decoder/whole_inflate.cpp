#include "pdf/decoder/whole_inflate.hpp"

#include <memory>

#include <libdeflate.h>

namespace orv {
namespace pdf {
namespace decoder {

namespace {

struct decompressor_free
{
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// zlib decodes a stream whose header declares a smaller window with that
// window, and then whether a far distance fails depends on how much output
// each call has room for; libdeflate always keeps 32 KiB.
bool has_full_window(const char* in, std::size_t in_size)
{
    return in_size >= 2 && (static_cast<unsigned char>(in[0]) >> 4) == 7;
}

} // namespace

bool inflate_whole(const char* in, std::size_t in_size, char* out, std::size_t capacity, std::size_t& size)
{
    if (!has_full_window(in, in_size))
        return false;
    // A decompressor is its decode tables, about 10 KB: one per call keeps
    // threads apart at a cost far below any picture's.
    const std::unique_ptr<libdeflate_decompressor, decompressor_free> d(libdeflate_alloc_decompressor());
    if (!d)
        return false;
    std::size_t used = 0;
    return libdeflate_zlib_decompress_ex(d.get(), in, in_size, out, capacity, &used, &size) ==
           LIBDEFLATE_SUCCESS;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
