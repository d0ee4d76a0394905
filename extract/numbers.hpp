// The numbers that colour spaces and functions read from a document, finite
// ones only, and the clamping both apply to the values they compute.

#ifndef ORV_EXTRACT_NUMBERS_HPP
#define ORV_EXTRACT_NUMBERS_HPP

#include <vector>

#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

// Inline: it runs for every component of every pixel converted.
inline double clamp(double v, double low, double high)
{
    // NaN (a function of a crafted file may compute one) becomes `low`.
    return v > low ? (v < high ? v : high) : low;
}

// False when `value` is no number or an infinite one (which arithmetic on
// it would carry into every colour).
bool number_of(const pdf::object& value, double& out);

// An array of numbers (references followed); `what` is refused otherwise.
std::vector<double> numbers(pdf::document& doc, const pdf::object& value, const char* what);

// The same of `d`'s entry `key`, `fallback` when it has none.
std::vector<double> numbers_or(pdf::document& doc, const pdf::dictionary& d, const char* key,
                               std::vector<double> fallback, const char* what);

} // namespace extract
} // namespace orv

#endif
