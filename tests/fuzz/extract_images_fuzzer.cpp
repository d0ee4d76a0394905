// Lists arbitrary bytes as a PDF with both settings of "duplicate". Any
// exception is an ordinary refusal; a crash, a hang or a sanitizer report is
// a fault.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "extract/extract_images.hpp"

namespace {

// Larger inputs only slow the fuzzer down without reaching new code.
const std::size_t kMaxInputSize = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    const char* begin = reinterpret_cast<const char*>(data);
    for (bool duplicate : {true, false}) {
        orv::extract::record_list records;
        orv::extract::data_list entries;
        orv::extract::extract_options options;
        options.duplicate = duplicate;
        try {
            orv::extract::extract_images(records, entries, begin, begin + size, options);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
