// What a request for threads stands for, for the listing's conversions and
// for any caller that sizes its own threads the same way.

#include "extract/extract_options.hpp"

#include <algorithm>
#include <thread>

namespace orv {
namespace extract {

unsigned worker_threads(unsigned requested)
{
    if (requested != 0)
        return requested;
    return std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
}

} // namespace extract
} // namespace orv
