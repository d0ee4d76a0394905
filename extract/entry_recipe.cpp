// An entry made again from its recipe: the check of its raw data against
// the listing's CRC-32, and the copying or decoding of that data.

#include "extract/entry_recipe.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "extract/tolerated_damage.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

// libdeflate's CRC-32 (zlib's checksum, computed with carry-less
// multiplication where the processor has it) is several times faster than
// zlib's: a listing of thousands of JPEG pages takes every picture's.
std::uint32_t crc_of(const char* data, std::size_t size)
{
    return libdeflate_crc32(0, data, size);
}

std::uint32_t crc_of(const pdf::raw_range& raw, std::size_t size)
{
    if (raw.data || size == 0)
        return crc_of(raw.data, size);
    // Read in steps, so that a picture of the file is never held whole.
    std::vector<char> step(std::min<std::size_t>(size, 1024 * 1024));
    std::uint32_t crc = 0;
    for (std::size_t done = 0; done < size;) {
        const std::size_t count = std::min(step.size(), size - done);
        raw.source->read(raw.offset + done, step.data(), count);
        crc = libdeflate_crc32(crc, step.data(), count);
        done += count;
    }
    return crc;
}

bool raw_data_matches(const entry_recipe& recipe, const char* raw)
{
    return crc_of(raw, static_cast<std::size_t>(recipe.length)) == recipe.crc;
}

std::uint64_t entry_size(const entry_recipe& recipe)
{
    if (recipe.bitmap)
        return recipe.bitmap->builder.bmp_size();
    return recipe.unwrapping ? recipe.unwrapped_size : recipe.length;
}

bool decodes(const entry_recipe& recipe)
{
    return recipe.bitmap || recipe.unwrapping;
}

bool build_entry(const entry_recipe& recipe, const char* raw, char* out, const build_progress& progress)
{
    const std::size_t length = static_cast<std::size_t>(recipe.length);
    if (recipe.bitmap && recipe.bitmap->tolerant) {
        // The every-picture listing tells what the viewer shows as the file
        // has it, not how a library failed.
        try {
            return build_bitmap(*recipe.bitmap, raw, length, out, progress);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const pdf::read_error&) {
            throw;
        } catch (const pdf::invalid_pdf&) {
            throw;
        } catch (const pdf::unsupported_pdf&) {
            throw;
        } catch (const std::exception& e) {
            throw pdf::invalid_pdf(damage_reason(e));
        }
    }
    if (recipe.bitmap)
        return build_bitmap(*recipe.bitmap, raw, length, out, progress);
    if (progress && !progress(0, 1))
        return false;
    if (recipe.unwrapping) {
        pdf::raw_range in_memory;
        in_memory.data = raw;
        in_memory.size = length;
        std::string damage;
        std::unique_ptr<std::istream> in = pdf::make_decoding_stream(in_memory, *recipe.unwrapping, &damage);
        in->exceptions(std::ios::badbit);
        in->read(out, static_cast<std::streamsize>(recipe.unwrapped_size));
        if (static_cast<std::uint64_t>(in->gcount()) != recipe.unwrapped_size)
            throw pdf::invalid_pdf("Image data is too short for its size.");
        // The break lies just past the bytes it gave: looking one further
        // finds it, to be told.
        in->peek();
        if (!damage.empty())
            tell_shown_damage(damage);
    } else if (raw != out && length > 0) {
        std::memcpy(out, raw, length);
    }
    return !progress || progress(1, 1);
}

} // namespace extract
} // namespace orv
