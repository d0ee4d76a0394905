// JBIG2 Huffman decoding: codes assigned to a table's lines by their
// lengths, the standard tables' lines, and table segments read.

#include "pdf/decoder/jbig2/huffman.hpp"

#include <algorithm>

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// Takes the bit at bit_, counted from the most significant: with bit_ at 2, a byte of 0x20 is
// shifted right by 5 and gives 1. The eighth bit of a byte moves pos_ on at once, so bit_ stays
// within 0 to 7.
unsigned bit_reader::bit()
{
    if (pos_ >= size_)
        throw invalid_pdf("JBIG2 data ends early.");
    const unsigned b = data_[pos_] >> (7 - bit_) & 1;
    if (++bit_ == 8) {
        bit_ = 0;
        ++pos_;
    }
    return b;
}

// Bits 1, 0, 1 build up 1, 2, 5. A count of 0 reads nothing and returns 0, so a table line without
// range bits yields exactly its low.
std::uint32_t bit_reader::bits(unsigned count)
{
    std::uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i)
        v = v << 1 | bit();
    return v;
}

void bit_reader::align()
{
    // At a byte boundary nothing is skipped; otherwise the unread bits of the begun byte are
    // dropped.
    if (bit_ != 0) {
        bit_ = 0;
        ++pos_;
    }
}

void bit_reader::skip_bytes(std::size_t count)
{
    // Comparing with what is left avoids the overflow that pos_ + count could have. bit_ is not
    // touched, which is why align() has to come first.
    if (count > size_ - pos_)
        throw invalid_pdf("JBIG2 data ends early.");
    pos_ += count;
}

namespace {

// Past this a code would not fit the 32-bit registers readers decode with.
constexpr unsigned max_code_length = 32;

} // namespace

// Assigns canonical prefix codes: counts the lines of each length, works out each length's first
// code and its place in lines_, then puts the lines in code order. Table 1's lengths 1, 2, 3, 3
// get the codes 0, 10, 110 and 111.
huffman_table::huffman_table(const std::vector<huffman_line>& lines)
{
    for (const huffman_line& line : lines) {
        // Has to come before prefix_length indexes count_, which has 33 entries; a table segment's
        // field can hold up to 255.
        if (line.prefix_length > max_code_length || line.range_length > 32)
            throw invalid_pdf("Invalid JBIG2 Huffman table.");
        // A line without a prefix has no code, so it can never be decoded and gets no place in
        // lines_.
        if (line.prefix_length == 0)
            continue;
        ++count_[line.prefix_length];
        longest_ = std::max<unsigned>(longest_, line.prefix_length);
    }
    // Each length's codes follow on from the shorter ones', doubled.
    std::uint64_t first = 0;
    std::uint32_t start = 0;
    for (unsigned length = 1; length <= longest_; ++length) {
        // With one code of length 1 and one of length 2, first goes from 0 to (0 + 1) * 2 = 2 and
        // then to (2 + 1) * 2 = 6, binary 110.
        first = (first + (length > 1 ? count_[length - 1] : 0)) * 2;
        // Three lines of length 1 would need 0 + 3 codes where only 2 exist. Codes left over are
        // accepted here; decode() throws on meeting one.
        if (first + count_[length] > (std::uint64_t(1) << length))
            throw invalid_pdf("Invalid JBIG2 Huffman table.");
        first_[length] = static_cast<std::uint32_t>(first);
        start_[length] = start;
        start += count_[length];
    }
    lines_.resize(start);
    // Counts the lines already placed for each length, so that lines of equal length keep the
    // order they were given in.
    std::uint32_t filled[33] = {};
    for (const huffman_line& line : lines)
        if (line.prefix_length != 0)
            lines_[start_[line.prefix_length] + filled[line.prefix_length]++] = line;
}

