// Reading the numbers of colour spaces and functions: direct integers and
// reals, arrays of them with references followed.

#include "extract/numbers.hpp"

#include <cmath>
#include <cstddef>

#include <boost/variant/get.hpp>

#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

bool number_of(const pdf::object& value, double& out)
{
    // A reference is not followed here, so it counts as no number; callers resolve first.
    if (const int* i = boost::get<int>(&value)) {
        out = *i;
        return true;
    }
    if (const double* d = boost::get<double>(&value)) {
        out = *d;
        // The value is already stored, so after false `out` may hold an infinity or NaN.
        return std::isfinite(*d);
    }
    return false;
}

std::vector<double> numbers(pdf::document& doc, const pdf::object& value, const char* what)
{
    const pdf::array* a = boost::get<pdf::array>(&doc.resolve(value));
    if (!a)
        throw pdf::invalid_pdf(what);
    // An empty array gives an empty vector without throwing, so checking the count is left to the
    // caller.
    std::vector<double> out(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
        // One bad element refuses the whole array: [0 1 /X] throws at index 2.
        if (!number_of(doc.resolve((*a)[i]), out[i]))
            throw pdf::invalid_pdf(what);
    }
    return out;
}

std::vector<double> numbers_or(pdf::document& doc, const pdf::dictionary& d, const char* key,
                               std::vector<double> fallback, const char* what)
{
    const auto it = d.find(pdf::name(key));
    // Only a missing key gives the fallback; an entry that is present but not an array throws.
    return it == d.end() ? fallback : numbers(doc, it->second, what);
}

} // namespace extract
} // namespace orv
