// What a bitmap entry keeps of its image (how the raw data decodes and the
// bitmap the samples fill) and the building of that bitmap from the data.

#ifndef ORV_EXTRACT_BITMAP_RECIPE_HPP
#define ORV_EXTRACT_BITMAP_RECIPE_HPP

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "extract/bitmap_builder.hpp"
#include "extract/calculator_budget.hpp"
#include "pdf/document/decoding_stream.hpp"

namespace orv {
namespace extract {

// A bitmap entry: how its image's data decodes, and the bitmap that the
// decoded samples fill.
struct bitmap_recipe
{
    pdf::decode_plan decoding;
    bitmap_builder builder;
    // "List every picture": data that breaks partway gives the samples
    // decoded before the break, the rest filled as poppler fills them.
    bool tolerant = false;
    // What the tint transforms' programs may take over the pixels of one
    // build of the bitmap.
    std::uint64_t calculator_work = default_picture_calculator_work;
};

// What a tolerant recipe's samples give past the data: the one bits a
// picture shows, or nothing, for a check that the data gives samples at all
// (filling costs time a crafted file's size does not bound).
enum class short_samples { filled, ended };

// The image's samples decoded from its raw data `raw`; damaged data throws
// as it is read, or, when the recipe is tolerant, ends where it broke, and
// `damage` (which must outlive the stream) takes the reason (it stays empty
// while the data is intact and long enough); the samples it lacks are then
// one bits, or none with `short_samples::ended`: poppler's ImageStream
// fills a line short of data with EOF bytes (white in gray and RGB,
// unpainted in a stencil). Data that gives no byte still throws, with the
// reason.
std::unique_ptr<std::istream> open_samples(const pdf::raw_range& raw, const bitmap_recipe& recipe,
                                           std::string& damage,
                                           short_samples fill = short_samples::filled);

// Writes the bitmap of `recipe` from its decoded samples `in` into `out`
// as bitmap_builder::write_bmp_from does, the programs of its tint
// transforms within the recipe's calculator_work.
bool write_bitmap(const bitmap_recipe& recipe, std::istream& in, char* out,
                  const build_progress& progress = build_progress());

// Writes the bitmap of `recipe` from the image's raw data into `out`
// (bmp_size() bytes, all zero); false when `progress` stopped it. Damage a
// tolerant recipe passes over is told on the debugger output.
bool build_bitmap(const bitmap_recipe& recipe, const char* raw, std::size_t raw_size, char* out,
                  const build_progress& progress);

} // namespace extract
} // namespace orv

#endif
