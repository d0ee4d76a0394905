// What a part of a damaged file is left out for, said in the file's terms.

#include "extract/tolerated_damage.hpp"

#include <boost/variant/get.hpp>

namespace orv {
namespace extract {

std::string damage_reason(const std::exception& e)
{
    if (dynamic_cast<const pdf::invalid_pdf*>(&e) || dynamic_cast<const pdf::unsupported_pdf*>(&e))
        return e.what();
    if (dynamic_cast<const boost::bad_get*>(&e))
        return "An object it needs is of the wrong type.";
    return "An entry it needs is missing.";
}

} // namespace extract
} // namespace orv
