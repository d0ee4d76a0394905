// Stands in for the page walk until the core lands; removed with the merge.
#include "extract/extract_images.hpp"

#include <stdexcept>

void orv::extract::extract_images(record_list&, data_list&, const char*, const char*,
                                  const extract_options&)
{
    throw std::runtime_error("The PDF reader is not built in yet.");
}
