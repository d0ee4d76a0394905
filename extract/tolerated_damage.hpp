// How the listing of every picture tolerates a damaged file: what is
// damage (and so leaves one part of the file out) and what ends a listing.

#ifndef ORV_EXTRACT_TOLERATED_DAMAGE_HPP
#define ORV_EXTRACT_TOLERATED_DAMAGE_HPP

#include <exception>
#include <new>
#include <string>

#include "pdf/document/byte_source.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

// A bound of the whole listing that the walk reached (too many images
// looked at): it ends the listing, however tolerant the walk is of damage.
class listing_bound : public pdf::unsupported_pdf
{
public:
    using pdf::unsupported_pdf::unsupported_pdf;
};

// What the walk's sink threw, carried past the walk's tolerance of damage
// to be thrown again as it was: not a std::exception, so that no handler
// of damage takes it.
struct sink_failure
{
    std::exception_ptr original;
};

// Why a part of the file that threw `e` cannot be read, in the file's
// terms: the document's own refusals say it; the lookups' complaints of a
// missing value or one of the wrong type are said in words of the file.
std::string damage_reason(const std::exception& e);

// Runs `part`; when damage of the file makes it throw, `report` is told
// "<what> is left out. <reason>" once and false comes back, so that the
// caller goes on with the next part. Out of memory, an unreadable source, a
// listing bound and what the sink threw are no damage: they propagate.
template <typename Part, typename Report>
bool tolerating_damage(const std::string& what, Part part, Report report)
{
    try {
        part();
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const pdf::read_error&) {
        throw;
    } catch (const listing_bound&) {
        throw;
    } catch (const std::exception& e) {
        report(what + " is left out. " + damage_reason(e));
    }
    return false;
}

// Tells on the debugger output that a picture shows what its data gave
// before `damage` (its reason) broke it.
void tell_shown_damage(const std::string& damage);

} // namespace extract
} // namespace orv

#endif
