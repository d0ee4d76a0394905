// What the tool tells the user of a failure, of the listing or of making an
// entry: out of memory in the plug-in's words, anything else as it says.

#ifndef ORV_CLI_FAILURE_TEXT_HPP
#define ORV_CLI_FAILURE_TEXT_HPP

#include <exception>
#include <new>

#include "extract/extract_images.hpp"

namespace orv {
namespace cli {

inline const char* failure_text(const std::exception& e)
{
    return dynamic_cast<const std::bad_alloc*>(&e) ? extract::out_of_memory_message : e.what();
}

} // namespace cli
} // namespace orv

#endif
