// Lookups in a dictionary that take values as they stand, for the grammars
// and the document alike: an indirect reference found where a value is
// expected counts as a value of another type.

#ifndef ORV_PDF_DICTIONARY_LOOKUP_HPP
#define ORV_PDF_DICTIONARY_LOOKUP_HPP

#include <string>

#include "pdf/object.hpp"

namespace orv {
namespace pdf {

// The value of `key`; null when the dictionary has none.
const object* find(const dictionary& dic, const std::string& key);

bool has_key(const dictionary& dic, const std::string& key);
// The typed value of `key`; a missing key or a value of another type throws
// std::runtime_error.
const indirect_ref& get_ref(const dictionary& dic, const std::string& key);
int int_of(const dictionary& dic, const std::string& key);
const array& array_of(const dictionary& dic, const std::string& key);
// The same, with `fallback` for a missing key or a value of another type.
int int_or(const dictionary& dic, const std::string& key, int fallback);
const dictionary& dictionary_or(const dictionary& dic, const std::string& key,
                                const dictionary& fallback);
bool name_equals(const dictionary& dic, const std::string& key, const std::string& name);
// The name itself, or an array of that one name.
bool is_name(const object& value, const std::string& name);
bool has_name(const dictionary& dic, const std::string& key, const std::string& name);
bool first_name_is(const object& value, const std::string& name);
bool is_stream(const object& value);

} // namespace pdf
} // namespace orv

#endif
