// Decodes arbitrary data as a JBIG2Decode stream with its globals, as a
// picture is decoded when the viewer asks for it. Every stream must end in
// a picture of the asked size or in invalid_pdf / unsupported_pdf, within
// the decoder's bounds; a crash, a hang, another exception or a sanitizer
// report is a fault.
//
// Input: the picture's width and height (two bytes each, big-endian, at
// most 4095; the width's top bit asks for the tolerant reading, which
// keeps the page as far as it came), the globals' length (two bytes), the
// globals, the stream. The seeds: small pages made with the tests'
// encoders (a generic region with prediction, a dictionary in the globals
// with a text region, a Huffman-coded dictionary with a table segment and
// a text region with refined symbols, a refinement region with typical
// prediction, a dictionary handed on through two hundred others, halftone
// pages, one with skipped cells, one of millions of one-pixel cells that
// asks for too much, a striped page, each also cut short), the three pages
// of JBIG2's published test sequence, and the page of pikepdf's test file
// jbig2.pdf (MPL-2.0), a dictionary and a text region from a real encoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/decoder/jbig2_decoder.hpp"
#include "pdf/exceptions.hpp"

namespace {

const std::size_t kMaxInputSize = 1 << 16;
// The decoder's own bound lets a few bytes ask for seconds of decoding
// (white costs the coder next to nothing), past the fuzzer's time limit;
// everything else is the same below a smaller one.
const std::uint64_t kMaxWork = 1u << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6 || size > kMaxInputSize)
        return 0;
    const std::uint32_t width = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) & 0xfff;
    const std::uint32_t height = (static_cast<std::uint32_t>(data[2]) << 8 | data[3]) & 0xfff;
    std::size_t globals_size = static_cast<std::size_t>(data[4]) << 8 | data[5];
    if (globals_size > size - 6)
        globals_size = size - 6;
    const std::uint8_t* const globals = data + 6;
    const std::uint8_t* const stream = globals + globals_size;
    const bool tolerant = data[0] & 0x80;
    std::vector<unsigned char> out;
    std::string damage;
    try {
        orv::pdf::decoder::jbig2::decode_page(stream, size - 6 - globals_size, globals, globals_size, width, height,
                                              kMaxWork, out, tolerant ? &damage : nullptr);
        if (out.size() != (width + 7) / 8 * static_cast<std::size_t>(height))
            __builtin_trap();
    } catch (const orv::pdf::invalid_pdf&) {
    } catch (const orv::pdf::unsupported_pdf&) {
    }
    return 0;
}