// Lengthens the code bit by bit until it is one of its length's codes, then reads that line's
// range bits. With table 1, the bits 10 and 00000101 find the line at 16 and give 21. An empty
// table throws without reading a bit.
bool huffman_table::decode(bit_reader& bits, std::int64_t& value) const
{
    std::uint64_t code = 0;
    for (unsigned length = 1; length <= longest_; ++length) {
        code = code << 1 | bits.bit();
        // The first test keeps the subtraction from wrapping. The offset from first_ is also the
        // line's offset from start_, as lines_ is in code order.
        if (code < first_[length] || code - first_[length] >= count_[length])
            continue;
        const huffman_line& line = lines_[start_[length] + static_cast<std::uint32_t>(code - first_[length])];
        switch (line.kind) {
        case huffman_line::out_of_band:
            // value is left unset, so a caller must look at the result before using it.
            return false;
        case huffman_line::lower:
            // Lower ranges count down: table 3's -257 with an offset of 3 gives -260. The 64-bit
            // low leaves room for a full 32-bit offset.
            value = line.low - bits.bits(32);
            return true;
        // Upper lines come here too, their 32 range bits counting up from low.
        default:
            value = line.low + bits.bits(line.range_length);
            return true;
        }
    }
    throw invalid_pdf("Invalid JBIG2 Huffman code.");
}

std::int64_t huffman_table::decode_value(bit_reader& bits) const
{
    std::int64_t value;
    if (!decode(bits, value))
        throw invalid_pdf("Unexpected out-of-band value in JBIG2 data.");
    return value;
}

