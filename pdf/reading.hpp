// How the grammars read what writers get wrong: as they always did, or as
// readers do.

#ifndef ORV_PDF_READING_HPP
#define ORV_PDF_READING_HPP

namespace orv {
namespace pdf {

// How a grammar reads what writers get wrong.
enum class reading
{
    // As it always did: a malformed object fails.
    strict,
    // As readers read it (the "List every picture" setting): "stream" may
    // end its line with a CR alone or after spaces and tabs; a Length that
    // does not lead to "endstream" gives way to the first "endstream"; an
    // array, dictionary or literal string nested past kMaxNestingDepth
    // (pdf/object_parser.hpp) is null, passed over without recursing; an
    // integer too large for `int` is a real, as poppler reads one that
    // overflows; a "#" not followed by two hexadecimal digits is part of a
    // name; a repeated dictionary key's last value counts, as in poppler's
    // Dict.
    tolerant
};

} // namespace pdf
} // namespace orv

#endif
