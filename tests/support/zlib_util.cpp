/*
 * Compresses a string in memory with one zlib call.
 */
#include "support/zlib_util.hpp"

#include <stdexcept>

#include <zlib.h>

namespace orv {
namespace test {

std::string deflate(const std::string& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("compress2 failed");
    // compress2 has replaced the worst-case bound in size with the length written, so the unused
    // tail goes.
    out.resize(size);
    return out;
}

} // namespace test
} // namespace orv
