// JBIG2 text regions, coded arithmetically or with Huffman codes: symbols
// placed on a region bitmap.

#ifndef ORV_PDF_DECODER_JBIG2_TEXT_REGION_HPP
#define ORV_PDF_DECODER_JBIG2_TEXT_REGION_HPP

#include <cstdint>
#include <vector>

#include "pdf/decoder/jbig2/bitmap.hpp"
#include "pdf/decoder/jbig2/huffman.hpp"
#include "pdf/decoder/jbig2/mq_decoder.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

enum class corner : unsigned char { bottom_left = 0, top_left = 1, bottom_right = 2, top_right = 3 };

struct text_parameters
{
    bool refine = false;
    unsigned log_strips = 0;
    corner reference_corner = corner::top_left;
    bool transposed = false;
    combination op = combination::op_or;
    int default_pixel = 0;
    int s_offset = 0; // added to every gap between instances in a strip
    unsigned refinement_template = 0;
    signed char refinement_at[4] = {};
    std::uint64_t instances = 0;
};

// The contexts of a text region's values. A symbol dictionary that builds
// symbols out of others keeps one set across all of them.
struct text_contexts
{
    explicit text_contexts(unsigned id_length, unsigned refinement_template)
        : id(id_length), refinement(refinement_contexts_for(refinement_template))
    {
    }
    integer_decoder dt, fs, ds, it, ri, rdw, rdh, rdx, rdy;
    symbol_id_decoder id;
    std::vector<mq_context> refinement;

private:
    static std::vector<mq_context> refinement_contexts_for(unsigned template_id);
};

// The tables of a Huffman-coded text region's values. Symbol numbers come
// with `ids`, or else (inside a symbol dictionary) as numbers of
// `id_length` bits.
struct text_tables
{
    const huffman_table* fs = nullptr;
    const huffman_table* ds = nullptr;
    const huffman_table* dt = nullptr;
    const huffman_table* rdw = nullptr;
    const huffman_table* rdh = nullptr;
    const huffman_table* rdx = nullptr;
    const huffman_table* rdy = nullptr;
    const huffman_table* rsize = nullptr;
    const huffman_table* ids = nullptr;
    unsigned id_length = 0;
};

// Where a text region's values come from: the arithmetic coder and its
// contexts, or Huffman codes, whose refined symbols are coded
// arithmetically each in bytes of its own, all with `refinement`'s
// contexts.
struct text_source
{
    text_source(mq_decoder& coder, text_contexts& c) : mq(&coder), contexts(&c) {}
    text_source(bit_reader& b, const text_tables& t, std::vector<mq_context>& r)
        : bits(&b), tables(&t), refinement(&r)
    {
    }
    mq_decoder* mq = nullptr;
    text_contexts* contexts = nullptr;
    bit_reader* bits = nullptr;
    const text_tables* tables = nullptr;
    std::vector<mq_context>* refinement = nullptr;
};

// Reads the Huffman code table of a text region's `count` symbol numbers,
// which its data holds as code lengths in codes of their own.
huffman_table read_symbol_codes(bit_reader& bits, std::size_t count);

// Decodes a text region into `out` (allocated at the region's size): the
// symbols `symbols` placed, and refined where the data says so. Every
// instance is charged to `budget`.
void decode_text_region(const text_source& source, const text_parameters& p,
                        const std::vector<const bitmap*>& symbols, work_budget& budget, bitmap& out);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