namespace {

struct standard_line
{
    unsigned char prefix_length;
    unsigned char range_length;
    std::int32_t low;
    huffman_line::line_kind kind;
};

constexpr huffman_line::line_kind R = huffman_line::range, L = huffman_line::lower, U = huffman_line::upper,
                                  O = huffman_line::out_of_band;

// Each table's lines: normal ones, then the lower and upper ranges (32
// bits of range each) and the out-of-band value where the table has them.
const standard_line table_1[] = {{1, 4, 0, R}, {2, 8, 16, R}, {3, 16, 272, R}, {3, 32, 65808, U}};
// Row order matters where lengths are equal: the upper and out-of-band lines, both of 6 bits, get
// 111110 and 111111.
const standard_line table_2[] = {{1, 0, 0, R}, {2, 0, 1, R},  {3, 0, 2, R},   {4, 3, 3, R},
                                 {5, 6, 11, R}, {6, 32, 75, U}, {6, 0, 0, O}};
const standard_line table_3[] = {{8, 8, -256, R}, {1, 0, 0, R},    {2, 0, 1, R},   {3, 0, 2, R},  {4, 3, 3, R},
                                 {5, 6, 11, R},   {8, 32, -257, L}, {7, 32, 75, U}, {6, 0, 0, O}};
const standard_line table_4[] = {{1, 0, 1, R}, {2, 0, 2, R}, {3, 0, 3, R}, {4, 3, 4, R}, {5, 6, 12, R}, {5, 32, 76, U}};
const standard_line table_5[] = {{7, 8, -255, R}, {1, 0, 1, R},  {2, 0, 2, R},     {3, 0, 3, R},
                                 {4, 3, 4, R},    {5, 6, 12, R}, {7, 32, -256, L}, {6, 32, 76, U}};
// The normal ranges join without gaps from -2048 to 2047: the first, with 10 range bits, ends at
// -1025, just before the next one's low. The lower and upper lines carry on from -2049 and 2048.
const standard_line table_6[] = {{5, 10, -2048, R}, {4, 9, -1024, R}, {4, 8, -512, R}, {4, 7, -256, R},
                                 {5, 6, -128, R},   {5, 5, -64, R},   {4, 5, -32, R},  {2, 7, 0, R},
                                 {3, 7, 128, R},    {3, 8, 256, R},   {4, 9, 512, R},  {4, 10, 1024, R},
                                 {6, 32, -2049, L}, {6, 32, 2048, U}};
const standard_line table_7[] = {{4, 9, -1024, R}, {3, 8, -512, R}, {4, 7, -256, R},  {5, 6, -128, R},
                                 {5, 5, -64, R},   {4, 5, -32, R},  {4, 5, 0, R},     {5, 5, 32, R},
                                 {5, 6, 64, R},    {4, 7, 128, R},  {3, 8, 256, R},   {3, 9, 512, R},
                                 {3, 10, 1024, R}, {5, 32, -1025, L}, {5, 32, 2048, U}};
const standard_line table_8[] = {{8, 3, -15, R},  {9, 1, -7, R},   {8, 1, -5, R},    {9, 0, -3, R},    {7, 0, -2, R},
                                 {4, 0, -1, R},   {2, 1, 0, R},    {5, 0, 2, R},     {6, 0, 3, R},     {3, 4, 4, R},
                                 {6, 1, 20, R},   {4, 4, 22, R},   {4, 5, 38, R},    {5, 6, 70, R},    {5, 7, 134, R},
                                 {6, 7, 262, R},  {7, 8, 390, R},  {6, 10, 646, R},  {9, 32, -16, L},  {9, 32, 1670, U},
                                 {2, 0, 0, O}};
const standard_line table_9[] = {{8, 4, -31, R},  {9, 2, -15, R},  {8, 2, -11, R},   {9, 1, -7, R},    {7, 1, -5, R},
                                 {4, 1, -3, R},   {3, 1, -1, R},   {3, 1, 1, R},     {5, 1, 3, R},     {6, 1, 5, R},
                                 {3, 5, 7, R},    {6, 2, 39, R},   {4, 5, 43, R},    {4, 6, 75, R},    {5, 7, 139, R},
                                 {5, 8, 267, R},  {6, 8, 523, R},  {7, 9, 779, R},   {6, 11, 1291, R}, {9, 32, -32, L},
                                 {9, 32, 3339, U}, {2, 0, 0, O}};
const standard_line table_10[] = {{7, 4, -21, R},  {8, 0, -5, R},   {7, 0, -4, R},    {5, 0, -3, R},   {2, 2, -2, R},
                                  {5, 0, 2, R},    {6, 0, 3, R},    {7, 0, 4, R},     {8, 0, 5, R},    {2, 6, 6, R},
                                  {5, 5, 70, R},   {6, 5, 102, R},  {6, 6, 134, R},   {6, 7, 198, R},  {6, 8, 326, R},
                                  {6, 9, 582, R},  {6, 10, 1094, R}, {7, 11, 2118, R}, {8, 32, -22, L}, {8, 32, 4166, U},
                                  {2, 0, 0, O}};
const standard_line table_11[] = {{1, 0, 1, R},  {2, 1, 2, R},  {4, 0, 4, R},  {4, 1, 5, R},  {5, 1, 7, R},
                                  {5, 2, 9, R},  {6, 2, 13, R}, {7, 2, 17, R}, {7, 3, 21, R}, {7, 4, 29, R},
                                  {7, 5, 45, R}, {7, 6, 77, R}, {7, 32, 141, U}};
const standard_line table_12[] = {{1, 0, 1, R},  {2, 0, 2, R},  {3, 1, 3, R},  {5, 0, 5, R},  {5, 1, 6, R},
                                  {6, 1, 8, R},  {7, 0, 10, R}, {7, 1, 11, R}, {7, 2, 13, R}, {7, 3, 17, R},
                                  {7, 4, 25, R}, {8, 5, 41, R}, {8, 32, 73, U}};
const standard_line table_13[] = {{1, 0, 1, R},  {3, 0, 2, R},  {4, 0, 3, R},  {5, 0, 4, R},  {4, 1, 5, R},
                                  {3, 3, 7, R},  {6, 1, 15, R}, {6, 2, 17, R}, {6, 3, 21, R}, {6, 4, 29, R},
                                  {6, 5, 45, R}, {7, 6, 77, R}, {7, 32, 141, U}};
// The 1-bit line gets the code 0 although it stands third; the others get 100, 101, 110 and 111
// for -2, -1, 1 and 2.
const standard_line table_14[] = {{3, 0, -2, R}, {3, 0, -1, R}, {1, 0, 0, R}, {3, 0, 1, R}, {3, 0, 2, R}};
const standard_line table_15[] = {{7, 4, -24, R}, {6, 2, -8, R}, {5, 1, -4, R}, {4, 0, -2, R},   {3, 0, -1, R},
                                  {1, 0, 0, R},   {3, 0, 1, R},  {4, 0, 2, R},  {5, 1, 3, R},    {6, 2, 5, R},
                                  {7, 4, 9, R},   {7, 32, -25, L}, {7, 32, 25, U}};

template <std::size_t N>
huffman_table build(const standard_line (&table)[N])
{
    std::vector<huffman_line> lines;
    for (const standard_line& s : table) {
        huffman_line line;
        line.prefix_length = s.prefix_length;
        line.range_length = s.range_length;
        line.low = s.low;
        line.kind = s.kind;
        lines.push_back(line);
    }
    return huffman_table(lines);
}

} // namespace

