// JBIG2 symbol dictionaries, coded arithmetically or with Huffman codes: the
// symbols a page's text regions draw from.

#ifndef ORV_PDF_DECODER_JBIG2_SYMBOL_DICTIONARY_HPP
#define ORV_PDF_DECODER_JBIG2_SYMBOL_DICTIONARY_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/decoder/jbig2/bitmap.hpp"
#include "pdf/decoder/jbig2/huffman.hpp"
#include "pdf/decoder/jbig2/mq_decoder.hpp"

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

// Tracks the bytes of all symbols held, and of the dictionaries' lists of
// them, against max_bitmap_bytes.
class symbol_memory
{
public:
    void add(std::size_t bytes);

private:
    std::uint64_t held_ = 0;
};

// What a dictionary leaves to the segments that refer to it: the symbols
// it exports and, where it says so, its bitmap coding contexts as they
// were at its end, for a dictionary that goes on with them.
struct symbol_dictionary
{
    symbol_list symbols;
    bool retained = false;
    unsigned generic_template = 0;
    unsigned refinement_template = 0;
    std::vector<mq_context> generic;
    std::vector<mq_context> refinement;
};

// What a dictionary refers to: the symbols of the dictionaries it names,
// the table segments it names (in order), and the last dictionary named.
struct dictionary_inputs
{
    symbol_list symbols;
    std::vector<const huffman_table*> tables;
    const symbol_dictionary* last = nullptr;
};

// Decodes a symbol dictionary segment's data (after its header).
symbol_dictionary decode_symbol_dictionary(const unsigned char* data, std::size_t size,
                                           const dictionary_inputs& inputs, work_budget& budget,
                                           symbol_memory& memory);

// The table a region's or a dictionary's selector value names, as
// `choices` maps the values: a standard table's number, 0 for the next of
// the table segments `tables` (`next` counts those taken), -1 for a value
// that is not allowed.
const huffman_table& select_table(unsigned selector, const int (&choices)[4],
                                  const std::vector<const huffman_table*>& tables, std::size_t& next);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
