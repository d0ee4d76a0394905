#include "extract/entry_recipe.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

#include "extract/convert_to_bmp.hpp"

namespace orv {
namespace extract {

std::uint32_t crc_of(const char* data, std::size_t size)
{
    // zlib takes lengths of 32 bits; a listed range may be 4 GiB.
    uLong crc = crc32(0L, Z_NULL, 0);
    const unsigned char* at = reinterpret_cast<const unsigned char*>(data);
    while (size > 0) {
        const uInt step = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, at, step);
        at += step;
        size -= step;
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t crc_of(const pdf::raw_range& raw, std::size_t size)
{
    if (raw.data || size == 0)
        return crc_of(raw.data, size);
    // Read in steps, so that a picture of the file is never held whole.
    std::vector<char> step(std::min<std::size_t>(size, 1024 * 1024));
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t done = 0; done < size;) {
        const std::size_t count = std::min(step.size(), size - done);
        raw.source->read(raw.offset + done, step.data(), count);
        crc = crc32(crc, reinterpret_cast<const unsigned char*>(step.data()), static_cast<uInt>(count));
        done += count;
    }
    return static_cast<std::uint32_t>(crc);
}

bool raw_data_matches(const entry_recipe& recipe, const char* raw)
{
    return crc_of(raw, static_cast<std::size_t>(recipe.length)) == recipe.crc;
}

std::uint64_t entry_size(const entry_recipe& recipe)
{
    return recipe.bitmap ? recipe.bitmap->builder.bmp_size() : recipe.length;
}

bool build_entry(const entry_recipe& recipe, const char* raw, char* out, const build_progress& progress)
{
    const std::size_t length = static_cast<std::size_t>(recipe.length);
    if (recipe.bitmap)
        return build_bitmap(*recipe.bitmap, raw, length, out, progress);
    if (progress && !progress(0, 1))
        return false;
    if (raw != out && length > 0)
        std::memcpy(out, raw, length);
    return !progress || progress(1, 1);
}

} // namespace extract
} // namespace orv
