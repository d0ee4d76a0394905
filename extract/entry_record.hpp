#ifndef ORV_EXTRACT_ENTRY_RECORD_HPP
#define ORV_EXTRACT_ENTRY_RECORD_HPP

#include <cstdint>
#include <vector>

#include "extract/file_info.hpp"

namespace orv {
namespace extract {

// Appends one entry: its record (method, position, both sizes and the name
// made from `name_pattern` and the entry's index; every other byte zero)
// and then its bytes. Both vectors grow together or not at all, so a
// failure never leaves a record without its buffer.
void append_entry(record_list& records, data_list& data, const char* method,
                  const char* name_pattern, std::vector<char> bytes);

} // namespace extract
} // namespace orv

#endif
