// Building a bitmap entry: the image's raw data decoded and its samples
// written as the bitmap's rows.

#include "extract/bitmap_recipe.hpp"

namespace orv {
namespace extract {

std::unique_ptr<std::istream> open_samples(const pdf::raw_range& raw, const bitmap_recipe& recipe)
{
    // Their size is known, so data in memory is inflated in one pass where
    // it can be.
    std::unique_ptr<std::istream> in = pdf::make_decoding_stream(
        raw, recipe.decoding, pdf::inflated_size(recipe.decoding, recipe.builder.source_size()));
    // The decoding error itself, not just a failed stream.
    in->exceptions(std::ios::badbit);
    return in;
}

bool build_bitmap(const bitmap_recipe& recipe, const char* raw, std::size_t raw_size, char* out,
                  const build_progress& progress)
{
    pdf::raw_range in_memory;
    in_memory.data = raw;
    in_memory.size = raw_size;
    std::unique_ptr<std::istream> in = open_samples(in_memory, recipe);
    const bitmap_builder& builder = recipe.builder;
    return builder.write_bmp_from(*in, out, builder.bmp_size(), progress);
}

} // namespace extract
} // namespace orv
