// JBIG2 symbol dictionaries coded arithmetically: the symbols a page's text
// regions draw from.

#ifndef ORV_PDF_DECODER_JBIG2_SYMBOL_DICTIONARY_HPP
#define ORV_PDF_DECODER_JBIG2_SYMBOL_DICTIONARY_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/decoder/jbig2/bitmap.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// The symbols of a page: a dictionary's exports share them with the
// dictionaries and regions that refer to it.
typedef std::vector<std::shared_ptr<const bitmap>> symbol_list;

// The most symbols a dictionary or a text region may draw on, its own and
// those it refers to. A book's shared dictionary holds tens of thousands
// of glyphs; symbol numbers then take 20 bits, and their coding contexts
// a MiB.
constexpr std::uint64_t max_symbols = 1u << 20;

// Tracks the bytes of all symbols held, against max_bitmap_bytes.
class symbol_memory
{
public:
    void add(std::size_t bytes);

private:
    std::uint64_t held_ = 0;
};

// Decodes a symbol dictionary segment's data (after its header) with the
// symbols of the dictionaries it refers to, into the symbols it exports.
symbol_list decode_symbol_dictionary(const unsigned char* data, std::size_t size, const symbol_list& input,
                                     work_budget& budget, symbol_memory& memory);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
