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

// A few kilobytes of shared kids reach the listing's full bounds, which take
// seconds natively and longer than the fuzzer's patience under the
// sanitizers; so do real files of many pictures (0.8 MB decoding to 96 MB
// lists in 0.05 s natively and in over 10 s here). The bounds are lowered
// so that such inputs meet the same refusals in time; the full ones are
// tested on their own.
const std::size_t kMaxEntries = 20000;
const std::uint64_t kMaxImageVisits = 200000;
const std::uint64_t kMaxListingBytes = 8u * 1024u * 1024u;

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
        options.max_entries = kMaxEntries;
        options.max_image_visits = kMaxImageVisits;
        options.max_listing_bytes = kMaxListingBytes;
        try {
            orv::extract::extract_images(records, entries, begin, begin + size, options);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
