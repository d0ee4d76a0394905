// Lists arbitrary bytes as a PDF with both settings of "duplicate", then
// makes the listed entries from their recipes, as a host asking for them
// would. Any exception of the listing is an ordinary refusal; a crash, a
// hang, a sanitizer report, or an entry that the listing offered and that
// cannot be made from its recipe is a fault.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "extract/extract_images.hpp"

namespace {

// Larger inputs only slow the fuzzer down without reaching new code.
const std::size_t kMaxInputSize = 1 << 20;

// A few kilobytes of shared kids reach the listing's full bounds, which take
// seconds natively and longer than the fuzzer's patience under the
// sanitizers; so do real files of many pictures (0.8 MB decoding to 96 MB
// lists in 0.05 s natively and in over 10 s here). The bounds are lowered
// so that such inputs meet the same refusals in time; the full ones are
// tested on their own.
const std::size_t kMaxEntries = 20000;
const std::uint64_t kMaxImageVisits = 200000;
const std::uint64_t kMaxConvertedBytes = 8u * 1024u * 1024u;
// Entries made from recipes per input, in bytes.
const std::uint64_t kMaxMadeBytes = 8u * 1024u * 1024u;

void make_entries(const char* begin, std::size_t size, const orv::extract::recipe_list& recipes)
{
    std::uint64_t made = 0;
    std::vector<char> out;
    for (const orv::extract::entry_recipe& recipe : recipes) {
        const std::uint64_t bytes = orv::extract::entry_size(recipe);
        made += bytes;
        if (made > kMaxMadeBytes)
            return;
        const char* raw = recipe.held ? recipe.held->data() : begin + recipe.offset;
        if (!recipe.held && recipe.offset + recipe.length > size)
            __builtin_trap();
        if (!orv::extract::raw_data_matches(recipe, raw))
            __builtin_trap();
        out.assign(static_cast<std::size_t>(bytes), 0);
        try {
            orv::extract::build_entry(recipe, raw, out.data());
        } catch (const std::exception&) {
            __builtin_trap(); // listed, yet it cannot be made
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    const char* begin = reinterpret_cast<const char*>(data);
    for (bool duplicate : {true, false}) {
        orv::extract::record_list records;
        orv::extract::recipe_list recipes;
        orv::extract::extract_options options;
        options.duplicate = duplicate;
        options.max_entries = kMaxEntries;
        options.max_image_visits = kMaxImageVisits;
        options.max_converted_bytes = kMaxConvertedBytes;
        try {
            orv::extract::extract_images(records, recipes, begin, begin + size, options);
        } catch (const std::exception&) {
        }
        make_entries(begin, size, recipes);
    }
    return 0;
}
