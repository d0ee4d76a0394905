// Appending an entry to the listing: its record and its recipe together, or
// neither.

#include "extract/entry_record.hpp"

#include <algorithm>
#include <cstring>

#include "extract/platform.hpp"

namespace orv {
namespace extract {

void append_entry(record_list& records, recipe_list& recipes, const char* method,
                  const char* name_pattern, const entry_recipe& recipe)
{
    // Reserving first makes both push_backs below non-throwing. The room
    // grows geometrically: reserving one more each time reallocated (and
    // copied every 428-byte record) on every append, so a listing of a few
    // hundred thousand entries took minutes.
    if (records.size() == records.capacity())
        records.reserve(std::max<std::size_t>(16, 2 * records.size()));
    if (recipes.size() == recipes.capacity())
        recipes.reserve(std::max<std::size_t>(16, 2 * recipes.size()));

    const std::size_t index = records.size();
    fileInfo record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.method, method, std::min(std::strlen(method), sizeof record.method));
    record.position = static_cast<file_info_number>(index);
    const std::uint64_t size = entry_size(recipe);
    record.compsize = static_cast<file_info_number>(size);
    record.filesize = static_cast<file_info_number>(size);
    platform::format_entry_name(record.filename, name_pattern, static_cast<int>(index));

    records.push_back(record);
    recipes.push_back(recipe);
}

} // namespace extract
} // namespace orv
