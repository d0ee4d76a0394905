// What a listing keeps of an entry instead of its bytes: where its raw data
// lies in the listed range and how to turn that data into the entry. A
// listing of a scanned book holds gigabytes of bitmaps but only kilobytes of
// recipes, and an entry is made again, from the file, when it is asked for.

#ifndef ORV_EXTRACT_ENTRY_RECIPE_HPP
#define ORV_EXTRACT_ENTRY_RECIPE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "extract/bitmap_builder.hpp"
#include "extract/bitmap_recipe.hpp"
#include "pdf/document/decoding_stream.hpp"

namespace orv {
namespace extract {

struct entry_recipe
{
    // The raw data: `length` bytes at `offset` from the listed range's first
    // byte, whose CRC-32 the listing took, so that data read again can be
    // told from data that changed since.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    // Raw data that lies in no range of the file (a stream inside an object
    // stream, which only crafted files hold) is kept here instead.
    std::shared_ptr<const std::vector<char>> held;
    // Null: the entry is the raw data itself (a JPEG file), or what
    // `unwrapping` decodes it to.
    std::shared_ptr<const bitmap_recipe> bitmap;
    // A JPEG file stored inside other filters (ASCII85 text, Flate): the
    // entry is the first `unwrapped_size` bytes the raw data decodes to,
    // tolerantly: only the every-picture listing unwraps, and readers show
    // the JPEG bytes a broken wrapping gave (see pdf::make_decoding_stream).
    std::shared_ptr<const pdf::decode_plan> unwrapping;
    std::uint64_t unwrapped_size = 0;
};

typedef std::vector<entry_recipe> recipe_list;

std::uint32_t crc_of(const char* data, std::size_t size);
// The CRC-32 of the first `size` bytes of `raw`, wherever they are.
std::uint32_t crc_of(const pdf::raw_range& raw, std::size_t size);

// Whether `raw` (the recipe's `length` bytes) is the data the listing saw.
bool raw_data_matches(const entry_recipe& recipe, const char* raw);

// The entry's size in bytes: its record's file size.
std::uint64_t entry_size(const entry_recipe& recipe);

// Whether the entry is made by decoding its raw data rather than copying it.
bool decodes(const entry_recipe& recipe);

// Makes the entry from its raw data `raw` (the recipe's `length` bytes) into
// `out`, entry_size() bytes that are all zero (an entry that is not decoded
// may be read straight into `out`: `raw` may be `out`). False when `progress` stopped it;
// throws a std::exception when the data cannot be decoded. The data is not
// checked against the listing's CRC here: raw_data_matches does that.
bool build_entry(const entry_recipe& recipe, const char* raw, char* out,
                 const build_progress& progress = build_progress());

} // namespace extract
} // namespace orv

#endif
