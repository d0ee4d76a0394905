// The listing's two parallel lists, the host records and the recipes that make
// each entry's bytes again, and the one call that appends to both.

#ifndef ORV_EXTRACT_ENTRY_RECORD_HPP
#define ORV_EXTRACT_ENTRY_RECORD_HPP

#include "extract/entry_recipe.hpp"
#include "extract/file_info.hpp"

namespace orv {
namespace extract {

// Appends one entry: its record (method, position, both sizes as the
// recipe makes them, and the name made from `name_pattern` and the entry's
// index; every other byte zero) and then its recipe. Both vectors grow
// together or not at all, so a failure never leaves a record without its
// recipe.
void append_entry(record_list& records, recipe_list& recipes, const char* method,
                  const char* name_pattern, const entry_recipe& recipe);

} // namespace extract
} // namespace orv

#endif
