// Parses arbitrary bytes as one PDF object with both instantiations of the
// grammar, strict and tolerant, which must agree. A crash, a read past the
// input, a hang or a disagreement is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/object_parser.hpp"

namespace {

// Far more than the nesting bound needs, strict or tolerant.
const std::size_t kMaxInputSize = 1 << 18;

void parse_both_ways(const std::uint8_t* data, std::size_t size, orv::pdf::reading how)
{
    static const orv::pdf::object_parser<const char*> strict_pointer_parser;
    static const orv::pdf::object_parser<std::string::const_iterator> strict_string_parser;
    static const orv::pdf::object_parser<const char*> tolerant_pointer_parser(orv::pdf::reading::tolerant);
    static const orv::pdf::object_parser<std::string::const_iterator> tolerant_string_parser(
        orv::pdf::reading::tolerant);
    const bool tolerant = how == orv::pdf::reading::tolerant;
    const auto& pointer_parser = tolerant ? tolerant_pointer_parser : strict_pointer_parser;
    const auto& string_parser = tolerant ? tolerant_string_parser : strict_string_parser;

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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    parse_both_ways(data, size, orv::pdf::reading::strict);
    parse_both_ways(data, size, orv::pdf::reading::tolerant);
    return 0;
}
