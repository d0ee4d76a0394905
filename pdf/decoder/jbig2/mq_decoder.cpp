// The JBIG2 arithmetic decoder's probability estimation table and
// renormalisation, and the integer decoding procedures over it.

#include "pdf/decoder/jbig2/mq_decoder.hpp"

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

namespace {

// One probability state: the less probable symbol's share of the interval, the rows that follow
// each outcome, and whether the less probable outcome swaps the two symbols' roles.
struct state
{
    std::uint16_t qe;
    unsigned char next_mps;
    unsigned char next_lps;
    unsigned char switch_mps;
};

const state states[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

} // namespace

// Loads two bytes and shifts them so that decode() can compare the upper 16 bits with a_. ct_, the
// shifts left before another byte is needed, ends as 1, or 0 if the first byte was 0xff followed
// by a stuffed one.
mq_decoder::mq_decoder(const unsigned char* data, std::size_t size) : data_(data), size_(size)
{
    c_ = (byte_at(0) ^ 0xffu) << 16;
    byte_in();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
}

void mq_decoder::byte_in()
{
    if (byte_at(pos_) == 0xff) {
        const unsigned next = byte_at(pos_ + 1);
        if (next > 0x8f) {
            // A marker (or the end): ones from here on, which the inverted
            // register takes as zeros.
            ct_ = 8;
        } else {
            // After 0xff a byte brings only 7 new bits, hence the shift by 9 and the count of 7.
            ++pos_;
            c_ += 0xfe00 - (next << 9);
            ct_ = 7;
        }
    } else {
        ++pos_;
        c_ += 0xff00 - (byte_at(pos_) << 8);
        ct_ = 8;
    }
}

int mq_decoder::decode(mq_context& cx)
{
    const state& s = states[cx & 0x7f];
    const int mps = cx >> 7;
    int d;
    a_ -= s.qe;
    if ((c_ >> 16) < a_) {
        // While a_ keeps its top bit, neither the interval nor the context needs adjusting.
        if (a_ & 0x8000)
            return mps;
        // The more probable symbol's part, unless it became the smaller one.
        if (a_ < s.qe) {
            d = 1 - mps;
            cx = static_cast<mq_context>((s.switch_mps ? 1 - mps : mps) << 7 | s.next_lps);
        } else {
            d = mps;
            cx = static_cast<mq_context>(mps << 7 | s.next_mps);
        }
    } else {
        // Takes the more probable symbol's part off the register before a_ becomes the rest, s.qe.
        // If that rest is the larger part, the symbols trade places.
        c_ -= a_ << 16;
        if (a_ < s.qe) {
            d = mps;
            cx = static_cast<mq_context>(mps << 7 | s.next_mps);
        } else {
            d = 1 - mps;
            cx = static_cast<mq_context>((s.switch_mps ? 1 - mps : mps) << 7 | s.next_lps);
        }
        a_ = s.qe;
    }
    // Doubles the interval until its top bit is set again: 0x3000 takes two shifts to 0xC000.
    do {
        if (ct_ == 0)
            byte_in();
        a_ <<= 1;
        c_ <<= 1;
        --ct_;
    } while ((a_ & 0x8000) == 0);
    return d;
}

// prev holds this integer's bits so far behind a leading 1. From 256 on it keeps the last eight
// under a fixed top bit, so it stays within the 512 contexts.
int integer_decoder::bit(mq_decoder& mq, unsigned& prev)
{
    const int d = mq.decode(contexts_[prev]);
    prev = prev < 256 ? (prev << 1 | d) : (((prev << 1 | d) & 511) | 256);
    return d;
}

// Reads a sign, a prefix and the value bits: 0, then 10, then 0101 picks the second row and gives
// 5 + 4 = 9. The contexts carry over between integers, while prev starts afresh.
bool integer_decoder::decode(mq_decoder& mq, std::int64_t& value)
{
    unsigned prev = 1;
    const int sign = bit(mq, prev);
    // The prefix picks the width of the value and what it counts from.
    static const struct {
        unsigned bits;
        std::int64_t offset;
    } ranges[] = {{2, 0}, {4, 4}, {6, 20}, {8, 84}, {12, 340}, {32, 4436}};
    std::size_t r = 0;
    // Each 1 moves on a row and a 0 stops; after five 1s the last row is reached and no 0 follows.
    while (r < 5 && bit(mq, prev))
        ++r;
    std::int64_t v = 0;
    for (unsigned i = 0; i < ranges[r].bits; ++i)
        v = v << 1 | bit(mq, prev);
    v += ranges[r].offset;
    // Minus zero is the out-of-band code. Only the first row, whose offset is 0, can produce it.
    if (sign && v == 0)
        return false;
    value = sign ? -v : v;
    return true;
}

std::int64_t integer_decoder::decode_value(mq_decoder& mq)
{
    std::int64_t value;
    if (!decode(mq, value))
        throw invalid_pdf("Unexpected out-of-band value in JBIG2 data.");
    return value;
}

// The leading 1 gives each run of bits read so far its own context and is subtracted at the end:
// with length_ 3, the bits 101 make 13, and 13 - 8 = 5. A length of 0 reads nothing and returns 0.
std::uint32_t symbol_id_decoder::decode(mq_decoder& mq)
{
    std::uint32_t prev = 1;
    for (unsigned i = 0; i < length_; ++i)
        prev = prev << 1 | static_cast<std::uint32_t>(mq.decode(contexts_[prev]));
    return prev - (std::uint32_t(1) << length_);
}

// Five symbols take 3 bits, as 4 < 5 <= 8; a count of 0 gives 0 as well.
unsigned symbol_code_length(std::uint64_t count)
{
    unsigned length = 0;
    while ((std::uint64_t(1) << length) < count)
        ++length;
    return length;
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