// All fifteen are built on the first call and last as long as the program, so callers may keep
// pointers to them. number must be 1 to 15, since number - 1 is the index.
const huffman_table& standard_table(unsigned number)
{
    static const huffman_table tables[15] = {
        build(table_1),  build(table_2),  build(table_3),  build(table_4),  build(table_5),
        build(table_6),  build(table_7),  build(table_8),  build(table_9),  build(table_10),
        build(table_11), build(table_12), build(table_13), build(table_14), build(table_15),
    };
    return tables[number - 1];
}

huffman_table read_table_segment(const unsigned char* data, std::size_t size)
{
    // The fixed part is a flags byte and two 32-bit big-endian bounds; the bit-packed lines follow
    // it.
    if (size < 9)
        throw invalid_pdf("JBIG2 data ends early.");
    const unsigned flags = data[0];
    auto s32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(data[at]) << 24 | data[at + 1] << 16 |
                                         data[at + 2] << 8 | data[at + 3]);
    };
    const std::int64_t low = s32(1);
    const std::int64_t high = s32(5);
    // Both fields hold a size less one: flags of 0x42 give 2 prefix bits and 5 range bits.
    const unsigned prefix_bits = (flags >> 1 & 7) + 1;
    const unsigned range_bits = (flags >> 4 & 7) + 1;
    bit_reader bits(data + 9, size - 9);
    std::vector<huffman_line> lines;
    // Each line takes bits of the data, so the data bounds their number.
    for (std::int64_t at = low; at < high;) {
        huffman_line line;
        line.prefix_length = static_cast<unsigned char>(bits.bits(prefix_bits));
        line.range_length = static_cast<unsigned char>(bits.bits(range_bits));
        line.low = at;
        // Has to precede the shift below, as the field can hold up to 255 and a 64-bit shift takes
        // at most 63.
        if (line.range_length > 32)
            throw invalid_pdf("Invalid JBIG2 Huffman table.");
        lines.push_back(line);
        // Each range starts where the last one ended. From low 0 to high 20, two lines of 4 range
        // bits start at 0 and 16, and the loop ends with at on 32.
        at += std::int64_t(1) << line.range_length;
    }
    // For these lines the data holds only a prefix length. Their order here is the order in the
    // data and also ranks their codes among equal lengths.
    for (const huffman_line::line_kind kind : {huffman_line::lower, huffman_line::upper, huffman_line::out_of_band}) {
        if (kind == huffman_line::out_of_band && !(flags & 1))
            break;
        huffman_line line;
        line.kind = kind;
        line.prefix_length = static_cast<unsigned char>(bits.bits(prefix_bits));
        line.range_length = kind == huffman_line::out_of_band ? 0 : 32;
        // With low at -5 the lower line starts at -6, so an offset of 3 decodes to -9.
        line.low = kind == huffman_line::lower ? low - 1 : high;
        lines.push_back(line);
    }
    return huffman_table(lines);
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
