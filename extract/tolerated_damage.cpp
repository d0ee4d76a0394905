// What a part of a damaged file is left out for, said in the file's terms.

#include "extract/tolerated_damage.hpp"

#include <cstring>
#include <ios>

#include <boost/variant/get.hpp>

#include "extract/platform.hpp"

namespace orv {
namespace extract {

std::string damage_reason(const std::exception& e)
{
    if (dynamic_cast<const pdf::invalid_pdf*>(&e) || dynamic_cast<const pdf::unsupported_pdf*>(&e))
        return e.what();
    if (dynamic_cast<const boost::bad_get*>(&e))
        return "An object it needs is of the wrong type.";
    // The decoding chain's own failures (zlib's "iostream error") say
    // nothing of the file.
    if (dynamic_cast<const std::ios_base::failure*>(&e))
        return "Its data is damaged.";
    if (std::strcmp(e.what(), "Internal error: Can't get value from object.") == 0)
        return "An entry it needs is missing.";
    return e.what();
}

void tell_shown_damage(const std::string& damage)
{
    platform::debug_output((damage + " The picture shows what its data gave before the damage.").c_str());
}

} // namespace extract
} // namespace orv
