// JBIG2 Huffman coding: the bit reader of Huffman-coded segments, code tables
// (the fifteen standard ones and those a stream defines in its own table
// segments) and the decoding of values with them.

#ifndef ORV_PDF_DECODER_JBIG2_HUFFMAN_HPP
#define ORV_PDF_DECODER_JBIG2_HUFFMAN_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// Bits of a segment's data, most significant first; every read is checked
// against the end ("JBIG2 data ends early.").
class bit_reader
{
public:
    bit_reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    unsigned bit();
    // Up to 32 bits, as an unsigned number.
    std::uint32_t bits(unsigned count);
    // Skips to the next whole byte, where coded bitmaps and the next
    // stretch of codes start.
    void align();
    const unsigned char* here() const { return data_ + pos_; }
    std::size_t remaining_bytes() const { return size_ - pos_; }
    // Skips whole bytes from an aligned position.
    void skip_bytes(std::size_t count);

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    unsigned bit_ = 0; // bits of data_[pos_] already read
};

// One line of a code table: a prefix of `prefix_length` bits (none for 0)
// and `range_length` bits more, counted from `low`.
struct huffman_line
{
    enum line_kind : unsigned char { range, lower, upper, out_of_band };
    std::int64_t low = 0;
    unsigned char prefix_length = 0;
    unsigned char range_length = 0;
    line_kind kind = range;
};

class huffman_table
{
public:
    huffman_table() = default;
    // Lines in their table's order, which decides the codes of lines of
    // equal length. Throws invalid_pdf for lengths past 32 bits and for
    // codes that do not fit their lengths.
    explicit huffman_table(const std::vector<huffman_line>& lines);

    // False for the out-of-band value.
    bool decode(bit_reader& bits, std::int64_t& value) const;
    // The value, where the out-of-band one cannot stand: throws invalid_pdf.
    std::int64_t decode_value(bit_reader& bits) const;

private:
    // By code length: the first code, how many there are, and where their
    // lines start in lines_.
    std::uint32_t first_[33] = {};
    std::uint32_t count_[33] = {};
    std::uint32_t start_[33] = {};
    unsigned longest_ = 0;
    std::vector<huffman_line> lines_; // by code
};

// The fifteen standard tables, numbered 1 to 15 as JBIG2 numbers them.
const huffman_table& standard_table(unsigned number);

// The table of a table segment's data.
huffman_table read_table_segment(const unsigned char* data, std::size_t size);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
