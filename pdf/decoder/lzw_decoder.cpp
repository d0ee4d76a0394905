// The LZWDecode filter: variable-width codes decoded through a table of
// strings as a stream asks for bytes.

#include "pdf/decoder/lzw_decoder.hpp"

#include <algorithm>
#include <cstring>

namespace orv {
namespace pdf {
namespace decoder {

constexpr std::size_t lzw_decoder::max_codes;
constexpr unsigned lzw_decoder::max_width;
constexpr unsigned lzw_decoder::clear_code;
constexpr unsigned lzw_decoder::end_code;
constexpr unsigned lzw_decoder::first_free_code;

lzw_decoder::lzw_decoder(bool early_change) : early_change_(early_change) {}

// Old entries stay in place: lowering next_code_ puts them out of reach, and previous_ at -1 keeps
// the next code from adding an entry.
void lzw_decoder::clear_table()
{
    next_code_ = first_free_code;
    width_ = 9;
    previous_ = -1;
}

char* lzw_decoder::deliver(char* out, char* out_end)
{
    const std::size_t count = std::min(held_end_ - held_pos_, static_cast<std::size_t>(out_end - out));
    std::memcpy(out, held_.data() + held_pos_, count);
    held_pos_ += count;
    return out + count;
}

char* lzw_decoder::emit(unsigned code, char* out, char* out_end)
{
    const std::size_t length = table_[code].length;
    const bool fits = length <= static_cast<std::size_t>(out_end - out);
    unsigned char* const target = fits ? reinterpret_cast<unsigned char*>(out) : held_.data();
    // The chain of prefixes runs from the last byte to the first.
    for (std::size_t i = length; i-- > 0;) {
        target[i] = table_[code].last;
        code = table_[code].prefix;
    }
    if (fits)
        return out + length;
    held_pos_ = 0;
    held_end_ = length;
    return deliver(out, out_end);
}

char* lzw_decoder::decode(char* out, char* out_end)
{
    if (table_.empty()) {
        table_.resize(max_codes);
        for (unsigned c = 0; c < 256; ++c)
            table_[c] = entry{0, 1, static_cast<unsigned char>(c), static_cast<unsigned char>(c)};
        // A new string is one byte longer than an earlier one, so none outgrows max_codes bytes.
        held_.resize(max_codes);
    }
    out = deliver(out, out_end);
    // Going on with held bytes left would let emit overwrite them.
    if (ended() || held_pos_ != held_end_)
        return out;
    const unsigned char* in = input_begin();
    const unsigned char* const in_end = input_end();
    while (out != out_end) {
        while (bit_count_ < width_ && in != in_end) {
            bits_ = bits_ << 8 | *in++;
            bit_count_ += 8;
        }
        // Bits short of a code at the end of the source are no code.
        if (bit_count_ < width_)
            break;
        bit_count_ -= width_;
        const unsigned code = bits_ >> bit_count_ & ((1u << width_) - 1);
        bits_ &= (1u << bit_count_) - 1;
        if (code == clear_code) {
            clear_table();
            continue;
        }
        if (code == end_code) {
            end_data();
            break;
        }
        // The one code that may be used before it is added is the next one,
        // the previous string followed by its own first byte.
        if (code > next_code_ || (code == next_code_ && previous_ < 0)) {
            fail("Invalid LZW code.");
            break;
        }
        // An entry is completed one code late: 65 then 66 adds "AB" on reading 66. This must
        // precede emit, which may need the new entry.
        if (previous_ >= 0 && next_code_ < max_codes) {
            const entry& prior = table_[previous_];
            const unsigned char first = code < next_code_ ? table_[code].first : prior.first;
            table_[next_code_] = entry{static_cast<std::uint16_t>(previous_),
                                       static_cast<std::uint16_t>(prior.length + 1), first, prior.first};
            ++next_code_;
            // From 9 bits, the width grows when next_code_ reaches 511 with early change, 512
            // without.
            if (next_code_ + (early_change_ ? 1 : 0) >= (1u << width_) && width_ < max_width)
                ++width_;
        }
        previous_ = static_cast<int>(code);
        out = emit(code, out, out_end);
    }
    consumed_to(in);
    return out;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
