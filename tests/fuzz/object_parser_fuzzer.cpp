// Parses arbitrary bytes as one PDF object with both instantiations of the
// grammar, which must agree. A crash, a read past the input, a hang or a
// disagreement is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/object_parser.hpp"

namespace {

// Deeper inputs are refused by the grammar's nesting bound long before this.
const std::size_t kMaxInputSize = 1 << 18;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    static const orv::pdf::object_parser<const char*> pointer_parser;
    static const orv::pdf::object_parser<std::string::const_iterator> string_parser;

    // A copy of exactly `size` bytes, so any read past the end is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* const begin = text.data();
    const char* first = begin;
    orv::pdf::object pointer_value;
    bool pointer_ok = orv::pdf::parse_object(pointer_parser, first, begin + size, pointer_value);

    std::string::const_iterator it = text.begin();
    orv::pdf::object string_value;
    bool string_ok = orv::pdf::parse_object(string_parser, it, text.cend(), string_value);

    if (pointer_ok != string_ok)
        std::abort();
    if (pointer_ok && (first - begin != it - text.cbegin() || pointer_value.which() != string_value.which()))
        std::abort();
    return 0;
}
