// Opens arbitrary bytes as a PDF document, as it is and repairing and
// decrypting, and reads every object its cross-reference table could name,
// following each dictionary's references one level; a protected file's
// streams are decoded too, which decrypts them. Any exception is an
// ordinary refusal; a crash, a hang, a runaway allocation or a sanitizer
// report is a fault.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>

#include <string>

#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/document.hpp"

namespace {

// Larger inputs only slow the fuzzer down without reaching new code.
const std::size_t kMaxInputSize = 1 << 20;

// Objects tried per input: a Size of millions would only repeat the same
// lookups of absent numbers.
const int kMaxObjects = 4096;

// What one stream may decode to here: enough to pass through every step
// of decryption and inflation.
const std::size_t kMaxDecodedBytes = 1 << 16;

void touch(orv::pdf::document& doc, const orv::pdf::object& value)
{
    const orv::pdf::dictionary* dict = boost::get<orv::pdf::dictionary>(&value);
    if (const orv::pdf::stream* s = boost::get<orv::pdf::stream>(&value)) {
        dict = &s->dict;
        if (doc.decrypted()) {
            try {
                std::string decoded;
                orv::pdf::decode_stream(doc.raw(*s), s->dict, decoded, kMaxDecodedBytes);
            } catch (const std::exception&) {
            }
        }
    }
    if (!dict)
        return;
    for (const auto& entry : *dict) {
        try {
            doc.resolve(entry.second);
        } catch (const std::exception&) {
        }
    }
}

void read_all(const char* begin, std::size_t size, bool repair);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    const char* begin = reinterpret_cast<const char*>(data);
    // Each input is read as it is, and repairing, decrypting and tolerating
    // as every picture is listed.
    for (const bool repair : {false, true})
        read_all(begin, size, repair);
    return 0;
}

namespace {

void read_all(const char* begin, std::size_t size, bool repair)
{
    orv::pdf::document_options options;
    options.repair = repair;
    options.decrypt = repair;
    options.tolerate = repair;
    try {
        orv::pdf::document doc(begin, begin + size, options);
        int count = kMaxObjects;
        try {
            count = std::min(count, doc.get_int(doc.trailer(), "Size"));
        } catch (const std::exception&) {
        }
        for (int number = 0; number < count; ++number) {
            try {
                touch(doc, doc.read_object(orv::pdf::indirect_ref(number, 0)));
            } catch (const std::exception&) {
            }
        }
        try {
            doc.catalog();
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
    }
}

} // namespace
