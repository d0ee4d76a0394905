// The JBIG2 page decoder: segments read in order, each handed to its
// decoding procedure, and the page composed from the regions.

#ifndef ORV_PDF_DECODER_JBIG2_PAGE_DECODER_HPP
#define ORV_PDF_DECODER_JBIG2_PAGE_DECODER_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdf/decoder/jbig2/bitmap.hpp"
#include "pdf/decoder/jbig2/byte_reader.hpp"
#include "pdf/decoder/jbig2/huffman.hpp"
#include "pdf/decoder/jbig2/pattern_dictionary.hpp"
#include "pdf/decoder/jbig2/segment_header.hpp"
#include "pdf/decoder/jbig2/symbol_dictionary.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// One page read from the segments of a stream and of its globals: the
// dictionaries, tables and intermediate regions kept for the segments that
// refer to them, every region composed onto the page.
class page_decoder
{
public:
    // With `damage`, data that breaks ends the page there, and the first
    // failure's message is kept in it.
    page_decoder(std::uint64_t work_limit, std::string* damage) : budget_(work_limit), damage_(damage) {}
    void read(const unsigned char* data, std::size_t size);
    void finish(std::uint32_t width, std::uint32_t height, std::vector<unsigned char>& out) const;

private:
    struct stored_region
    {
        bitmap bits;
        region_info info;
    };

    void next_segment(byte_reader& r);
    void segment(const segment_header& h, const unsigned char* data, std::size_t size, std::uint32_t rows);
    void page_info(byte_reader& r);
    void generic_region(const segment_header& h, byte_reader& r, std::uint32_t rows);
    void dictionary(const segment_header& h, const unsigned char* data, std::size_t size);
    void text_region(const segment_header& h, byte_reader& r);
    void refinement_region(const segment_header& h, byte_reader& r);
    void pattern_dictionary_segment(const segment_header& h, const unsigned char* data, std::size_t size);
    void halftone_region(const segment_header& h, byte_reader& r);
    symbol_list referred_symbols(const segment_header& h) const;
    std::vector<const huffman_table*> referred_tables(const segment_header& h);
    void place(bitmap&& region, const region_info& info, const segment_header& h);
    bool takes_the_page(bitmap& region, const region_info& info, const segment_header& h);
    void need_page() const;

    std::set<std::uint32_t> seen_;
    std::map<std::uint32_t, symbol_dictionary> dictionaries_;
    struct table_segment
    {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        std::unique_ptr<huffman_table> table;
    };
    std::map<std::uint32_t, table_segment> tables_;
    std::map<std::uint32_t, stored_region> regions_;
    std::map<std::uint32_t, pattern_dictionary> patterns_;
    std::uint64_t pattern_bytes_ = 0;
    bitmap page_;
    bool have_page_ = false;
    bool unknown_height_ = false;
    bool ended_ = false;
    int default_pixel_ = 0;
    combination default_op_ = combination::op_or;
    bool op_overridden_ = false;
    work_budget budget_;
    symbol_memory memory_;
    std::string* damage_;
};

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
